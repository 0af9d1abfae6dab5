#include "core/scratch_marker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

namespace vorbix {

namespace {

// The first line of every marker; a file without it is never taken for one.
constexpr std::string_view kMarkerLine = "Vorbix scratch base: this file and the files it lists go with the run\n";
constexpr std::string_view kFilePrefix = "file ";
// A marker lists a handful of paths: anything larger is no marker.
constexpr off_t kLargestMarker = 1 << 20;

struct HeldMarker {
  int fd = -1;
  std::string path;
};

HeldMarker& held() {
  static HeldMarker marker;
  return marker;
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  char folder[PATH_MAX];
  if (::getcwd(folder, sizeof folder) == nullptr) return std::string();
  return std::string(folder) + '/' + path;
}

// Removes a regular file (never a folder or what a link points to).
void removeRegularFile(const char* path) {
  struct stat status {};
  if (::lstat(path, &status) == 0 && S_ISREG(status.st_mode)) ::unlink(path);
}

// The removals below allocate nothing: a run that ends from a watch thread makes them after the
// other threads are held, and one of those may hold the allocator's lock.

// Removes the files a marker lists (its lines, after the first, that name an absolute path),
// reading it from its descriptor piece by piece.
void removeListedFiles(int fd) {
  char chunk[4096];
  char line[PATH_MAX + kFilePrefix.size() + 1];
  std::size_t used = 0;
  bool tooLong = false;
  const auto take = [&] {
    if (!tooLong && used > kFilePrefix.size() + 1 && std::string_view(line, kFilePrefix.size()) == kFilePrefix &&
        line[kFilePrefix.size()] == '/') {
      line[used] = '\0';
      removeRegularFile(line + kFilePrefix.size());
    }
    used = 0;
    tooLong = false;
  };
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += got;
    for (ssize_t k = 0; k < got; ++k) {
      if (chunk[k] == '\n') {
        take();
      } else if (used + 1 < sizeof line) {
        line[used++] = chunk[k];
      } else {
        tooLong = true;
      }
    }
  }
  take();
}

// Removes the files named after a scratch base.
void removeBaseFiles(const std::string& base) {
  char path[PATH_MAX + 16];
  if (base.size() >= PATH_MAX) return;
  std::memcpy(path, base.data(), base.size());
  for (const char* extension : kScratchBaseExtensions) {
    const std::size_t length = std::strlen(extension);
    std::memcpy(path + base.size(), extension, length + 1);
    removeRegularFile(path);
  }
}

// The marker of a run that has ended: removes what it lists, the files named after it and then
// itself. The caller holds the marker's lock.
void removeDeadMarker(const std::string& path, int fd) {
  removeListedFiles(fd);
  removeBaseFiles(path);
  ::unlink(path.c_str());
}

// A marker whose run has ended: opened, checked for the first line and locked. -1 otherwise.
int openDeadMarker(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  char start[kMarkerLine.size()];
  bool marker = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
                status.st_size >= static_cast<off_t>(kMarkerLine.size()) && status.st_size <= kLargestMarker &&
                ::pread(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
                std::string_view(start, sizeof start) == kMarkerLine;
  // A run holds its marker's lock from before its first line is written until it has removed it.
  marker = marker && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Removed by its run between our open and our lock: nothing is left to do.
  marker = marker && ::fstat(fd, &status) == 0 && status.st_nlink > 0;
  if (!marker) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool holdScratchMarker(const std::string& path) {
  releaseScratchMarker();
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Locked before the first line exists, so that no file with the line is ever found unlocked
  // while its run lives.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !writeAll(fd, kMarkerLine)) {
    const int error = errno;
    ::unlink(path.c_str());
    ::close(fd);
    errno = error;
    return false;
  }
  held().fd = fd;
  held().path = path;
  return true;
}

const std::string& heldScratchMarker() { return held().path; }

void noteScratchFile(const std::string& path) {
  HeldMarker& marker = held();
  if (marker.fd < 0) return;
  const std::string full = absolutePath(path);
  if (full.empty() || full.find('\n') != std::string::npos) return;
  // A marker that cannot take the line only loses the clean-up after a killed run.
  writeAll(marker.fd, std::string(kFilePrefix) + full + '\n');
}

void releaseScratchMarker() {
  HeldMarker& marker = held();
  if (marker.fd < 0) return;
  // Removed while still locked, so no other run takes it for the marker of an ended run.
  ::unlink(marker.path.c_str());
  ::close(marker.fd);
  marker.fd = -1;
  marker.path.clear();
}

void removeHeldScratchMarkerWithFiles() {
  HeldMarker& marker = held();
  if (marker.fd < 0) return;
  removeListedFiles(marker.fd);
  removeBaseFiles(marker.path);
  releaseScratchMarker();
}

namespace {

bool changedAtOrAfter(const struct stat& status, const timespec& time) {
  return status.st_mtim.tv_sec > time.tv_sec ||
         (status.st_mtim.tv_sec == time.tv_sec && status.st_mtim.tv_nsec >= time.tv_nsec);
}

}  // namespace

int removeDeadRunsScratch(const std::string& folder, const timespec* changedBefore) {
  DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
  if (directory == nullptr) return 0;
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  int removed = 0;
  const uid_t user = ::geteuid();
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    // A marker's name is its scratch base: the job name and the time of day, or that with "_n"
    // appended; it ends in a digit. A shared folder holds many other files: those, and files of
    // other users or of another size, are passed over without being opened.
    const std::string_view name(entry->d_name);
    if (name.empty() || name.back() < '0' || name.back() > '9') continue;
    struct stat status {};
    if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != user || status.st_size < static_cast<off_t>(kMarkerLine.size()) ||
        status.st_size > kLargestMarker || (changedBefore != nullptr && changedAtOrAfter(status, *changedBefore))) {
      continue;
    }
    const std::string path = prefix + entry->d_name;
    const int fd = openDeadMarker(path);
    if (fd < 0) continue;
    removeDeadMarker(path, fd);
    ::close(fd);
    ++removed;
  }
  ::closedir(directory);
  return removed;
}

