#pragma once
// An independent reader of the restart file (.rs), written from its format alone. Little-endian:
// f32 version 1.5, f64 time, 5 f64 arc-length values (only when the writing run had arc-length
// control), then sections: nodal values, element records (and, for models with strain-enriched
// elements or contact, further sections this reader does not take). A section is i32 count, i32
// header, then per entry i32 index and i32 n followed by n f64 (n = 0: no record).

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vorbix::test::restart {

struct Section {
  int32_t count = 0;
  int32_t header = 0;
  std::vector<std::optional<std::vector<double>>> entries;
};

struct File {
  float version = 0.0f;
  double time = 0.0;
  std::vector<double> arcLength;
  Section nodes;
  Section elements;
  int64_t restBytes = 0;  // after the element section
  std::vector<std::string> problems;
  bool sound() const { return problems.empty(); }
  std::string report() const {
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    return all;
  }
};

namespace detail {

class Cursor {
 public:
  explicit Cursor(const std::string& data) : d_(data) {}
  bool has(int64_t n) const { return n >= 0 && at_ + n <= static_cast<int64_t>(d_.size()); }
  int64_t rest() const { return static_cast<int64_t>(d_.size()) - at_; }
  template <class T>
  T take() {
    uint64_t bits = 0;
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) {
      bits = (bits << 8) | static_cast<unsigned char>(d_[static_cast<std::size_t>(at_ + i)]);
    }
    at_ += static_cast<int64_t>(sizeof(T));
    if constexpr (sizeof(T) == 4) {
      const uint32_t b32 = static_cast<uint32_t>(bits);
      T v;
      std::memcpy(&v, &b32, 4);
      return v;
    } else {
      T v;
      std::memcpy(&v, &bits, 8);
      return v;
    }
  }

 private:
  const std::string& d_;
  int64_t at_ = 0;
};

inline bool readSection(Cursor& c, Section& s, std::vector<std::string>& problems, const char* name) {
  if (!c.has(8)) {
    problems.push_back(std::string(name) + ": no count and header");
    return false;
  }
  s.count = c.take<int32_t>();
  s.header = c.take<int32_t>();
  for (int32_t i = 0; i < s.count; ++i) {
    if (!c.has(8)) {
      problems.push_back(std::string(name) + ": ends at entry " + std::to_string(i));
      return false;
    }
    const int32_t index = c.take<int32_t>();
    const int32_t n = c.take<int32_t>();
    if (index != i) problems.push_back(std::string(name) + ": entry " + std::to_string(i) + " numbered " + std::to_string(index));
    if (n < 0 || !c.has(8 * int64_t{n})) {
      problems.push_back(std::string(name) + ": entry " + std::to_string(i) + " has a bad length");
      return false;
    }
    if (n == 0) {
      s.entries.emplace_back(std::nullopt);
      continue;
    }
    std::vector<double> values(static_cast<std::size_t>(n));
    for (double& v : values) v = c.take<double>();
    s.entries.emplace_back(std::move(values));
  }
  return true;
}

}  // namespace detail

inline File readRestart(const std::string& data, bool arcLength) {
  File file;
  detail::Cursor c(data);
  if (!c.has(12)) {
    file.problems.push_back("shorter than version and time");
    return file;
  }
  file.version = c.take<float>();
  file.time = c.take<double>();
  if (arcLength) {
    if (!c.has(40)) {
      file.problems.push_back("no arc-length values");
      return file;
    }
    for (int i = 0; i < 5; ++i) file.arcLength.push_back(c.take<double>());
  }
  if (!detail::readSection(c, file.nodes, file.problems, "node section")) return file;
  if (!detail::readSection(c, file.elements, file.problems, "element section")) return file;
  file.restBytes = c.rest();
  return file;
}

// Byte offsets of the structure, for tests that damage a file at a chosen place: the first
// byte of each node entry's values.
inline int64_t nodeSectionStart(bool arcLength) { return 4 + 8 + (arcLength ? 40 : 0); }

}  // namespace vorbix::test::restart
