#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "same_file.h"

#ifdef _WIN32
#include <io.h>

static int open_for_writing(const char* name) {
  return _open(name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
}
static std::FILE* stream_of(int fd) { return _fdopen(fd, "wb"); }
static void close_descriptor(int fd) { _close(fd); }
static bool empty_descriptor(int fd) { return _chsize(fd, 0) == 0; }

#else
#include <unistd.h>

static int open_for_writing(const char* name) { return open(name, O_WRONLY | O_CREAT, 0666); }
static std::FILE* stream_of(int fd) { return fdopen(fd, "wb"); }
static void close_descriptor(int fd) { close(fd); }
// A file that is empty already is left alone: a truncation to zero makes ext4
// start writing the whole file out when it is closed (it takes it for a file
// being replaced), which costs a scan of a large input a good part of its time.
static bool empty_descriptor(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size == 0) return true;
  return ftruncate(fd, 0) == 0;
}

#endif

std::FILE* open_output_kept(const char* name) {
  int fd = open_for_writing(name);
  if (fd < 0) return nullptr;
  // "w" on a descriptor that is open already empties nothing.
  std::FILE* f = stream_of(fd);
  if (f == nullptr) close_descriptor(fd);
  return f;
}

bool empty_output(std::FILE* f) { return !file_id_of_open(f).regular || empty_descriptor(fileno(f)); }
