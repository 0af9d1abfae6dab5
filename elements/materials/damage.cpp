/*
 * Computes the scalar damage of a point from its elastic strain and stress. The tensile share of
 * the principal strains weighs a tensile and a compressive exponential softening branch, each zero
 * at the threshold, and the result never falls below the damage already reached. evaluateDamageLaw
 * reads the six parameters from the material's database record and passes them to damageLaw.
 */
#include "elements/materials/damage.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/numerics/small_dense.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

constexpr std::size_t kDamageValues = 6;

// Eigenvalues of the symmetric part of a tensor of nine values, by the Jacobi solver of the
// numeric library.
void principalOf(const double* tensor, double* values) {
  double a[9], vectors[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) a[i * 3 + j] = 0.5 * (tensor[i * 3 + j] + tensor[j * 3 + i]);
  }
  int32_t rotations = 0;
  jacobiEigenvalues(a, 3, values, vectors, &rotations);
}

double clip(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace

double damageLaw(const DamageParameters& p, const double* elasticStrain, const double* stress, double D0) {
  double norm = 0.0;
  for (int32_t i = 0; i < 9; ++i) norm += elasticStrain[i] * elasticStrain[i];
  norm = std::sqrt(norm);
  double alpha = 1.0, tensile = 0.0, compressive = 0.0;
  // A strain norm below 1e-10 leaves both branch damages at zero, so only D0 can give damage.
  if (norm >= 1e-10) {
    // The compression factor from the negative principal stresses (a measure of the stress,
    // not of its frame).
    double sigma[3];
    principalOf(stress, sigma);
    double sum = 0.0, squares = 0.0;
    for (const double s : sigma) {
      if (s < 0.0) {
        sum += s;
        squares += s * s;
      }
    }
    // r is sqrt(sum s^2) / |sum s| over the negative principal stresses. It is 1 for a single such
    // stress and 1 / sqrt(3) for three equal ones.
    const double r = std::fabs(sum) > 1e-6 ? -std::sqrt(std::fabs(squares)) / sum : 1.0;
    double eps[3];
    principalOf(elasticStrain, eps);
    double positive = 0.0, all = 0.0;
    for (const double e : eps) {
      if (e > 0.0) positive += e * e;
      all += e * e;
    }
    const double equivalent = std::sqrt(positive) * r;
    if (equivalent > p.threshold) {
      alpha = clip(equivalent * equivalent / all);
      // Each branch is zero at the threshold and, for B > 0, tends to 1 as the strain grows. With
      // kappa0 = 1e-4, A = 0.5, B = 1000 and eps_eq = 2e-4 it gives 1 - 0.25 - 0.5 e^-0.1 = 0.298.
      tensile = clip(1.0 - (1.0 - p.tensileA) * p.threshold / equivalent -
                     p.tensileA * std::exp(-p.tensileB * (equivalent - p.threshold)));
      compressive = clip(1.0 - (1.0 - p.compressiveA) * p.threshold / equivalent -
                         p.compressiveA * std::exp(-p.compressiveB * (equivalent - p.threshold)));
    } else {
      alpha = 0.0;
    }
  }
  const double D = safePow(1.0 - alpha, p.exponent) * compressive + safePow(alpha, p.exponent) * tensile;
  return std::max(D, D0);
}

double evaluateDamageLaw(int32_t material, const double* elasticStrain, const double* stress, double D0) {
  const std::span<double> record = mdbRealView(kDbDamageParameters, material, 0);
  if (record.size() < kDamageValues) return D0;
  const DamageParameters p{record[0], record[1], record[2], record[3], record[4], record[5]};
  return damageLaw(p, elasticStrain, stress, D0);
}

}  // namespace vorbix
