#include "std_streams.h"

#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

void guard_std_streams() {
#ifdef _WIN32
  // A process started without one of the three handles gets a stream bound to
  // no file; it is bound to the null device instead. A pipe whose reader has
  // gone fails the write here anyway: there is no signal for it.
  static const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  std::FILE* streams[3] = {stdin, stdout, stderr};
  for (int i = 0; i < 3; ++i) {
    HANDLE h = GetStdHandle(ids[i]);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) std::freopen("NUL", i == 0 ? "r" : "w", streams[i]);
  }
#else
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) break;
    // The lowest free descriptor is this one, unless an earlier one was free too.
    if (null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
  // Likewise a write past the file-size limit (ulimit -f): it fails with EFBIG
  // and the program names the file, instead of dying without a word.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
#endif
}
