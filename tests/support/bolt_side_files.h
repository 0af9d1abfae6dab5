#pragma once
// A writer of the bolt side files .SL1 and .SL2 as a pre-processor makes them, written from the
// layout in docs/bolt_side_files.md alone (it shares no code with the reader), and a reader of
// the .CNT header. Everything little-endian.
//
// Files: a 36-byte header (i32 kind, version 1, record size, record count, definition count,
// 4 reserved), a table of record slots, the records. The writer stores the records in reverse
// order and lists their slots in the table so that the table order is the given order: a
// reader that ignores the table reads them backwards.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorbix::test::bolt {

inline void putI32(std::string& bytes, std::size_t offset, int32_t value) {
  for (std::size_t k = 0; k < 4; ++k) bytes[offset + k] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * k)) & 0xFF);
}

inline void putF64(std::string& bytes, std::size_t offset, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (std::size_t k = 0; k < 8; ++k) bytes[offset + k] = static_cast<char>((bits >> (8 * k)) & 0xFF);
}

inline int32_t getI32(const std::string& bytes, std::size_t offset) {
  uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + k])) << (8 * k);
  return static_cast<int32_t>(value);
}

// A bolt definition (record type 9 unless changed) of .SL1: 128 bytes.
struct Definition {
  int32_t type = 9;
  int32_t bolt = 1;
  int32_t loadKind = 0;
  int32_t count = 0;
  std::vector<int32_t> first;   // set numbers of the first surface
  std::vector<int32_t> second;  // set numbers of the second surface
  double value = 0.0;
  double diameter = 1.0;
  double young = 1.0;
  double poisson = 0.3;
  double spiderDiameter = 1.0;
  int32_t firstCount = -1;   // the written set count when not -1
  int32_t secondCount = -1;

  std::string record() const {
    std::string r(128, '\0');
    putI32(r, 0, type);
    putI32(r, 4, bolt);
    putI32(r, 8, loadKind);
    putI32(r, 12, count);
    putI32(r, 16, firstCount >= 0 ? firstCount : static_cast<int32_t>(first.size()));
    for (std::size_t s = 0; s < first.size() && s < 8; ++s) putI32(r, 20 + 4 * s, first[s]);
    putI32(r, 52, secondCount >= 0 ? secondCount : static_cast<int32_t>(second.size()));
    for (std::size_t s = 0; s < second.size() && s < 8; ++s) putI32(r, 56 + 4 * s, second[s]);
    putF64(r, 88, value);
    putF64(r, 96, diameter);
    putF64(r, 104, young);
    putF64(r, 112, poisson);
    putF64(r, 120, spiderDiameter);
    return r;
  }
};

// Any other record of .SL1: its type, then zeros.
inline std::string otherRecord(int32_t type) {
  std::string r(128, '\0');
  putI32(r, 0, type);
  return r;
}

// A surface set record of .SL2 (node set: kind 2) in a record of the given size.
inline std::string setRecord(int32_t set, int32_t kind, const std::vector<int32_t>& nodes, int32_t size) {
  std::string r(static_cast<std::size_t>(size), '\0');
  putI32(r, 0, set);
  putI32(r, 4, kind);
  putI32(r, 8, static_cast<int32_t>(nodes.size()));
  for (std::size_t i = 0; i < nodes.size() && 12 + 4 * i + 4 <= r.size(); ++i) putI32(r, 12 + 4 * i, nodes[i]);
  return r;
}

// A whole side file of kind 1 (.SL1) or 2 (.SL2); the definition count is the number of records
// of type 9 (kind 2).
inline std::string sideFile(int32_t kind, int32_t recordSize, const std::vector<std::string>& records) {
  const auto n = static_cast<int32_t>(records.size());
  int32_t definitions = 0;
  for (const std::string& r : records) {
    if (getI32(r, kind == 1 ? 0 : 4) == (kind == 1 ? 9 : 2)) ++definitions;
  }
  std::string bytes(36 + 4 * static_cast<std::size_t>(n), '\0');
  putI32(bytes, 0, kind);
  putI32(bytes, 4, 1);
  putI32(bytes, 8, recordSize);
  putI32(bytes, 12, n);
  putI32(bytes, 16, definitions);
  // Record k goes to slot n - k.
  for (int32_t k = 0; k < n; ++k) putI32(bytes, 36 + 4 * static_cast<std::size_t>(k), n - k);
  for (int32_t s = 1; s <= n; ++s) bytes += records[static_cast<std::size_t>(n - s)];
  return bytes;
}

// The .CNT header's four fields: kind, version, definitions, bolts made; empty when the file
// is not 80 bytes.
inline std::vector<int32_t> countHeader(const std::string& bytes) {
  if (bytes.size() != 80) return {};
  return {getI32(bytes, 0), getI32(bytes, 4), getI32(bytes, 8), getI32(bytes, 12)};
}

}  // namespace vorbix::test::bolt
