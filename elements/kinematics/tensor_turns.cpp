/*
 * Forms R S R^T for a row-major 3 x 3 S in place, through a buffer RS, so that every entry of S is
 * read before any is overwritten.
 */
#include "elements/kinematics/tensor_turns.h"

namespace vorbix {

// R S R^T in place.
void rotateTensor(const double* R, double* S) {
  double RS[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < 3; ++k) s += R[i * 3 + k] * S[k * 3 + j];
      RS[i * 3 + j] = s;
    }
  }
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
      // R^T(k, j) is R(j, k), so each sum runs along row j of R.
      for (int32_t k = 0; k < 3; ++k) s += RS[i * 3 + k] * R[j * 3 + k];
      S[i * 3 + j] = s;
    }
  }
}

}  // namespace vorbix
