/*
 * Vector helpers for the element code, all working on packed triples of doubles: shell normals
 * from corner coordinates, a frame transform, copies, a weighted sum and the copying of one vector
 * into many node slots.
 */
#include "analysis_data/element_helpers.h"

#include <algorithm>
#include <cmath>

#include "core/numerics/vector_ops.h"
#include "core/store/keyword_code.h"

namespace vorbix {

bool shellNormalFromCorners(int32_t type, const double* x, double* normal, double* copy) {
  const auto node = [x](int32_t i) { return x + 3 * i; };
  double a[3];
  double b[3];
  int32_t c[4] = {0, 0, 0, 0};
  switch (type) {
    case kDbShell3:
    case kDbShell6: {
      // Shell6 numbers its nodes row by row, so its corners are 0, 2 and 5.
      const int32_t second = type == kDbShell3 ? 1 : 2;
      const int32_t third = type == kDbShell3 ? 2 : 5;
      subtractVectors(node(second), node(0), a, 3);
      subtractVectors(node(third), node(0), b, 3);
      crossProduct(a, b, normal);
      normalizeVector(normal, 3);
      if (copy) copyVector3(copy, normal);
      return true;
    }
    case kDbShell4:
      // Quadrilateral shells number their nodes row by row on a p by p grid: c0 is node 0, c1 =
      // p-1, c2 = p(p-1), c3 = p*p-1 (shell9: 2, 6, 8).
      c[1] = 1, c[2] = 2, c[3] = 3;
      break;
    case kDbShell9:
      c[1] = 2, c[2] = 6, c[3] = 8;
      break;
    case kDbShell16:
      c[1] = 3, c[2] = 12, c[3] = 15;
      break;
    default:
      return false;
  }
  for (int k = 0; k < 3; ++k) {
    // E.g. for the unit square c0 = (0,0,0), c1 = (1,0,0), c2 = (0,1,0), c3 = (1,1,0): a =
    // (2,0,0), b = (0,2,0), normal (0,0,1).
    a[k] = (node(c[1])[k] + node(c[3])[k]) - (node(c[0])[k] + node(c[2])[k]);
    b[k] = (node(c[2])[k] + node(c[3])[k]) - (node(c[0])[k] + node(c[1])[k]);
  }
  crossProduct(a, b, normal);
  normalizeVector(normal, 3);
  if (copy) copyVector3(copy, normal);
  return true;
}

void transformByFrame(const double* frame, const double* c, double* v, int32_t direction) {
  const double* rows[3] = {frame, frame + 3, c};
  // The result goes to a temporary first because every output component reads all of v.
  double out[3];
  for (int i = 0; i < 3; ++i) {
    out[i] = 0.0;
    for (int j = 0; j < 3; ++j) out[i] += direction != 0 ? rows[i][j] * v[j] : rows[j][i] * v[j];
  }
  std::copy(out, out + 3, v);
}

void copyVector3(double* target, const double* source) { std::copy(source, source + 3, target); }

// Only the first component is tested, so the sign of v[0] does not matter: (0.99995, 0.01, 0) and
// (-0.99995, 0, 0) both give 3.
int32_t xAxisParallelCode(const double* v) { return 1.0 - std::fabs(v[0]) < 1e-4 ? 3 : 0; }

void weightedNodalSum(const double* weights, const double* vectors, int32_t n, double* sum) {
  sum[0] = sum[1] = sum[2] = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) sum[k] += weights[i] * vectors[3 * i + k];
  }
}

void fillNodeVectors(int32_t n, const double* vector, double* out) {
  for (int32_t i = 0; i < n; ++i) copyVector3(out + 3 * i, vector);
}

}  // namespace vorbix
