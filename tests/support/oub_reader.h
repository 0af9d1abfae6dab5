#pragma once
// An independent reader of the binary step results files (.oub, .oubh, .oubl), written from
// the file format alone: it shares no code with the writer. It walks the whole file, checks
// every marker, offset and length, and keeps what it read. Problems are collected as texts
// (empty when the file is sound), so a test can show all of them at once.
//
// Format, all little-endian:
//   header 92 bytes: i16 92, i16 239, char[32] date, i32 1100, i32 build stamp, i32 analysis
//   ordinal, i32 flags, i32 56, i32 12, i32 16, i32 16, i32 first step offset, i32 floats per
//   node row R, i32 rod columns, i32 beam columns, i32 shell columns, i32 0;
//   node names: R-1 NUL-terminated names (one NUL byte when R is 1); element names up to the
//   first step offset: rod, beam, shell names (one NUL byte when none; absent without rods,
//   beams or shells);
//   step record 56 bytes: i32 index, u32 0xCEFACEFA, f64 time, i32 N, i32 last element,
//   i64 end, i64 node rows (record + 56), i64 element block or 0, i64 mesh block or 0;
//   N+1 rows of R f32 (word 0 is 1.0, or 0.0 for an all-zero row);
//   element block: heads (i32 element, i32 columns, i16 points, i16 layers) + c*p*l f32,
//   ended by i32 -1 and 8 zero bytes;
//   mesh block: (i32 node, f32 x, y, z) until (-1, -1, -1, -1); element heads (i32 element,
//   i16 type, i16 node count n, i32 material, i32 0) + n i32 nodes until a head with -1.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorbix::test::oub {

struct Header {
  int16_t length = 0;
  int16_t code = 0;
  std::string date;  // up to the first NUL of the 32 bytes
  int32_t dataVersion = 0;
  int32_t buildStamp = 0;
  int32_t analysisOrdinal = 0;
  int32_t flags = 0;
  int32_t stepRecordSize = 0;
  int32_t elementHeadSize = 0;
  int32_t meshNodeSize = 0;
  int32_t meshElementHeadSize = 0;
  int32_t firstStep = 0;
  int32_t rowFloats = 0;
  int32_t rodColumns = 0;
  int32_t beamColumns = 0;
  int32_t shellColumns = 0;
  int32_t reserved = 0;
};

struct ElementResult {
  int32_t element = 0;
  int32_t columns = 0;
  int16_t points = 0;
  int16_t layers = 0;
  std::vector<float> values;
};

struct MeshNode {
  int32_t node = 0;
  float x = 0, y = 0, z = 0;
};

struct MeshElement {
  int32_t element = 0;
  int16_t type = 0;
  int16_t nodeCount = 0;
  int32_t material = 0;
  int32_t reserved = 0;
  std::vector<int32_t> nodes;
};

struct Step {
  int64_t offset = 0;
  int32_t index = 0;
  uint32_t marker = 0;
  double time = 0;
  int32_t lastNode = 0;
  int32_t lastElement = 0;
  int64_t end = 0;
  int64_t rowsAt = 0;
  int64_t elementsAt = 0;
  int64_t meshAt = 0;
  std::vector<std::vector<float>> rows;
  std::vector<ElementResult> elements;
  std::vector<MeshNode> meshNodes;
  std::vector<MeshElement> meshElements;
};

struct File {
  Header header;
  std::vector<std::string> nodeNames;
  std::vector<std::string> elementNames;
  bool hasElementNameBlock = false;
  std::vector<Step> steps;
  bool tornLastStep = false;
  std::vector<std::string> problems;

  bool sound() const { return problems.empty() && !tornLastStep; }
  std::string report() const {
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    if (tornLastStep) all += "torn last step\n";
    return all;
  }
};

