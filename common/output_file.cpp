#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "same_file.h"

#ifdef _WIN32
#include <io.h>

std::FILE* open_output_kept(const char* name) {
  int fd = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");  // "w" on an open descriptor empties nothing
  if (f == nullptr) _close(fd);
  return f;
}

static bool empty_descriptor(int fd) { return _chsize(fd, 0) == 0; }

#else
#include <unistd.h>

std::FILE* open_output_kept(const char* name) {
  int fd = open(name, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");  // "w" on an open descriptor empties nothing
  if (f == nullptr) close(fd);
  return f;
}

static bool empty_descriptor(int fd) { return ftruncate(fd, 0) == 0; }

#endif

bool empty_output(std::FILE* f) { return !file_id_of_open(f).regular || empty_descriptor(fileno(f)); }
