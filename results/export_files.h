#pragma once
// The export files, written after a binary step when KIVO_SW is above 0 (for steps that are no
// initial-state write, while the displacement flag is on): <job>.lcn with the motion and the
// reaction sums of every node per step, and <job>.stn with the stresses and strains of the
// tetrahedra (types 12 and 13) and the stresses at their nodes per step. Both have fixed-size
// records and step tables made for 15000 steps; the step number k is the step counter of the
// binary file after its step (the 1-based number of the step just written). A step beyond the
// tables is not exported (one warning per file and run).
//
// All numbers little-endian, int32 and float32 unless said.
//
// .lcn, records of 132 bytes numbered from 1 (record r at byte (r - 1) * 132):
//   record 1: int32 next free record (1366 at creation), 132, 15000, N of the last step, steps
//     written, N, 2, k of the last step, 0, 0, 0, N, 0; then 80 zero bytes.
//   records 2 to 1365: the step directory, entry k (from 1) at byte
//     (1 + (k - 1) / 11) * 132 + ((k - 1) % 11) * 12: int32 first node record of the step,
//     float32 step time, float32 0.
//   from record 1366: per step, N node records for nodes 1 to N (N the highest node number):
//     int32 node, float64[3] displacements, float64[3] rotations, 48 zero bytes, float32[3]
//     reaction forces, float32[3] reaction moments, 8 zero bytes. A node without values has
//     only its number.
//
// .stn:
//   header, 20 int32: 20, 30000, E, E, E, 5000, k, W, 0, k, 0, 0, 0, 0, 0, W, 1, 2 (arc-length
//     control active at creation) or 0, 2, 0. E: highest element number at creation; W: words
//     (4 bytes) in one step block.
//   byte 80: 15000 int64, the file offset of the block of step k at 80 + 8 (k - 1);
//   byte 120080: 15000 float64, the current time of step k at 120080 + 8 (k - 1);
//   byte 240080: E int64, for element i (1 to E) the 1-based word of its record in a step
//     block (81 words per tetra4, 135 per tetra10, in element order) or 0; then E int64 zeros.
//   step blocks at the end of the file: per exported element an element record of 45 float32
//     (number, nodes x 360 + 180, 98 for a tetra4 or 92 for a tetra10, nodes, 0, 1, 1, mean
//     strain xx yy zz xy xz yz, 25 zeros, mean stress xx yy zz xy xz yz, 0) followed by its
//     node records of 9 float32 (node, 0, stress xx yy zz xy xz yz, 0); a tetra10 lists its
//     nodes in the order 0, 2, 5, 9, 1, 4, 3, 6, 7, 8 of its element record.
//
// Analysis thread only. A file that cannot be written stops the run (fatal exit 91).

#include <cstdint>

namespace vorbix {

inline constexpr int32_t kExportRecordBytes = 132;
inline constexpr int32_t kExportStepCapacity = 15000;
inline constexpr int32_t kLcnFirstNodeRecord = 1366;
inline constexpr int64_t kStnOffsetTable = 80;
inline constexpr int64_t kStnTimeTable = 80 + 8 * int64_t{kExportStepCapacity};
inline constexpr int64_t kStnElementTable = kStnTimeTable + 8 * int64_t{kExportStepCapacity};
inline constexpr int32_t kStnTetra4Words = 81;
inline constexpr int32_t kStnTetra10Words = 135;

// Appends the current step, the step record k of the .oub file, to .lcn (created first when its
// path is empty).
void writeNodeMotionExport(int32_t k);
// Sets the .lcn path to <job>.lcn, creates the file (emptying an old one) with its header and
// zeroed directory; true when all was written.
bool writeNodeMotionExportHeader();
// Appends the current step, the step record k of the .oub file, to .stn (created first when its
// path is empty) and fills its tables.
void writeTetraStressExport(int32_t k);
// Sets the .stn path to <job>.stn and creates the file for the elements 1 to elementCount.
void writeTetraStressExportHeader(int32_t elementCount);

// Start of a run: the step-table warnings may be given again.
void resetExportWarnings();

}  // namespace vorbix
