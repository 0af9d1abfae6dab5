#include "core/file_io.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace vorbix {
namespace {

// offset < 0: at the file position.
bool writeFrom(int fd, const void* data, std::size_t size, int64_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        offset < 0 ? ::write(fd, bytes + done, size - done)
                   : ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool writeAll(int fd, const void* data, std::size_t size) { return writeFrom(fd, data, size, -1); }

bool writeAllAt(int fd, const void* data, std::size_t size, int64_t offset) {
  return writeFrom(fd, data, size, offset);
}

}  // namespace vorbix
