#pragma once
// Writing a whole buffer to a file descriptor. A write an interrupt broke off
// is retried; any other failure stops the write and leaves errno set (EIO when
// the system wrote nothing).

#include <cstddef>
#include <cstdint>

namespace vorbix {

// All size bytes of data at the file position; false on failure.
bool writeAll(int fd, const void* data, std::size_t size);
// All size bytes of data at byte offset (the file position does not move);
// false on failure.
bool writeAllAt(int fd, const void* data, std::size_t size, int64_t offset);

}  // namespace vorbix
