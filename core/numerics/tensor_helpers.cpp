/*
 * Derives the scalar stress and strain measures of the result columns from row-packed symmetric
 * tensors. stressInvariants finds the principal values by a closed trigonometric solution of the
 * deviator's cubic. It takes the equivalent stress from the shared squared-deviator sum, which
 * equivalentStress and equivalentStrain reuse. vectorMagnitude without a count reads its length
 * from the run's spatial dimension, so it depends on runState being set up first.
 */
#include "core/numerics/tensor_helpers.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/run_state.h"

namespace vorbix {
namespace {

// Sum of the squared deviator with the shears counted twice.
double deviatorSquareSum(const RowPackedSymmetricTensor& s) {
  const double m = (s.xx + s.yy + s.zz) / 3.0;
  const double dxx = s.xx - m;
  const double dyy = s.yy - m;
  const double dzz = s.zz - m;
  // The result equals 2 J2, so sqrt(1.5 times it) is sqrt(3 J2); for a uniaxial xx = σ it is 6σ²/9
  // and the equivalent stress comes out as σ.
  return dxx * dxx + dyy * dyy + dzz * dzz + 2.0 * (s.xy * s.xy + s.xz * s.xz + s.yz * s.yz);
}

}  // namespace

StressInvariants stressInvariants(const RowPackedSymmetricTensor& s) {
  const double m = (s.xx + s.yy + s.zz) / 3.0;
  const double dxx = s.xx - m;
  const double dyy = s.yy - m;
  const double dzz = s.zz - m;
  const double j2 = (dxx * dxx + dyy * dyy + dzz * dzz) / 2.0 + s.xy * s.xy + s.xz * s.xz + s.yz * s.yz;
  double p1 = m;
  double p3 = m;
  // Below this J2 the deviator counts as zero and all three principal values stay at the mean: a
  // hydrostatic state p gives p, p, p and a Tresca value of 0.
  if (std::fabs(j2) > 1e-25) {
    // h is the negated determinant of the deviator; v takes the sign of h, and the clamp keeps q
    // inside acos's domain when rounding pushes it past ±1.
    const double h =
        dxx * s.yz * s.yz + dyy * s.xz * s.xz + dzz * s.xy * s.xy - dxx * dyy * dzz - 2.0 * s.xy * s.xz * s.yz;
    const double u = std::sqrt(std::fabs(j2) / 3.0);
    const double v = h < 0.0 ? -u : u;
    const double q = std::clamp(h / (2.0 * v * v * v), -1.0, 1.0);
    const double phi = std::acos(q);
    p1 = m - 2.0 * v * std::cos(phi / 3.0);
    p3 = m - 2.0 * v * std::cos(phi / 3.0 + 4.188790205);
  }
  // The middle root comes from the trace minus the other two, and the sort fixes the order
  // whichever of p1 and p3 came out larger.
  double principal[3] = {p1, (s.xx + s.yy + s.zz) - p1 - p3, p3};
  std::sort(principal, principal + 3, std::greater<double>());
  StressInvariants out;
  out.equivalent = std::sqrt(1.5 * deviatorSquareSum(s));
  out.tresca = principal[0] - principal[2];
  out.maximum = principal[0];
  out.intermediate = principal[1];
  out.minimum = principal[2];
  return out;
}

double equivalentStress(const RowPackedSymmetricTensor& s) { return std::sqrt(1.5 * deviatorSquareSum(s)); }

// Component c is read at six[c * stride], so stride 1 reads six contiguous values and a larger
// stride reads one column of interleaved records.
double equivalentStress(const double* six, int32_t stride) {
  RowPackedSymmetricTensor s;
  s.xx = six[0];
  s.xy = six[stride];
  s.xz = six[2 * stride];
  s.yy = six[3 * stride];
  s.yz = six[4 * stride];
  s.zz = six[5 * stride];
  return equivalentStress(s);
}

double equivalentStrain(const RowPackedSymmetricTensor& e) { return equivalentStress(e) * 0.6666666666666666; }

double vectorMagnitude(const double* values, int32_t count) {
  double sum = 0.0;
  for (int32_t i = 0; i < count; ++i) sum += values[i] * values[i];
  return std::sqrt(sum);
}

// The count comes from the run state, so a zero dimension gives 0.
double vectorMagnitude(const double* values) { return vectorMagnitude(values, runState().dimension); }

}  // namespace vorbix
