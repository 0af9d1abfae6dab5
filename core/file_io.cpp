#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// A new file in place of the old one described by old (see openFileAnew); -1 when the old file
// is not one to replace or the replacement could not be made.
int replaceOldFile(const std::string& path, const struct stat& old) {
  if (!S_ISREG(old.st_mode) || old.st_nlink != 1 || old.st_uid != ::geteuid()) return -1;
  if (::unlink(path.c_str()) != 0) return -1;
  const mode_t bits = old.st_mode & 0777;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, bits);
  if (fd < 0) return -1;
  struct stat made {};
  if (::fstat(fd, &made) == 0) {
    // The process's file mask may have taken bits away, the folder may give its own group.
    if ((made.st_mode & 0777) != bits) (void)::fchmod(fd, bits);
    if (made.st_gid != old.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  return fd;
}

}  // namespace

std::FILE* openFileAnew(const std::string& path) {
  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0) {
    const int fd = replaceOldFile(path, old);
    if (fd >= 0) {
      if (std::FILE* f = ::fdopen(fd, "w")) return f;
      const int error = errno;
      ::close(fd);
      errno = error;
      return nullptr;
    }
  }
  return std::fopen(path.c_str(), "w");
}

bool writeAll(int fd, const void* data, std::size_t size) { return writeFrom(fd, data, size, -1); }

bool writeAllAt(int fd, const void* data, std::size_t size, int64_t offset) {
  return writeFrom(fd, data, size, offset);
}

}  // namespace vorbix
