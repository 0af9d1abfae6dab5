#pragma once
// Byte layout of the binary step results files (.oub, .oubh, .oubl): the fixed-size records
// and the one description of each that both the encoder and the decoder walk. Every number is
// little-endian whatever the host; floats are IEEE single, doubles IEEE double.
//
// File: header (92 bytes), node name block, element name block, then step records one after
// another. A step record (56 bytes) is followed by its node rows, its element block (when the
// mesh has rods, beams or shells) and its mesh block (after mesh changes); its end offset is
// where the next step record begins, and the end offset of the last one is the file length.
//
// Name blocks: names each followed by one NUL byte (a single NUL when no name was added).
// Node rows: (node column count + 1) float32 each; word 0 is 1.0 for a node with values.
// Element block: element heads each followed by points x layers x columns float32, layer by
// layer, point by point, ended by the element terminator (index -1 and 8 zero bytes).
// Mesh block: node records ended by (-1, -1.0, -1.0, -1.0), then element heads each followed
// by node-count int32 node numbers, ended by the head (-1, -1, 0, 0, 0).

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace vorbix {

inline constexpr int16_t kOubHeaderLength = 92;
inline constexpr int16_t kOubFormatCode = 239;
inline constexpr int32_t kOubDataVersion = 1100;
inline constexpr uint32_t kOubStepMarker = 0xCEFACEFAu;
inline constexpr std::size_t kOubDateTextBytes = 32;

struct OubHeader {
  static constexpr std::size_t kSize = 92;
  int16_t headerLength = kOubHeaderLength;
  int16_t formatCode = kOubFormatCode;
  std::array<char, kOubDateTextBytes> dateText{};  // asctime text, NUL-padded
  int32_t dataVersion = kOubDataVersion;
  int32_t buildStamp = 0;       // yyyymmdd
  int32_t analysisOrdinal = 0;  // stage analysis type keyword minus (kKwStatic - 1): static is 1
  int32_t flags = 0;            // bits 0-1 time kind, bit 3 node table gap, bit 4 arc length
  int32_t stepRecordSize = 56;
  int32_t elementHeadSize = 12;
  int32_t meshNodeSize = 16;
  int32_t meshElementHeadSize = 16;
  int32_t firstStepOffset = 0;   // 92 + node name block + element name block
  int32_t floatsPerNodeRow = 1;  // node column count + 1
  int32_t rodColumns = 0;
  int32_t beamColumns = 0;
  int32_t shellColumns = 0;  // per point
  int32_t reserved = 0;
};

struct OubStepRecord {
  static constexpr std::size_t kSize = 56;
  int32_t stepIndex = 0;
  uint32_t marker = kOubStepMarker;
  double time = 0.0;
  int32_t lastNode = -1;     // rows 0 to lastNode follow
  int32_t lastElement = -1;  // highest index of the mesh element table
  int64_t endOffset = 0;     // 0 until the step's blocks are complete
  int64_t nodeRowsOffset = 0;
  int64_t elementBlockOffset = 0;  // 0 when the step has none
  int64_t meshBlockOffset = 0;     // 0 when the step has none
};

struct OubElementHead {
  static constexpr std::size_t kSize = 12;
  int32_t element = -1;
  int32_t columnsPerPoint = 0;
  int16_t pointsPerLayer = 0;
  int16_t layers = 0;
};

struct OubMeshNode {
  static constexpr std::size_t kSize = 16;
  int32_t node = -1;
  float x = -1.0f;
  float y = -1.0f;
  float z = -1.0f;
};

struct OubMeshElementHead {
  static constexpr std::size_t kSize = 16;
  int32_t element = -1;
  int16_t type = -1;
  int16_t nodeCount = 0;
  int32_t material = 0;
  int32_t reserved = 0;
};

// --- The descriptions: one per record, walked by the encoder and the decoder alike ---------

template <class Io, class H>
void describeRecord(Io& io, H& h) requires std::is_same_v<std::remove_const_t<H>, OubHeader> {
  io.field(0, h.headerLength);
  io.field(2, h.formatCode);
  io.field(4, h.dateText);
  io.field(36, h.dataVersion);
  io.field(40, h.buildStamp);
  io.field(44, h.analysisOrdinal);
  io.field(48, h.flags);
  io.field(52, h.stepRecordSize);
  io.field(56, h.elementHeadSize);
  io.field(60, h.meshNodeSize);
  io.field(64, h.meshElementHeadSize);
  io.field(68, h.firstStepOffset);
  io.field(72, h.floatsPerNodeRow);
  io.field(76, h.rodColumns);
  io.field(80, h.beamColumns);
  io.field(84, h.shellColumns);
  io.field(88, h.reserved);
}

template <class Io, class S>
void describeRecord(Io& io, S& s) requires std::is_same_v<std::remove_const_t<S>, OubStepRecord> {
  io.field(0, s.stepIndex);
  io.field(4, s.marker);
  io.field(8, s.time);
  io.field(16, s.lastNode);
  io.field(20, s.lastElement);
  io.field(24, s.endOffset);
  io.field(32, s.nodeRowsOffset);
  io.field(40, s.elementBlockOffset);
  io.field(48, s.meshBlockOffset);
}

template <class Io, class E>
void describeRecord(Io& io, E& e) requires std::is_same_v<std::remove_const_t<E>, OubElementHead> {
  io.field(0, e.element);
  io.field(4, e.columnsPerPoint);
  io.field(8, e.pointsPerLayer);
  io.field(10, e.layers);
}

template <class Io, class N>
void describeRecord(Io& io, N& n) requires std::is_same_v<std::remove_const_t<N>, OubMeshNode> {
  io.field(0, n.node);
  io.field(4, n.x);
  io.field(8, n.y);
  io.field(12, n.z);
}

template <class Io, class M>
void describeRecord(Io& io, M& m) requires std::is_same_v<std::remove_const_t<M>, OubMeshElementHead> {
  io.field(0, m.element);
  io.field(4, m.type);
  io.field(6, m.nodeCount);
  io.field(8, m.material);
  io.field(12, m.reserved);
}

// --- Little-endian primitives ----------------------------------------------------------------

template <class T>
void putLittleEndian(std::byte* out, T value) {
  static_assert(std::is_arithmetic_v<T>);
  using Bits = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
  static_assert(sizeof(Bits) == sizeof(T));
  const Bits bits = std::bit_cast<Bits>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::byte>((bits >> (8 * i)) & 0xFFu);
}

template <class T>
T getLittleEndian(const std::byte* in) {
  static_assert(std::is_arithmetic_v<T>);
  using Bits = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
  Bits bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<Bits>(static_cast<Bits>(in[i]) << (8 * i));
  return std::bit_cast<T>(bits);
}

class LittleEndianEncoder {
 public:
  explicit LittleEndianEncoder(std::span<std::byte> out) : out_(out) {}
  template <class T>
  void field(std::size_t offset, const T& value) {
    putLittleEndian(out_.data() + offset, value);
  }
  template <std::size_t N>
  void field(std::size_t offset, const std::array<char, N>& text) {
    std::memcpy(out_.data() + offset, text.data(), N);
  }

 private:
  std::span<std::byte> out_;
};

class LittleEndianDecoder {
 public:
  explicit LittleEndianDecoder(std::span<const std::byte> in) : in_(in) {}
  template <class T>
  void field(std::size_t offset, T& value) {
    value = getLittleEndian<T>(in_.data() + offset);
  }
  template <std::size_t N>
  void field(std::size_t offset, std::array<char, N>& text) {
    std::memcpy(text.data(), in_.data() + offset, N);
  }

 private:
  std::span<const std::byte> in_;
};

template <class Record>
std::array<std::byte, Record::kSize> encodeRecord(const Record& record) {
  std::array<std::byte, Record::kSize> bytes{};
  LittleEndianEncoder encoder(bytes);
  describeRecord(encoder, record);
  return bytes;
}

// Empty when fewer than Record::kSize bytes are given.
template <class Record>
std::optional<Record> decodeRecord(std::span<const std::byte> bytes) {
  if (bytes.size() < Record::kSize) return std::nullopt;
  Record record;
  LittleEndianDecoder decoder(bytes);
  describeRecord(decoder, record);
  return record;
}

}  // namespace vorbix
