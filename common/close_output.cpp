#include "close_output.h"

#include <cerrno>

bool close_output(std::FILE* f) {
  errno = 0;
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  int err = errno;
  if (std::fclose(f) != 0 && ok) return false;
  if (!ok) errno = err ? err : EIO;  // an error flag set earlier leaves no errno of its own
  return ok;
}
