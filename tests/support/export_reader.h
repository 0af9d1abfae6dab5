#pragma once
// Independent readers of the two export files, written from their format alone (they share no
// code with the writers). All numbers little-endian; i32 and f32 unless said.
//
// .lcn: records of 132 bytes, record r at byte (r - 1) * 132. Record 1: i32 next free record,
// 132, 15000, N, steps written, N, 2, k of the last step, 0, 0, 0, N, 0 and 80 zero bytes.
// Records 2 to 1365: directory, entry k (from 1) at (1 + (k - 1) / 11) * 132 + ((k - 1) % 11)
// * 12: i32 first node record, f32 time, f32 0. From record 1366: per step N node records: i32
// node, 3 f64 displacements, 3 f64 rotations, 48 zero bytes, 3 f32 forces, 3 f32 moments, 8
// zero bytes.
//
// .stn: header 20 i32 (20, 30000, E, E, E, 5000, k, W, 0, k, 0 x 5, W, 1, 0 or 2, 2, 0); 15000
// i64 step block offsets at 80; 15000 f64 step times at 120080; E i64 element words at 240080
// and E i64 zeros; step blocks of W words: per element an element record of 45 f32 (number,
// nodes x 360 + 180, 98 or 92, nodes, 0, 1, 1, strain xx yy zz xy xz yz, 25 zeros, stress xx yy
// zz xy xz yz, 0) and its node records of 9 f32 (node, 0, stress xx yy zz xy xz yz, 0).
//
// Problems are collected as texts; a file whose last step was not completed is reported.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorbix::test::exports {

namespace detail {

inline uint64_t unsignedAt(const std::string& d, int64_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[static_cast<std::size_t>(at + i)]);
  return v;
}
inline int32_t i32(const std::string& d, int64_t at) { return static_cast<int32_t>(static_cast<uint32_t>(unsignedAt(d, at, 4))); }
inline int64_t i64(const std::string& d, int64_t at) { return static_cast<int64_t>(unsignedAt(d, at, 8)); }
inline float f32(const std::string& d, int64_t at) {
  const uint32_t bits = static_cast<uint32_t>(unsignedAt(d, at, 4));
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline double f64(const std::string& d, int64_t at) {
  const uint64_t bits = unsignedAt(d, at, 8);
  double f;
  std::memcpy(&f, &bits, 8);
  return f;
}
inline bool zeros(const std::string& d, int64_t at, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (d[static_cast<std::size_t>(at + i)] != '\0') return false;
  }
  return true;
}

}  // namespace detail

struct NodeMotion {
  int32_t node = 0;
  std::array<double, 3> displacement{};
  std::array<double, 3> rotation{};
  std::array<float, 3> force{};
  std::array<float, 3> moment{};
};

struct MotionStep {
  int32_t k = 0;  // directory entry
  float time = 0.0f;
  std::vector<NodeMotion> nodes;  // nodes 1 to N
};

struct MotionFile {
  std::array<int32_t, 13> header{};
  std::vector<MotionStep> steps;
  std::vector<std::string> problems;
  bool sound() const { return problems.empty(); }
  std::string report() const {
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    return all;
  }
};

inline constexpr int64_t kRecord = 132;
inline constexpr int32_t kFirstNodeRecord = 1366;
inline constexpr int32_t kSteps = 15000;

