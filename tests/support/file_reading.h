#pragma once
// Pieces shared by the independent file readers of the tests: a little-endian number at a byte
// position, and the problems a reader collects as texts.

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace vorbix::test {

// The number of type T (4 or 8 bytes) stored little-endian at byte at of data, whatever the
// host's byte order. The caller checks that the bytes are there.
template <class T>
T littleEndianAt(const std::string& data, int64_t at) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  uint64_t bits = 0;
  for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) {
    bits = (bits << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(at + i)]);
  }
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  const Bits sized = static_cast<Bits>(bits);
  T value;
  std::memcpy(&value, &sized, sizeof(T));
  return value;
}

// The problems found in a file, one text each; the file is sound without any.
struct ReadProblems {
  std::vector<std::string> problems;
  bool sound() const { return problems.empty(); }
  // The problems, one per line.
  std::string report() const {
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    return all;
  }
};

}  // namespace vorbix::test
