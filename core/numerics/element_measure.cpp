/*
 * Computes an element's length, area or volume from the coordinates of its corner nodes, read one
 * record at a time from the node database. The run's dimension picks the measure and the number of
 * corners. The type code only picks which node slots are corners: tri3 and tetra4 use the first
 * three or four slots, and any other type uses slots 0, 2, 5 (and 9).
 */
#include "core/numerics/element_measure.h"

#include <cstdint>
#include <vector>

#include "core/numerics/small_dense.h"
#include "core/numerics/vector_ops.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

// The node's coordinates, zero beyond the stored ones.
void nodeCoordinates(int32_t node, int32_t version, double* xyz) {
  // The buffer holds at least three values, all zero at first, so a record shorter than three
  // values leaves the missing coordinates at zero; the count the read reports is not used.
  const int32_t length = mdbRecordLength(kDbNode, node, version);
  std::vector<double> buffer(static_cast<std::size_t>(length > 3 ? length : 3), 0.0);
  int32_t count = 0;
  mdbAccessRecord(kDbNode, node, nullptr, buffer.data(), &count, version, kAccessRead);
  for (int32_t i = 0; i < 3; ++i) xyz[i] = buffer[static_cast<std::size_t>(i)];
}

}  // namespace

void elementMeasure(int32_t typeCode, const int32_t* nodes, int32_t version, double* out) {
  const int32_t dimension = runState().dimension;
  double p[4][3];
  if (dimension == 1) {
    nodeCoordinates(nodes[0], version, p[0]);
    nodeCoordinates(nodes[1], version, p[1]);
    double work[3];
    *out = distance(p[0], p[1], work, 3);
  } else if (dimension == 2) {
    const int32_t corners[3] = {0, typeCode == kDbTri3 ? 1 : 2, typeCode == kDbTri3 ? 2 : 5};
    for (int32_t k = 0; k < 3; ++k) nodeCoordinates(nodes[corners[k]], version, p[k]);
    *out = triangleArea(p[0], p[1], p[2], nullptr);
  } else if (dimension == 3) {
    const int32_t corners[4] = {0, typeCode == kDbTetra4 ? 1 : 2, typeCode == kDbTetra4 ? 2 : 5,
                                typeCode == kDbTetra4 ? 3 : 9};
    for (int32_t k = 0; k < 4; ++k) nodeCoordinates(nodes[corners[k]], version, p[k]);
    *out = tetrahedronVolume(p[0], p[1], p[2], p[3]);
  }
}

}  // namespace vorbix