inline MotionFile readLcn(const std::string& d) {
  using namespace detail;
  MotionFile file;
  const auto problem = [&file](const std::string& p) { file.problems.push_back(p); };
  const int64_t size = static_cast<int64_t>(d.size());
  if (size < (kFirstNodeRecord - 1) * kRecord) {
    problem("shorter than the header and the directory");
    return file;
  }
  for (int i = 0; i < 13; ++i) file.header[static_cast<std::size_t>(i)] = i32(d, 4 * i);
  const auto& h = file.header;
  if (h[1] != 132 || h[2] != 15000 || h[6] != 2 || h[8] != 0 || h[9] != 0 || h[10] != 0 || h[12] != 0) {
    problem("fixed header fields are not 132, 15000, 2 and zeros");
  }
  if (!zeros(d, 52, 80)) problem("the header record's tail is not zero");
  const int32_t n = h[3];
  if (h[5] != n || h[11] != n) problem("the three node counts of the header differ");
  const int32_t written = h[4];
  if (n < 0 || written < 0) {
    problem("negative counts");
    return file;
  }
  const int64_t expectedEnd = (static_cast<int64_t>(h[0]) - 1) * kRecord;
  if (h[0] != kFirstNodeRecord + written * n) problem("next free record does not follow from the steps written");
  if (size != expectedEnd) {
    problem("the file ends at byte " + std::to_string(size) + ", the header says " + std::to_string(expectedEnd) +
            ": the last step is incomplete");
  }
  // Directory entries that are in use, in the order of their first node records.
  for (int32_t k = 1; k <= kSteps; ++k) {
    const int64_t at = (1 + (k - 1) / 11) * kRecord + ((k - 1) % 11) * 12;
    const int32_t first = i32(d, at);
    if (first == 0) {
      if (!zeros(d, at, 12)) problem("directory entry " + std::to_string(k) + " is unused but not zero");
      continue;
    }
    MotionStep step;
    step.k = k;
    step.time = f32(d, at + 4);
    if (f32(d, at + 8) != 0.0f) problem("directory entry " + std::to_string(k) + ": third word not 0");
    const int64_t from = (static_cast<int64_t>(first) - 1) * kRecord;
    if (from + n * kRecord > size) {
      problem("step " + std::to_string(k) + " runs past the end of the file");
      file.steps.push_back(step);
      continue;
    }
    for (int32_t i = 0; i < n; ++i) {
      const int64_t at2 = from + i * kRecord;
      NodeMotion m;
      m.node = i32(d, at2);
      if (m.node != i + 1) problem("step " + std::to_string(k) + ": record " + std::to_string(i) + " is not node " + std::to_string(i + 1));
      for (int c = 0; c < 3; ++c) {
        m.displacement[static_cast<std::size_t>(c)] = f64(d, at2 + 4 + 8 * c);
        m.rotation[static_cast<std::size_t>(c)] = f64(d, at2 + 28 + 8 * c);
        m.force[static_cast<std::size_t>(c)] = f32(d, at2 + 100 + 4 * c);
        m.moment[static_cast<std::size_t>(c)] = f32(d, at2 + 112 + 4 * c);
      }
      if (!zeros(d, at2 + 52, 48) || !zeros(d, at2 + 124, 8)) problem("node record with non-zero padding");
      step.nodes.push_back(m);
    }
    file.steps.push_back(step);
  }
  if (static_cast<int32_t>(file.steps.size()) != written) problem("directory entries differ from the steps written");
  return file;
}

struct ElementStress {
  int32_t element = 0;
  int32_t tag = 0;  // 98 tetra4, 92 tetra10
  std::array<float, 6> strain{};  // xx yy zz xy xz yz
  std::array<float, 6> stress{};
  std::vector<int32_t> nodes;
  std::vector<std::array<float, 6>> nodeStress;
};

struct StressStep {
  int32_t k = 0;
  double time = 0.0;
  std::vector<ElementStress> elements;
};

struct StressFile {
  std::array<int32_t, 20> header{};
  std::vector<int64_t> elementWords;  // element 1 to E
  std::vector<StressStep> steps;
  std::vector<std::string> problems;
  bool sound() const { return problems.empty(); }
  std::string report() const {
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    return all;
  }
};

