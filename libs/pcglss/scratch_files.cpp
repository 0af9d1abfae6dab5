#include "libs/pcglss/scratch_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "libs/pcglss/problem.h"

namespace pcglss {

namespace {

// Writes the bytes at the descriptor's place (its end for a file opened to append, else `offset`);
// 0 when all were written, else the system's reason.
int writeBytes(int fd, const std::string& bytes, bool append, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = append ? ::write(fd, bytes.data() + done, bytes.size() - done)
                             : ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    done += static_cast<size_t>(written);
  }
  return 0;
}

// A file of the library's kept open from one call to the next: a run of many solutions opens its
// log and its summary once. The descriptor serves while the name still leads to the file it opened
// (the caller may remove the files between runs, or hand over another scratch base); otherwise the
// file is made afresh, as at the first call. A process made by a fork opens its own.
class KeptScratchFile {
 public:
  KeptScratchFile() = default;
  KeptScratchFile(const KeptScratchFile&) = delete;
  KeptScratchFile& operator=(const KeptScratchFile&) = delete;
  ~KeptScratchFile() { close(); }

  // The log: appended to, made when missing.
  void append(const std::string& path, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (!holds(path)) open(path, O_CREAT | O_APPEND);
    if (int error = writeBytes(fd_, bytes, true, 0); error != 0) fail(path, error, false);
  }
  // A summary: the file holds these bytes alone. The first time the name is removed and the file
  // made exclusively (never through a link someone put there).
  void replace(const std::string& path, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (holds(path)) {
      int error = 0;
      while (::ftruncate(fd_, 0) != 0) {
        if (errno != EINTR) {
          error = errno;
          break;
        }
      }
      if (error == 0) error = writeBytes(fd_, bytes, false, 0);
      if (error != 0) fail(path, error, false);
      return;
    }
    ::unlink(path.c_str());
    open(path, O_CREAT | O_EXCL);
    if (int error = writeBytes(fd_, bytes, false, 0); error != 0) fail(path, error, true);
  }

 private:
  // Whether the kept descriptor is this path's file as it is now.
  bool holds(const std::string& path) {
    if (fd_ < 0 || path != path_ || owner_ != ::getpid()) return false;
    struct stat kept {};
    struct stat named {};
    if (::fstat(fd_, &kept) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    return kept.st_dev == named.st_dev && kept.st_ino == named.st_ino && S_ISREG(named.st_mode);
  }
  void open(const std::string& path, int flags) {
    close();
    fd_ = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw SolverError(PCGLSS_STATUS_FILE_ERROR, "cannot create " + path + ": " + std::strerror(errno));
    path_ = path;
    owner_ = ::getpid();
  }
  // The write failed: the descriptor is given up (a file made anew for it is removed) and the
  // error names the file and the system's reason.
  [[noreturn]] void fail(const std::string& path, int error, bool madeNow) {
    close();
    if (madeNow) ::unlink(path.c_str());
    throw SolverError(PCGLSS_STATUS_FILE_ERROR, "cannot write " + path + ": " + std::strerror(error));
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
  }

  std::mutex mutex_;
  int fd_ = -1;
  pid_t owner_ = 0;
  std::string path_;
};

// The kept file of each extension that is written at every call.
KeptScratchFile& keptFile(const char* extension) {
  static KeptScratchFile log;
  static KeptScratchFile summary;
  static KeptScratchFile error;
  if (std::strcmp(extension, ".clg") == 0) return log;
  if (std::strcmp(extension, ".PCS") == 0) return summary;
  return error;
}

// Writes the bytes to a file made anew (O_EXCL) and closes it; the file is removed when it could
// not be written whole. The error names the file and the system's reason.
void writeNewFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw SolverError(PCGLSS_STATUS_FILE_ERROR, "cannot create " + path + ": " + std::strerror(errno));
  int error = writeBytes(fd, bytes, false, 0);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return;
  ::unlink(path.c_str());
  throw SolverError(PCGLSS_STATUS_FILE_ERROR, "cannot write " + path + ": " + std::strerror(error));
}

}  // namespace

ScratchFiles::ScratchFiles(const char* base) {
  if (base == nullptr) throw SolverError(PCGLSS_STATUS_JOB_NAME, "no job name");
  size_t length = ::strnlen(base, PATH_MAX);
  if (length == 0 || length + 8 >= PATH_MAX) throw SolverError(PCGLSS_STATUS_JOB_NAME, "job name empty or too long");
  base_.assign(base, length);
}

void ScratchFiles::appendLog(const std::string& text) const { keptFile(".clg").append(base_ + ".clg", text); }

void ScratchFiles::replace(const char* extension, const std::string& bytes) const {
  const std::string path = base_ + extension;
  // The log's summary and error text are written at every call and kept open; the eigen results
  // once a solution, each a new file.
  if (std::strcmp(extension, ".PCS") == 0 || std::strcmp(extension, ".PCE") == 0) {
    keptFile(extension).replace(path, bytes);
    return;
  }
  ::unlink(path.c_str());
  writeNewFile(path, bytes);
}

}  // namespace pcglss