namespace {

struct ScanAhead {
  // A process that ends by exit() while the scan runs waits for it.
  ~ScanAhead() {
    if (thread.joinable()) thread.join();
  }
  std::thread thread;
  std::string folder;
  bool unclaimed = false;
  // When the scan began, on the clock of file times.
  timespec begun{};
};

ScanAhead& scanAhead() {
  static ScanAhead ahead;
  return ahead;
}

}  // namespace

void beginDeadRunsScanAhead(const std::string& folder) {
  endDeadRunsScanAhead();
  // Under an address-space limit the run scans the folder itself: the C library would give the
  // scanning thread a heap of its own, address space the run's solution would not have.
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return;
  ScanAhead& ahead = scanAhead();
  try {
    // Files changed from now on belong to runs that live (this one's marker among them).
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ahead.begun);
    ahead.thread = std::thread([folder, begun = ahead.begun] { removeDeadRunsScratch(folder, &begun); });
    ahead.folder = folder;
    ahead.unclaimed = true;
  } catch (const std::system_error&) {
  }
}

bool deadRunsScannedAhead(const std::string& folder) {
  ScanAhead& ahead = scanAhead();
  if (!ahead.unclaimed || ahead.folder != folder) return false;
  ahead.unclaimed = false;
  // The scan need not end before the run takes its own scratch name: it passes over the marker
  // the run makes now (changed after the scan began) without opening it, and over the files of
  // any other run that lives (locked markers); the run waits for it at its end.
  return true;
}

void endDeadRunsScanAhead() {
  ScanAhead& ahead = scanAhead();
  if (ahead.thread.joinable()) ahead.thread.join();
  ahead.unclaimed = false;
}

}  // namespace vorbix