inline StressFile readStn(const std::string& d) {
  using namespace detail;
  StressFile file;
  const auto problem = [&file](const std::string& p) { file.problems.push_back(p); };
  const int64_t size = static_cast<int64_t>(d.size());
  const int64_t tables = 80 + 16 * int64_t{kSteps};
  if (size < tables) {
    problem("shorter than the header and the step tables");
    return file;
  }
  for (int i = 0; i < 20; ++i) file.header[static_cast<std::size_t>(i)] = i32(d, 4 * i);
  const auto& h = file.header;
  const int32_t e = h[2];
  const int32_t words = h[7];
  if (h[0] != 20 || h[1] != 30000 || h[3] != e || h[4] != e || h[5] != 5000 || h[9] != h[6] || h[15] != words ||
      h[16] != 1 || (h[17] != 0 && h[17] != 2) || h[18] != 2 || h[19] != 0 || h[8] != 0) {
    problem("header fields do not follow the format");
  }
  for (int i = 10; i <= 14; ++i) {
    if (h[static_cast<std::size_t>(i)] != 0) problem("header word " + std::to_string(i) + " is not 0");
  }
  if (e < 0 || size < tables + 16 * int64_t{e}) {
    problem("the element table runs past the end of the file");
    return file;
  }
  int64_t lastWord = 0;
  for (int32_t i = 0; i < e; ++i) {
    const int64_t w = i64(d, tables + 8 * i);
    file.elementWords.push_back(w);
    if (w != 0) {
      if (w <= lastWord || w > words) problem("element table entry " + std::to_string(i + 1) + " out of sequence");
      lastWord = w;
    }
    if (i64(d, tables + 8 * (e + i)) != 0) problem("element table tail is not zero");
  }
  const int64_t blocksFrom = tables + 16 * int64_t{e};
  int64_t expectedOffset = blocksFrom;
  for (int32_t k = 1; k <= kSteps; ++k) {
    const int64_t offset = i64(d, 80 + 8 * (k - 1));
    if (offset == 0) continue;
    StressStep step;
    step.k = k;
    step.time = f64(d, 80 + 8 * int64_t{kSteps} + 8 * (k - 1));
    if (offset != expectedOffset) problem("step " + std::to_string(k) + " block is not where the last one ended");
    int64_t at = offset;
    const int64_t end = offset + 4 * int64_t{words};
    if (end > size) {
      problem("step " + std::to_string(k) + " runs past the end of the file");
      break;
    }
    while (at < end) {
      if (at + 180 > end) {
        problem("step " + std::to_string(k) + ": element record runs past the block");
        break;
      }
      ElementStress el;
      el.element = static_cast<int32_t>(f32(d, at));
      // Where the element table places the record (a word number from 1 inside the block).
      if (el.element >= 1 && el.element <= e &&
          file.elementWords[static_cast<std::size_t>(el.element - 1)] != (at - offset) / 4 + 1) {
        problem("step " + std::to_string(k) + ": element " + std::to_string(el.element) +
                " is not at the word the element table gives");
      }
      const int32_t count = static_cast<int32_t>(f32(d, at + 12));
      el.tag = static_cast<int32_t>(f32(d, at + 8));
      if (f32(d, at + 4) != static_cast<float>(count * 360 + 180)) problem("element record word 1 is not n*360+180");
      if (f32(d, at + 16) != 0.0f || f32(d, at + 20) != 1.0f || f32(d, at + 24) != 1.0f) {
        problem("element record words 4 to 6 are not 0, 1, 1");
      }
      for (int c = 0; c < 6; ++c) {
        el.strain[static_cast<std::size_t>(c)] = f32(d, at + 4 * (7 + c));
        el.stress[static_cast<std::size_t>(c)] = f32(d, at + 4 * (38 + c));
      }
      if (!zeros(d, at + 4 * 13, 4 * 25) || !zeros(d, at + 4 * 44, 4)) problem("element record padding not zero");
      at += 180;
      for (int32_t n = 0; n < count && at + 36 <= end; ++n) {
        el.nodes.push_back(static_cast<int32_t>(f32(d, at)));
        std::array<float, 6> s{};
        for (int c = 0; c < 6; ++c) s[static_cast<std::size_t>(c)] = f32(d, at + 4 * (2 + c));
        el.nodeStress.push_back(s);
        if (f32(d, at + 4) != 0.0f || f32(d, at + 32) != 0.0f) problem("node record padding not zero");
        at += 36;
      }
      step.elements.push_back(el);
    }
    expectedOffset = end;
    file.steps.push_back(step);
  }
  if (!file.steps.empty() && file.steps.back().k != h[6]) problem("the header's step count is not the last step");
  if (expectedOffset != size) {
    problem("the file ends at byte " + std::to_string(size) + ", the last recorded step at " +
            std::to_string(expectedOffset) + ": a step is incomplete");
  }
  return file;
}

}  // namespace vorbix::test::exports