namespace detail {

class Bytes {
 public:
  explicit Bytes(const std::string& data) : data_(data) {}
  int64_t size() const { return static_cast<int64_t>(data_.size()); }
  bool has(int64_t at, int64_t n) const { return at >= 0 && n >= 0 && at <= size() && n <= size() - at; }
  uint64_t unsignedAt(int64_t at, int bytes) const {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(data_[static_cast<std::size_t>(at + i)]);
    return v;
  }
  int16_t i16(int64_t at) const { return static_cast<int16_t>(static_cast<uint16_t>(unsignedAt(at, 2))); }
  int32_t i32(int64_t at) const { return static_cast<int32_t>(static_cast<uint32_t>(unsignedAt(at, 4))); }
  uint32_t u32(int64_t at) const { return static_cast<uint32_t>(unsignedAt(at, 4)); }
  int64_t i64(int64_t at) const { return static_cast<int64_t>(unsignedAt(at, 8)); }
  float f32(int64_t at) const {
    const uint32_t bits = u32(at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  double f64(int64_t at) const {
    const uint64_t bits = unsignedAt(at, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  char at(int64_t i) const { return data_[static_cast<std::size_t>(i)]; }

 private:
  const std::string& data_;
};

// NUL-terminated names in [from, to); false when the last byte is not a NUL.
inline bool splitNames(const Bytes& b, int64_t from, int64_t to, std::vector<std::string>& names) {
  std::string current;
  for (int64_t i = from; i < to; ++i) {
    if (b.at(i) == '\0') {
      names.push_back(current);
      current.clear();
    } else {
      current.push_back(b.at(i));
    }
  }
  return current.empty() && to > from && b.at(to - 1) == '\0';
}

inline std::string where(const Step& s) { return "step at " + std::to_string(s.offset) + ": "; }

}  // namespace detail

inline File readOub(const std::string& data) {
  File file;
  const detail::Bytes b(data);
  auto problem = [&file](const std::string& text) { file.problems.push_back(text); };
  if (!b.has(0, 92)) {
    problem("file shorter than the 92-byte header");
    return file;
  }
  Header& h = file.header;
  h.length = b.i16(0);
  h.code = b.i16(2);
  for (int i = 4; i < 36 && b.at(i) != '\0'; ++i) h.date.push_back(b.at(i));
  h.dataVersion = b.i32(36);
  h.buildStamp = b.i32(40);
  h.analysisOrdinal = b.i32(44);
  h.flags = b.i32(48);
  h.stepRecordSize = b.i32(52);
  h.elementHeadSize = b.i32(56);
  h.meshNodeSize = b.i32(60);
  h.meshElementHeadSize = b.i32(64);
  h.firstStep = b.i32(68);
  h.rowFloats = b.i32(72);
  h.rodColumns = b.i32(76);
  h.beamColumns = b.i32(80);
  h.shellColumns = b.i32(84);
  h.reserved = b.i32(88);
  if (b.u32(0) != 0x00EF005Cu) problem("first word is not 0x00EF005C");
  if (h.dataVersion != 1100) problem("data version is not 1100");
  if (h.stepRecordSize != 56 || h.elementHeadSize != 12 || h.meshNodeSize != 16 || h.meshElementHeadSize != 16) {
    problem("record sizes are not 56, 12, 16, 16");
  }
  if (h.reserved != 0) problem("header word 88 is not 0");
  if (h.rowFloats < 1) problem("floats per node row below 1");
  if (h.firstStep < 93 || h.firstStep > b.size()) {
    problem("first step offset " + std::to_string(h.firstStep) + " outside the file");
    return file;
  }

  // Node names: R-1 names, or the single NUL byte.
  const int32_t nodeColumns = h.rowFloats - 1;
  int64_t at = 92;
  if (nodeColumns <= 0) {
    if (b.at(at) != '\0') problem("node name block of no column is not one NUL byte");
    at += 1;
  } else {
    for (int32_t c = 0; c < nodeColumns; ++c) {
      std::string name;
      while (at < h.firstStep && b.at(at) != '\0') name.push_back(b.at(at++));
      if (at >= h.firstStep) {
        problem("node name block runs past the first step offset");
        return file;
      }
      ++at;  // the NUL
      file.nodeNames.push_back(name);
    }
  }
  // Element names: the rest up to the first step.
  if (at < h.firstStep) {
    file.hasElementNameBlock = true;
    if (!detail::splitNames(b, at, h.firstStep, file.elementNames)) problem("element name block does not end with NUL");
    const int32_t expected = h.rodColumns + h.beamColumns + h.shellColumns;
    if (expected == 0) {
      if (h.firstStep - at != 1) problem("element name block of no name is not one NUL byte");
      file.elementNames.clear();
    } else if (static_cast<int32_t>(file.elementNames.size()) != expected) {
      problem("element name block holds " + std::to_string(file.elementNames.size()) + " names, header says " +
              std::to_string(expected));
    }
  } else if (h.rodColumns + h.beamColumns + h.shellColumns != 0) {
    problem("element column counts without an element name block");
  }

  // Steps.
  int64_t offset = h.firstStep;
  while (offset < b.size()) {
    Step s;
    s.offset = offset;
    if (!b.has(offset, 56)) {
      problem("step record at " + std::to_string(offset) + " runs past the end of the file");
      file.tornLastStep = true;
      break;
    }
    s.index = b.i32(offset);
    s.marker = b.u32(offset + 4);
    s.time = b.f64(offset + 8);
    s.lastNode = b.i32(offset + 16);
    s.lastElement = b.i32(offset + 20);
    s.end = b.i64(offset + 24);
    s.rowsAt = b.i64(offset + 32);
    s.elementsAt = b.i64(offset + 40);
    s.meshAt = b.i64(offset + 48);
    if (s.marker != 0xCEFACEFAu) {
      problem(detail::where(s) + "marker is not 0xCEFACEFA");
      break;
    }
    if (s.end <= offset || s.end > b.size()) {
      file.tornLastStep = true;
      file.steps.push_back(s);
      break;
    }
    if (s.rowsAt != offset + 56) problem(detail::where(s) + "node rows do not follow the record");
    int64_t p = offset + 56;
    const int64_t rowBytes = int64_t{h.rowFloats} * 4;
    if (s.lastNode < -1 || !b.has(p, (int64_t{s.lastNode} + 1) * rowBytes)) {
      problem(detail::where(s) + "node rows run past the end of the file");
      break;
    }
    for (int32_t n = 0; n <= s.lastNode; ++n) {
      std::vector<float> row(static_cast<std::size_t>(h.rowFloats));
      for (int32_t c = 0; c < h.rowFloats; ++c) row[static_cast<std::size_t>(c)] = b.f32(p + 4 * int64_t{c});
      p += rowBytes;
      if (row[0] != 0.0f && row[0] != 1.0f)
        problem(detail::where(s) + "row " + std::to_string(n) + " word 0 is neither 0 nor 1");
      if (row[0] == 0.0f) {
        for (float v : row) {
          if (v != 0.0f) {
            problem(detail::where(s) + "absent row " + std::to_string(n) + " is not all zero");
            break;
          }
        }
      }
      s.rows.push_back(std::move(row));
    }
    bool blockFailed = false;
    if (s.elementsAt != 0) {
      if (s.elementsAt != p) problem(detail::where(s) + "element block does not follow the rows");
      p = s.elementsAt;
      for (;;) {
        if (!b.has(p, 12)) {
          problem(detail::where(s) + "element block runs past the end of the file");
          blockFailed = true;
          break;
        }
        ElementResult e;
        e.element = b.i32(p);
        if (e.element == -1) {
          if (b.i32(p + 4) != 0 || b.i32(p + 8) != 0)
            problem(detail::where(s) + "element terminator not followed by 8 zero bytes");
          p += 12;
          break;
        }
        e.columns = b.i32(p + 4);
        e.points = b.i16(p + 8);
        e.layers = b.i16(p + 10);
        p += 12;
        const int64_t count = int64_t{e.columns} * e.points * e.layers;
        if (e.columns <= 0 || e.points <= 0 || e.layers <= 0 || !b.has(p, count * 4)) {
          problem(detail::where(s) + "element " + std::to_string(e.element) + " has a bad head or runs past the end");
          blockFailed = true;
          break;
        }
        for (int64_t i = 0; i < count; ++i) e.values.push_back(b.f32(p + 4 * i));
        p += count * 4;
        s.elements.push_back(std::move(e));
      }
    }
    if (!blockFailed && s.meshAt != 0) {
      if (s.meshAt != p) problem(detail::where(s) + "mesh block does not follow the block before it");
      p = s.meshAt;
      for (;;) {
        if (!b.has(p, 16)) {
          problem(detail::where(s) + "mesh nodes run past the end of the file");
          blockFailed = true;
          break;
        }
        MeshNode m{b.i32(p), b.f32(p + 4), b.f32(p + 8), b.f32(p + 12)};
        p += 16;
        if (m.node == -1) {
          if (m.x != -1.0f || m.y != -1.0f || m.z != -1.0f)
            problem(detail::where(s) + "mesh node terminator is not -1, -1, -1, -1");
          break;
        }
        s.meshNodes.push_back(m);
      }
      while (!blockFailed) {
        if (!b.has(p, 16)) {
          problem(detail::where(s) + "mesh elements run past the end of the file");
          blockFailed = true;
          break;
        }
        MeshElement m;
        m.element = b.i32(p);
        m.type = b.i16(p + 4);
        m.nodeCount = b.i16(p + 6);
        m.material = b.i32(p + 8);
        m.reserved = b.i32(p + 12);
        p += 16;
        if (m.element == -1) {
          if (m.type != -1 || m.nodeCount != 0) problem(detail::where(s) + "mesh element terminator is not -1, -1, 0");
          break;
        }
        if (m.nodeCount < 0 || !b.has(p, int64_t{m.nodeCount} * 4)) {
          problem(detail::where(s) + "mesh element " + std::to_string(m.element) + " runs past the end");
          blockFailed = true;
          break;
        }
        if (m.reserved != 0) problem(detail::where(s) + "mesh element word 12 is not 0");
        for (int32_t i = 0; i < m.nodeCount; ++i) m.nodes.push_back(b.i32(p + 4 * int64_t{i}));
        p += int64_t{m.nodeCount} * 4;
        s.meshElements.push_back(std::move(m));
      }
    }
    if (blockFailed) break;
    if (s.end != p) {
      problem(detail::where(s) + "end offset " + std::to_string(s.end) + " is not where its blocks end (" +
              std::to_string(p) + ")");
    }
    file.steps.push_back(std::move(s));
    offset = file.steps.back().end;
  }
  if (offset != b.size() && !file.tornLastStep && file.problems.empty())
    problem("the last step does not end at the file's end");
  return file;
}

inline File readOubFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return readOub(all.str());
}

}  // namespace vorbix::test::oub
