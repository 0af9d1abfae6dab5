/*
 * Builds small row-major operator matrices from a unit normal n, each output zeroed or fully
 * written first. It also fills the magnet condition's coupling blocks and right-hand side, sized
 * by the clamped model dimension.
 */
#include "elements/loads/boundary_operators.h"

#include <algorithm>

#include "core/run_state.h"

namespace vorbix {

// Row 0 (nx, ny, 0) gives t_x = nx sxx + ny sxy; row 1 (0, nx, ny) gives t_y.
void tractionOperator2D(const double* n, double* out) {
  std::fill(out, out + 6, 0.0);
  out[0] = n[0], out[1] = n[1];
  out[4] = n[0], out[5] = n[1];
}

void tractionOperator3D(const double* n, double* out) {
  std::fill(out, out + 18, 0.0);
  out[0] = n[0], out[1] = n[1], out[2] = n[2];
  // Columns are (xx, xy, xz, yy, yz, zz), so row 1 takes xy, yy, yz at offsets 1, 3, 4.
  out[6 + 1] = n[0], out[6 + 3] = n[1], out[6 + 4] = n[2];
  out[12 + 2] = n[0], out[12 + 4] = n[1], out[12 + 5] = n[2];
}

void normalOperator2D(const double* n, double* out) { out[0] = n[0], out[1] = n[1]; }

void normalOperator3D(const double* n, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = out[3 + k] = n[k];
}

void tangentOperator2D(const double* n, double* out) { out[0] = -n[1], out[1] = n[0]; }

void crossProductOperator3D(const double* n, double* out) {
  std::fill(out, out + 36, 0.0);
  out[1] = -n[2], out[2] = n[1];
  // The stride is 6, so out[6] and out[8] are row 1, columns 0 and 2.
  out[6] = n[2], out[8] = -n[0];
  out[12] = -n[1], out[13] = n[0];
}

void interfaceOperator2D(const double* n, double q1, double q2, double* out) {
  std::fill(out, out + 8, 0.0);
  out[0] = -n[1], out[1] = n[0], out[2] = n[1], out[3] = -n[0];
  out[4] = n[0] * q1, out[5] = n[1] * q1, out[6] = -n[0] * q2, out[7] = -n[1] * q2;
}

void interfaceOperator3D(const double* n, double q1, double q2, double p1, double p2, double* out) {
  std::fill(out, out + 30, 0.0);
  // Side 2's columns get the negated matrix, so rows 0-2 give n x (a1 - a2).
  const double cross[9] = {0.0, -n[2], n[1], n[2], 0.0, -n[0], -n[1], n[0], 0.0};
  for (int r = 0; r < 3; ++r) {
    for (int j = 0; j < 3; ++j) {
      out[r * 6 + j] = cross[r * 3 + j];
      out[r * 6 + 3 + j] = -cross[r * 3 + j];
    }
  }
  for (int j = 0; j < 3; ++j) {
    out[18 + j] = n[j] * q1, out[18 + 3 + j] = -n[j] * q2;
    out[24 + j] = n[j] * p1, out[24 + 3 + j] = -n[j] * p2;
  }
}

void fillBoundaryCouplingBlocks(int32_t rows, int32_t width, int32_t withReference, double s, double factor,
                                double reference, const double* n, double* block0, double* block1, double* block2,
                                double* block3, double* coupling, double* rhs) {
  // The clamp gives at most three blocks with entries, so block3 stays zero. rhs is never zeroed;
  // only entries below d, and entry d with a reference, are written.
  const int32_t d = std::clamp(runState().dimension, 1, 3);
  double* blocks[4] = {block0, block1, block2, block3};
  for (double* b : blocks) {
    if (b != nullptr) std::fill(b, b + static_cast<std::ptrdiff_t>(rows) * width, 0.0);
  }
  if (coupling != nullptr) std::fill(coupling, coupling + static_cast<std::ptrdiff_t>(rows) * width, 0.0);
  for (int32_t c = 0; c < d && c < rows; ++c) {
    if (rhs != nullptr) rhs[c] = n[c] * factor;
    if (coupling != nullptr && d < width) coupling[c * width + d] = -n[c];
    for (int32_t k = 0; k < 4 && k < d; ++k) {
      // For d = 2, n = (0.6, 0.8), s = 2, block0 gets 1.2 and block1 gets 1.6 on diagonals 0 and
      // 1.
      if (blocks[k] != nullptr && c < width) blocks[k][c * width + c] = s * n[k];
    }
  }
  // Row d is written only when rows leaves room for it.
  if (withReference != 0 && reference != 0.0 && d < rows) {
    if (rhs != nullptr) rhs[d] = reference;
    for (int32_t c = 0; c < d && c < width && coupling != nullptr; ++c) coupling[d * width + c] = n[c];
  }
}

}  // namespace vorbix
