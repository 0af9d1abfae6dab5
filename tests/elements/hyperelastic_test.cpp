// Hyperelastic laws: the energies, the stress from the energy against the closed-form 2 dW/dC
// under uniaxial and equibiaxial stretch up to a stretch of 2, the tangent against differences
// of the stress, the volumetric tensor, and the material update of a hyperelastic point.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "continuum_fixture.h"
#include "elements/continuum_material.h"
#include "elements/elastic_matrices.h"
#include "elements/hyperelastic.h"

namespace vorbix::test {
namespace {

// Principal stretches and the strain F - I of a pure stretch.
std::array<double, 9> stretchStrain(double a, double b, double c) { return {a - 1, 0, 0, 0, b - 1, 0, 0, 0, c - 1}; }

class HyperelasticTest : public ContinuumTest {
 protected:
  void SetUp() override {
    ContinuumTest::SetUp();
    setUpRun(3, Physics::Structural);
    values_.assign(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
  }
  void mooneyRivlin(double c10, double c01, double c20 = 0.0) {
    material_->prop_mooney_rivlin.reset(std::make_unique<cprop_mooney_rivlin>());
    material_->prop_mooney_rivlin->c10 = c10;
    material_->prop_mooney_rivlin->c01 = c01;
    material_->prop_mooney_rivlin->c20 = c20;
  }
  void blatzKo(double mu) {
    material_->prop_blatz_ko.reset(std::make_unique<cprop_blatz_ko>());
    material_->prop_blatz_ko->shear_modulus = mu;
  }
  void poisson(double nu) {
    material_->prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
    material_->prop_poisson_ratio->value = nu;
  }
  std::array<double, 9> stress(const std::array<double, 9>& strain, int32_t kind = 1) {
    std::array<double, 9> S{};
    hyperelasticStressFromEnergy(*material_, context_, values_.data(), strain.data(), kind, S.data());
    return S;
  }
  std::vector<double> values_;
  HyperelasticContext context_;
};

// Mooney-Rivlin, 2 dW/dC of W = c10 a + c01 b + c20 a^2 with a = I1 J^(-2/3) - 3,
// b = I2 J^(-4/3) - 3, for a diagonal C (principal values c).
std::array<double, 3> mooneyRivlinStress(const std::array<double, 3>& c, double c10, double c01, double c20) {
  const double I1 = c[0] + c[1] + c[2];
  const double I2 = c[0] * c[1] + c[1] * c[2] + c[0] * c[2];
  const double I3 = c[0] * c[1] * c[2];
  const double r = std::cbrt(I3);
  const double a = I1 / r - 3;
  std::array<double, 3> S{};
  for (int i = 0; i < 3; ++i) {
    const double da = (1 - I1 / (3 * c[i])) / r;
    const double db = (I1 - c[i] - 2 * I2 / (3 * c[i])) / (r * r);
    S[i] = 2 * ((c10 + 2 * c20 * a) * da + c01 * db);
  }
  return S;
}

// The energies at a given C.
TEST_F(HyperelasticTest, EnergiesOfTheBuiltInLaws) {
  const double C[9] = {1.44, 0.1, 0, 0.1, 0.81, 0.05, 0, 0.05, 1.1};
  double inv[3];
  inv[0] = C[0] + C[4] + C[8];
  inv[1] = C[0] * C[4] + C[4] * C[8] + C[0] * C[8] - C[1] * C[3] - C[5] * C[7] - C[2] * C[6];
  inv[2] = C[0] * (C[4] * C[8] - C[5] * C[7]) - C[1] * (C[3] * C[8] - C[5] * C[6]);
  mooneyRivlin(0.5, 0.2, 0.3);
  const double r = std::cbrt(inv[2]), a = inv[0] / r - 3, b = inv[1] / (r * r) - 3;
  EXPECT_NEAR(hyperelasticEnergy(*material_, 0, values_.data(), C), 0.5 * a + 0.2 * b + 0.3 * a * a, 1e-14);
  material_->prop_mooney_rivlin.reset();
  // Blatz-Ko with nu = 0.5 (beta = -1): (mu / 2) [(I1 - 3) - 2 (J - 1)], and 0 when negative.
  blatzKo(2.0);
  poisson(0.5);
  const double J = std::sqrt(inv[2]);
  EXPECT_NEAR(hyperelasticEnergy(*material_, 0, values_.data(), C), std::max(0.0, (inv[0] - 3) - 2 * (J - 1)), 1e-14);
  // Without a Poisson ratio: nu = 0.49.
  material_->prop_poisson_ratio.reset();
  const double beta = 2 * 0.49 / (1 - 0.98);
  EXPECT_NEAR(hyperelasticEnergy(*material_, 0, values_.data(), C), (inv[0] - 3) + (2 / beta) * (std::pow(J, -beta) - 1),
              1e-13);
}

// Uniaxial (lambda, lambda^-1/2, lambda^-1/2) and equibiaxial (lambda, lambda, lambda^-2) stretch
// up to lambda = 2: the stress from the differenced energy against the closed form, to a part in
// 5000 of the largest component (the central differences of the energy).
TEST_F(HyperelasticTest, StressFollowsTheClosedFormUpToAStretchOfTwo) {
  for (const double lambda : {1.1, 1.4, 1.7, 2.0}) {
    for (const bool biaxial : {false, true}) {
      SCOPED_TRACE(::testing::Message() << lambda << (biaxial ? " equibiaxial" : " uniaxial"));
      const std::array<double, 3> stretch =
          biaxial ? std::array<double, 3>{lambda, lambda, 1 / (lambda * lambda)}
                  : std::array<double, 3>{lambda, 1 / std::sqrt(lambda), 1 / std::sqrt(lambda)};
      const std::array<double, 3> c = {stretch[0] * stretch[0], stretch[1] * stretch[1], stretch[2] * stretch[2]};
      const auto strain = stretchStrain(stretch[0], stretch[1], stretch[2]);
      material_->prop_blatz_ko.reset();
      mooneyRivlin(0.4, 0.1, 0.05);
      const auto S = stress(strain);
      const auto expected = mooneyRivlinStress(c, 0.4, 0.1, 0.05);
      const double scale = std::max({std::fabs(expected[0]), std::fabs(expected[1]), std::fabs(expected[2])});
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(S[i * 4], expected[i], 2e-4 * scale) << i;
      EXPECT_NEAR(S[1], 0.0, 1e-12);
      // Blatz-Ko: S = mu (I - J^-beta C^-1), here with J = 1.
      material_->prop_mooney_rivlin.reset();
      blatzKo(1.5);
      poisson(0.3);
      const auto B = stress(strain);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(B[i * 4], 1.5 * (1 - 1 / c[i]), 2e-4 * 1.5 / c[2]) << i;
    }
  }
  // Blatz-Ko off J = 1: S = mu (I - J^-beta C^-1), beta = 2 nu / (1 - 2 nu).
  const auto strain = stretchStrain(1.3, 0.9, 1.2);
  const double J = 1.3 * 0.9 * 1.2, beta = 0.6 / 0.4;
  const auto B = stress(strain);
  const double c[3] = {1.69, 0.81, 1.44};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(B[i * 4], 1.5 * (1 - std::pow(J, -beta) / c[i]), 1e-3 * 1.5) << i;
}

// The tangent against central differences of the stress, each strain entry moved alone as the
// tangent defines it. Both mirrors of an entry are written by the later of its two pairs (in the
// order xx, xy, xz, yy, yz, zz), so T(a, b) = T(b, a) is the derivative of the earlier pair's
// stress by the later pair's strain. The diagonal is never negative, and the entries of
// lower-triangle pairs are left as they were.
TEST_F(HyperelasticTest, TangentIsTheDerivativeOfTheStress) {
  mooneyRivlin(0.4, 0.1, 0.05);
  const std::array<double, 9> strain = {0.3, 0.05, -0.02, 0.05, -0.1, 0.04, -0.02, 0.04, 0.15};
  std::vector<double> T(81, -7.0);
  hyperelasticTangent(*material_, context_, values_.data(), strain.data(), 1, T.data());
  const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  const double h = 1e-4;
  std::array<std::array<double, 9>, 6> derivative{};  // d S / d strain of pair b, per b
  double largest = 0.0;
  for (int b = 0; b < 6; ++b) {
    auto plus = strain, minus = strain;
    plus[pairs[b][0] * 3 + pairs[b][1]] += h;
    minus[pairs[b][0] * 3 + pairs[b][1]] -= h;
    const auto Sp = stress(plus), Sm = stress(minus);
    for (int i = 0; i < 9; ++i) {
      derivative[b][i] = (Sp[i] - Sm[i]) / (2 * h);
      largest = std::max(largest, std::fabs(derivative[b][i]));
    }
  }
  for (int p = 0; p < 6; ++p) {
    for (int q = 0; q < 6; ++q) {
      const int early = std::min(p, q), late = std::max(p, q);
      const double expected = derivative[late][pairs[early][0] * 3 + pairs[early][1]];
      const double got = T[tangentIndex(pairs[p][0], pairs[p][1], pairs[q][0], pairs[q][1])];
      EXPECT_NEAR(got, p == q ? std::max(expected, 0.0) : expected, 2e-3 * largest) << p << " " << q;
    }
    EXPECT_GE(T[tangentIndex(pairs[p][0], pairs[p][1], pairs[p][0], pairs[p][1])], 0.0);
  }
  EXPECT_EQ(T[tangentIndex(1, 0, 0, 0)], -7.0);
  EXPECT_EQ(T[tangentIndex(0, 0, 2, 1)], -7.0);
}

// No strain: a zero stress up to the differencing error and an exactly zero volumetric tensor.
// Off J = 1 the volumetric tensor is the isotropic law of Ev |ln J / J|.
TEST_F(HyperelasticTest, VolumetricTensorScalesWithTheVolumeChange) {
  mooneyRivlin(0.4, 0.1);
  poisson(0.45);
  const std::array<double, 9> zero{};
  for (double v : stress(zero)) EXPECT_NEAR(v, 0.0, 1e-3);
  std::vector<double> Cv(81, 0.0);
  hyperelasticBulkStress(*material_, context_, values_.data(), zero.data(), Cv.data(), false, 1);
  for (double v : Cv) EXPECT_EQ(v, 0.0);
  const auto strain = stretchStrain(1.2, 1.1, 0.95);
  hyperelasticBulkStress(*material_, context_, values_.data(), strain.data(), Cv.data(), false, 1);
  const double J = 1.2 * 1.1 * 0.95, nu = 0.45;
  const double Ev = 4 * 0.5 * (1 + nu) * std::fabs(std::log(J) / J);
  const double d = (1 - nu) * Ev / ((1 - 2 * nu) * (1 + nu));
  EXPECT_NEAR(Cv[tangentIndex(0, 0, 0, 0)], d, 1e-12 * d);
  EXPECT_NEAR(Cv[tangentIndex(0, 0, 1, 1)], d * nu / (1 - nu), 1e-12 * d);
  EXPECT_NEAR(Cv[tangentIndex(0, 1, 0, 1)], Ev / (2 * (1 + nu)), 1e-12 * d);
  EXPECT_NEAR(Cv[tangentIndex(0, 1, 1, 0)], Ev / (2 * (1 + nu)), 1e-12 * d);
  // Plane stress condenses it: nothing left in the zz row.
  std::vector<double> plane(81, 0.0);
  hyperelasticBulkStress(*material_, context_, values_.data(), strain.data(), plane.data(), true, 1);
  EXPECT_EQ(plane[tangentIndex(2, 2, 0, 0)], 0.0);
  EXPECT_NEAR(plane[tangentIndex(0, 0, 0, 0)], Ev / (1 - nu * nu), 1e-12 * d);
}

// The material update of a hyperelastic point in the total form: the stress of the energy plus
// the volumetric tensor on the elastic strain, and the sum of both tangents.
TEST_F(HyperelasticTest, MaterialUpdateAddsTheEnergyStressToTheVolumetricLaw) {
  mooneyRivlin(0.4, 0.1);
  poisson(0.45);
  const auto strain = stretchStrain(1.3, 0.95, 0.9);
  MaterialPointState s;
  s.layout = &layout_;
  s.materialData = material_;
  s.oldValues = s.currentValues = values_.data();
  s.formulation = -kKwTotalLagrangian;
  s.hyperelasticKind = 1;
  std::copy(strain.begin(), strain.end(), s.totalStrainNew);
  std::copy(strain.begin(), strain.end(), s.strainIncrement);
  updateContinuumMaterial(s);
  const auto S = stress(strain);
  std::vector<double> Cv(81, 0.0);
  hyperelasticBulkStress(*material_, context_, values_.data(), strain.data(), Cv.data(), false, 1);
  std::vector<double> T(81, 0.0);
  hyperelasticTangent(*material_, context_, values_.data(), strain.data(), 1, T.data());
  for (int i = 0; i < 9; ++i) {
    double volumetric = 0.0;
    for (int k = 0; k < 9; ++k) volumetric += Cv[static_cast<std::size_t>(i * 9 + k)] * strain[static_cast<std::size_t>(k)];
    EXPECT_NEAR(s.stressOut[i], S[static_cast<std::size_t>(i)] + volumetric, 1e-12) << i;
  }
  EXPECT_NEAR(s.tangent[0], T[0] + Cv[0], 1e-12);
  EXPECT_NEAR(s.tangent[symmetricIndex(0, 0) * 6 + symmetricIndex(1, 1)], T[tangentIndex(0, 0, 1, 1)] + Cv[tangentIndex(0, 0, 1, 1)],
              1e-12);
}

}  // namespace
}  // namespace vorbix::test
