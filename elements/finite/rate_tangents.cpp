/*
 * Turns a Hencky point's law tangent into its Jaumann-rate tangent. D is moved into the eigenbasis
 * of U, its shear columns are rescaled and given the spin terms, and it is turned back.
 */
#include "elements/finite/rate_tangents.h"

#include <cmath>

namespace vorbix {

void logarithmicRateTangent(const PointKinematicsResult& k, const double* tau, double* D) {
  double U[9];
  rightStretch(k, U);
  double stretch[3] = {}, Q[9] = {};
  int32_t sweeps = 0;
  jacobiEigenvalues(U, 3, stretch, Q, &sweeps);
  for (const double l : stretch) {
    // A non-positive or NaN stretch leaves D as the law gave it, since ln(la / lb) below would be
    // undefined.
    if (!(l > 0.0)) return;
  }
  double Qt[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) Qt[i * 3 + j] = Q[j * 3 + i];
  }
  // The tangent and the stress in the eigenbasis.
  rotatePointTangent(Qt, D);
  double t[9];
  for (int32_t p = 0; p < 3; ++p) {
    for (int32_t q = 0; q < 3; ++q) {
      double sum = 0.0;
      for (int32_t a = 0; a < 3; ++a) {
        for (int32_t b = 0; b < 3; ++b) sum += Q[a * 3 + p] * Q[b * 3 + q] * tau[a * 3 + b];
      }
      t[p * 3 + q] = sum;
    }
  }
  const auto g = [&](int32_t a, int32_t b) {
    const double la = stretch[a], lb = stretch[b];
    const double r = std::log(la / lb);
    // Equal stretches make the formula 0/0; its limit is 1. For example, la = 2 and lb = 1 give r
    // = 0.693 and g = 4 * 0.693 / 3 = 0.924.
    if (std::fabs(r) < 1e-8) return 1.0;
    return 2.0 * la * lb * r / ((la + lb) * (la - lb));
  };
  const auto spin = [&](int32_t a, int32_t b) { return (stretch[a] - stretch[b]) / (stretch[a] + stretch[b]); };
  constexpr int32_t kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  for (int32_t r = 0; r < 6; ++r) {
    const int32_t a = kPairs[r][0], b = kPairs[r][1];
    for (int32_t q = 0; q < 6; ++q) {
      const int32_t c = kPairs[q][0], d = kPairs[q][1];
      // Normal-strain columns are left as they are: S has no diagonal, and the normal rates of ln
      // U equal d_aa.
      if (c == d) continue;
      double& entry = D[r * 6 + q];
      entry *= g(c, d);
      // -(S tau - tau S)_ab per engineering shear gamma_cd = 2 d_cd.
      const double scd = spin(c, d), sdc = -scd;
      entry -= 0.5 * ((a == c ? scd * t[d * 3 + b] : 0.0) + (a == d ? sdc * t[c * 3 + b] : 0.0) -
                      (b == d ? t[a * 3 + c] * scd : 0.0) - (b == c ? t[a * 3 + d] * sdc : 0.0));
    }
  }
  rotatePointTangent(Q, D);
}

}  // namespace vorbix
