#include "core/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorbix {

int openRegularInputFile(const std::string& path, std::string* reason) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; the descriptor is checked before
  // anything is read, and reads of a regular file never wait anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (reason) *reason = std::strerror(errno);
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    if (reason) *reason = std::strerror(error);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    if (reason) *reason = "not a regular file";
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace vorbix
