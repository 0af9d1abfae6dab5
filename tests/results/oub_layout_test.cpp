// The record descriptions of the binary step results file: each record encodes to its size in
// little-endian order and decodes back to the same values.

#include "results/oub_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace vorbix {
namespace {

// Converts std::byte to int so the vectors compare with EXPECT_EQ and print as numbers on failure;
// from + count must not pass N, because indexing is unchecked.
template <std::size_t N>
std::vector<int> bytesOf(const std::array<std::byte, N>& bytes, std::size_t from, std::size_t count) {
  std::vector<int> out;
  for (std::size_t i = from; i < from + count; ++i) out.push_back(static_cast<int>(bytes[i]));
  return out;
}

TEST(OubLayout, HeaderRoundTripsAndStartsWithItsLengthAndCode) {
  OubHeader h;
  const char date[] = "Sun Dec 13 07:00:00 2026\n";
  std::memcpy(h.dateText.data(), date, sizeof date - 1);
  h.buildStamp = 20261213;
  h.analysisOrdinal = 10;
  h.flags = 2 | 8 | 16;
  h.firstStepOffset = 154;
  h.floatsPerNodeRow = 8;
  h.rodColumns = 1;
  h.beamColumns = 6;
  h.shellColumns = 17;
  const auto bytes = encodeRecord(h);
  ASSERT_EQ(bytes.size(), 92u);
  // Read as one little-endian word this is 0x00EF005C, with the length 92 in the low half and the
  // code 239 in the high half.
  EXPECT_EQ(bytesOf(bytes, 0, 4), (std::vector<int>{0x5C, 0x00, 0xEF, 0x00}));
  EXPECT_EQ(bytesOf(bytes, 36, 4), (std::vector<int>{0x4C, 0x04, 0x00, 0x00}));  // 1100
  // Bytes 52 to 55 carry the step record size, 56, which is the encoded size of OubStepRecord
  // checked below.
  EXPECT_EQ(bytesOf(bytes, 52, 4), (std::vector<int>{56, 0, 0, 0}));
  EXPECT_EQ(static_cast<char>(bytes[4]), 'S');
  // The date text copies 25 bytes without its terminator, so the byte after it keeps the zero of
  // the default record.
  EXPECT_EQ(static_cast<int>(bytes[4 + 25]), 0);

  const OubHeader back = *decodeRecord<OubHeader>(bytes);
  EXPECT_EQ(back.headerLength, 92);
  EXPECT_EQ(back.formatCode, 239);
  EXPECT_EQ(back.dateText, h.dateText);
  // Neither the data version nor the record sizes below were set, so they come from the defaults;
  // the step and element-head sizes match their encoded sizes of 56 and 12.
  EXPECT_EQ(back.dataVersion, 1100);
  EXPECT_EQ(back.buildStamp, 20261213);
  EXPECT_EQ(back.analysisOrdinal, 10);
  // 2 | 8 | 16 is 26.
  EXPECT_EQ(back.flags, 26);
  EXPECT_EQ(back.stepRecordSize, 56);
  EXPECT_EQ(back.elementHeadSize, 12);
  EXPECT_EQ(back.meshNodeSize, 16);
  EXPECT_EQ(back.meshElementHeadSize, 16);
  EXPECT_EQ(back.firstStepOffset, 154);
  EXPECT_EQ(back.floatsPerNodeRow, 8);
  EXPECT_EQ(back.rodColumns, 1);
  EXPECT_EQ(back.beamColumns, 6);
  EXPECT_EQ(back.shellColumns, 17);
  EXPECT_EQ(back.reserved, 0);
}

TEST(OubLayout, StepRecordRoundTripsWithMarkerAndSixtyFourBitOffsets) {
  OubStepRecord s;
  s.stepIndex = -7;
  s.time = 0.1;
  s.lastNode = 3;
  s.lastElement = std::numeric_limits<int32_t>::max();
  s.endOffset = (int64_t{1} << 40) + 5;
  s.nodeRowsOffset = 210;
  s.elementBlockOffset = 0;
  s.meshBlockOffset = (int64_t{1} << 33);
  const auto bytes = encodeRecord(s);
  ASSERT_EQ(bytes.size(), 56u);
  // -7 is written in two's complement, so all its high bytes are 0xFF.
  EXPECT_EQ(bytesOf(bytes, 0, 4), (std::vector<int>{0xF9, 0xFF, 0xFF, 0xFF}));
  // The marker is never set on s; the default record already carries kOubStepMarker.
  EXPECT_EQ(bytesOf(bytes, 4, 4), (std::vector<int>{0xFA, 0xCE, 0xFA, 0xCE}));
  // 2^40 + 5 is 5 in byte 0 and 1 in byte 5, so the end offset occupies bytes 24 to 31 in full, 64
  // bits wide.
  EXPECT_EQ(bytesOf(bytes, 24, 8), (std::vector<int>{5, 0, 0, 0, 0, 1, 0, 0}));
  const OubStepRecord back = *decodeRecord<OubStepRecord>(bytes);
  EXPECT_EQ(back.stepIndex, -7);
  EXPECT_EQ(back.marker, kOubStepMarker);
  EXPECT_EQ(back.time, 0.1);
  EXPECT_EQ(back.lastNode, 3);
  EXPECT_EQ(back.lastElement, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(back.endOffset, s.endOffset);
  EXPECT_EQ(back.nodeRowsOffset, 210);
  EXPECT_EQ(back.elementBlockOffset, 0);
  EXPECT_EQ(back.meshBlockOffset, s.meshBlockOffset);
}

TEST(OubLayout, BlockRecordsRoundTrip) {
  const OubElementHead e{4, 17, 4, 2};
  const auto eb = encodeRecord(e);
  ASSERT_EQ(eb.size(), 12u);
  const OubElementHead eback = *decodeRecord<OubElementHead>(eb);
  EXPECT_EQ(eback.element, 4);
  EXPECT_EQ(eback.columnsPerPoint, 17);
  EXPECT_EQ(eback.pointsPerLayer, 4);
  EXPECT_EQ(eback.layers, 2);

  const OubMeshNode n{9, 1.5f, -2.25f, 0.0f};
  const auto nb = encodeRecord(n);
  // 1.5f is 0x3FC00000, stored low byte first.
  EXPECT_EQ(bytesOf(nb, 4, 4), (std::vector<int>{0x00, 0x00, 0xC0, 0x3F}));  // 1.5f
  const OubMeshNode nback = *decodeRecord<OubMeshNode>(nb);
  EXPECT_EQ(nback.node, 9);
  EXPECT_EQ(nback.x, 1.5f);
  EXPECT_EQ(nback.y, -2.25f);
  EXPECT_EQ(nback.z, 0.0f);

  const OubMeshElementHead m{12, 21, 4, 3, 0};
  const auto mb = encodeRecord(m);
  // Type and node count are 16-bit fields: 21, 0 then 4, 0.
  EXPECT_EQ(bytesOf(mb, 4, 4), (std::vector<int>{21, 0, 4, 0}));
  const OubMeshElementHead mback = *decodeRecord<OubMeshElementHead>(mb);
  EXPECT_EQ(mback.element, 12);
  EXPECT_EQ(mback.type, 21);
  EXPECT_EQ(mback.nodeCount, 4);
  EXPECT_EQ(mback.material, 3);
  EXPECT_EQ(mback.reserved, 0);

  // Too few bytes decode to nothing.
  EXPECT_FALSE(decodeRecord<OubMeshElementHead>(std::span(mb).first(15)).has_value());

  // The default records are the terminators of the mesh block.
  EXPECT_EQ(bytesOf(encodeRecord(OubMeshNode{}), 0, 8), (std::vector<int>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0xBF}));
  // The default element head differs from a zero record in its first six bytes.
  EXPECT_EQ(bytesOf(encodeRecord(OubMeshElementHead{}), 0, 8),
            (std::vector<int>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
}

}  // namespace
}  // namespace vorbix
