#pragma once
// Writing a whole buffer to a file descriptor. A write an interrupt broke off
// is retried; any other failure stops the write and leaves errno set (EIO when
// the system wrote nothing).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vorbix {

// All size bytes of data at the file position; false on failure.
bool writeAll(int fd, const void* data, std::size_t size);
// All size bytes of data at byte offset (the file position does not move);
// false on failure.
bool writeAllAt(int fd, const void* data, std::size_t size, int64_t offset);

// The file at path opened for writing from an empty start, as fopen's "w" does, but an old
// file there that is a plain file of this user's with no other name is removed and made anew
// (with its permission bits and group) rather than emptied in place: on a file system that
// delays allocating blocks, emptying a file that was written moments before waits for its
// data to reach the disk first (milliseconds). Anything else there (a link to another file, a
// file with a second name or another owner, a file that cannot be removed) is emptied in place
// as before. nullptr with errno set when the file cannot be opened.
std::FILE* openFileAnew(const std::string& path);

}  // namespace vorbix
