// Hyperelastic laws: the energies (with the volumetric part K/2 ln^2 J), the second
// Piola-Kirchhoff stress against central differences of the energy, its material tangent against
// central differences of the stress, the Cauchy stress against the closed forms of uniaxial
// stretch, the spatial tangent against differences of the Kirchhoff stress along a stretch rate,
// the linear law at small strain, the material update of a hyperelastic point, and the stiffness
// of a hexa8 of the law against central differences of its internal force.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "continuum_fixture.h"
#include "core/store/fdb.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/materials/hyperelastic.h"
#include "elements/pass/element_procedure.h"

namespace vorbix::test {
namespace {

using Tensor = std::array<double, 9>;

Tensor product(const Tensor& a, const Tensor& b) {
  Tensor c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
  return c;
}

Tensor transpose(const Tensor& a) {
  Tensor t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i * 3 + j] = a[j * 3 + i];
  return t;
}

double determinant3(const Tensor& a) {
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) + a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// A general deformation gradient (stretch, shear and a rotation part, J about 1.1) and its
// symmetric stretch part as the strain F - I of the law.
constexpr Tensor kStrain = {0.3, 0.05, -0.02, 0.05, -0.1, 0.04, -0.02, 0.04, 0.15};

// The pairs of a symmetric tensor and the symmetric unit direction of each (1 on the diagonal,
// 1/2 on both mirrors).
constexpr int kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
Tensor unitDirection(int j, int k) {
  Tensor e{};
  e[j * 3 + k] += j == k ? 1.0 : 0.5;
  if (j != k) e[k * 3 + j] += 0.5;
  return e;
}

class HyperelasticTest : public ContinuumTest {
 protected:
  void SetUp() override {
    ContinuumTest::SetUp();
    setUpRun(3, Physics::Structural);
    material_->prop_young_modulus.reset();
    values_.assign(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
  }

 public:
  void mooneyRivlin(double c10, double c01, double c20 = 0.0, double c11 = 0.0, double c02 = 0.0, double c30 = 0.0,
                    double c21 = 0.0, double c12 = 0.0, double c03 = 0.0) {
    material_->prop_blatz_ko.reset();
    material_->prop_mooney_rivlin.reset(std::make_unique<cprop_mooney_rivlin>());
    cprop_mooney_rivlin& m = *material_->prop_mooney_rivlin;
    m.c10 = c10;
    m.c01 = c01;
    m.c20 = c20;
    m.c11 = c11;
    m.c02 = c02;
    m.c30 = c30;
    m.c21 = c21;
    m.c12 = c12;
    m.c03 = c03;
  }
  void blatzKo(double mu) {
    material_->prop_mooney_rivlin.reset();
    material_->prop_blatz_ko.reset(std::make_unique<cprop_blatz_ko>());
    material_->prop_blatz_ko->shear_modulus = mu;
  }
  void poisson(double nu) {
    material_->prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
    material_->prop_poisson_ratio->value = nu;
  }
  double bulk() { return hyperelasticBulkModulus(*material_, context_, values_.data(), 1); }
  double energy(const Tensor& C) { return hyperelasticEnergy(*material_, context_, values_.data(), C.data(), 1, bulk()); }
  Tensor secondStress(const Tensor& C, std::vector<double>* L = nullptr) {
    Tensor S{};
    hyperelasticSecondPiolaKirchhoff(*material_, context_, values_.data(), C.data(), 1, bulk(), S.data(),
                                     L ? L->data() : nullptr);
    return S;
  }
  // The Cauchy stress at F = I + strain and, when T is given, the spatial tangent.
  Tensor cauchy(const Tensor& strain, std::vector<double>* T = nullptr) {
    Tensor sigma{};
    std::vector<double> unused(81, 0.0);
    int32_t made = 0;
    hyperelasticStress(*material_, context_, values_.data(), strain.data(), sigma.data(), T ? T->data() : unused.data(),
                       T ? 1 : 0, &made, 1);
    EXPECT_EQ(made, 1);
    return sigma;
  }

 protected:
  std::vector<double> values_;
  HyperelasticContext context_;
};

// The laws the tests run over: every Mooney-Rivlin term and Blatz-Ko, each with Poisson's ratio.
struct LawCase {
  const char* name;
  std::array<double, 9> coefficients;  // c10 c01 c20 c11 c02 c30 c21 c12 c03; all 0: Blatz-Ko of mu 0.8
  double nu;
};
const LawCase kLaws[] = {
    {"Mooney-Rivlin", {0.4, 0.1, 0, 0, 0, 0, 0, 0, 0}, 0.45},
    {"neo-Hooke", {0.5, 0, 0, 0, 0, 0, 0, 0, 0}, 0.3},
    {"polynomial", {0.4, 0.1, 0.05, -0.02, 0.03, 0.01, 0.004, -0.003, 0.002}, 0.49},
    {"Blatz-Ko", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.3},
};

void applyLaw(HyperelasticTest& t, const LawCase& law);

// The energies at a given C: Mooney-Rivlin of the isochoric invariants with K/2 ln^2 J,
// K = 2 mu (1 + nu) / (3 (1 - 2 nu)) and mu = 2 (c10 + c01); Blatz-Ko alone (its volumetric part
// its own: K = 0).
TEST_F(HyperelasticTest, EnergiesOfTheBuiltInLaws) {
  const Tensor C = {1.44, 0.1, 0, 0.1, 0.81, 0.05, 0, 0.05, 1.1};
  const double I1 = C[0] + C[4] + C[8];
  const double I2 = C[0] * C[4] + C[4] * C[8] + C[0] * C[8] - C[1] * C[3] - C[5] * C[7] - C[2] * C[6];
  const double I3 = determinant3(C), J = std::sqrt(I3);
  mooneyRivlin(0.5, 0.2, 0.3);
  poisson(0.4);
  const double K = 2 * 1.4 * 1.4 / (3 * 0.2);
  EXPECT_NEAR(bulk(), K, 1e-12 * K);
  const double r = std::cbrt(I3), a = I1 / r - 3, b = I2 / (r * r) - 3;
  EXPECT_NEAR(energy(C), 0.5 * a + 0.2 * b + 0.3 * a * a + 0.5 * K * std::log(J) * std::log(J), 1e-13);
  // Without a Poisson ratio the volumetric part takes 0.48; at 0.5 and above 0.4999.
  material_->prop_poisson_ratio.reset();
  EXPECT_NEAR(bulk(), 2 * 1.4 * 1.48 / (3 * 0.04), 1e-10);
  poisson(0.5);
  EXPECT_NEAR(bulk(), 2 * 1.4 * 1.4999 / (3 * 0.0002), 1e-6);

  // Blatz-Ko with nu = 0.5 (beta = -1): (mu / 2) [(I1 - 3) - 2 (J - 1)]; with nu 0.3,
  // beta = 2 nu / (1 - 2 nu).
  blatzKo(2.0);
  EXPECT_EQ(bulk(), 0.0);
  EXPECT_NEAR(energy(C), (I1 - 3) - 2 * (J - 1), 1e-14);
  poisson(0.3);
  const double beta = 0.6 / 0.4;
  EXPECT_NEAR(energy(C), (I1 - 3) + (2 / beta) * (std::pow(J, -beta) - 1), 1e-13);
  // Without a Poisson ratio: nu = 0.49.
  material_->prop_poisson_ratio.reset();
  const double beta49 = 2 * 0.49 / (1 - 0.98);
  EXPECT_NEAR(energy(C), (I1 - 3) + (2 / beta49) * (std::pow(J, -beta49) - 1), 1e-13);
}

void applyLaw(HyperelasticTest& t, const LawCase& law) {
  const auto& c = law.coefficients;
  bool any = false;
  for (const double v : c) any = any || v != 0.0;
  if (any) {
    t.mooneyRivlin(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]);
  } else {
    t.blatzKo(0.8);
  }
  t.poisson(law.nu);
}

// S = 2 dW/dC against central differences of the energy, and L = 4 d2W/dC dC against central
// differences of S, each pair of C moved symmetrically, for every law at a general C with
// J != 1. L has both minor symmetries and the major one.
TEST_F(HyperelasticTest, StressAndTangentAreTheDerivativesOfTheEnergy) {
  Tensor F = kStrain;
  for (int i = 0; i < 3; ++i) F[i * 4] += 1.0;
  F[1] += 0.1;  // not symmetric: C is not the square of the strain's F
  const Tensor C = product(transpose(F), F);
  for (const LawCase& law : kLaws) {
    SCOPED_TRACE(law.name);
    applyLaw(*this, law);
    std::vector<double> L(81, 0.0);
    const Tensor S = secondStress(C, &L);
    const double h = 1e-5;
    double largest = 0.0, largestL = 0.0;
    for (const double v : S) largest = std::max(largest, std::fabs(v));
    for (const double v : L) largestL = std::max(largestL, std::fabs(v));
    for (const auto& pair : kPairs) {
      const int j = pair[0], k = pair[1];
      const Tensor e = unitDirection(j, k);
      Tensor plus = C, minus = C;
      for (int q = 0; q < 9; ++q) {
        plus[q] += h * e[q];
        minus[q] -= h * e[q];
      }
      // dW along the symmetric direction is dW/dC_jk: S_jk = 2 dW/dC_jk.
      EXPECT_NEAR(S[j * 3 + k], (energy(plus) - energy(minus)) / h, 1e-6 * largest) << j << k;
      EXPECT_EQ(S[j * 3 + k], S[k * 3 + j]);
      const Tensor Sp = secondStress(plus), Sm = secondStress(minus);
      for (int q = 0; q < 9; ++q) {
        const double expected = (Sp[q] - Sm[q]) / h;  // 2 dS_q / dC_jk
        EXPECT_NEAR(L[q * 9 + j * 3 + k], expected, 1e-6 * largestL) << q << " " << j << k;
        EXPECT_NEAR(L[q * 9 + k * 3 + j], expected, 1e-6 * largestL) << q << " " << k << j;
      }
    }
    for (int a = 0; a < 9; ++a)
      for (int b = 0; b < 9; ++b) EXPECT_NEAR(L[a * 9 + b], L[b * 9 + a], 1e-12 * largestL) << a << " " << b;
  }
}

// Uniaxial stretch lambda with the incompressible lateral stretch lambda^-1/2 up to lambda = 2:
// the Cauchy stress difference sigma_xx - sigma_yy against 2 (lambda^2 - 1/lambda)(c10 + c01/lambda)
// (J = 1, so the volumetric part adds nothing to it), and against F S F^T / J of the second stress.
// Blatz-Ko in the same stretch: sigma = mu (b - J^-beta I) / J.
TEST_F(HyperelasticTest, CauchyStressOfUniaxialStretch) {
  for (const double lambda : {1.1, 1.4, 1.7, 2.0}) {
    SCOPED_TRACE(lambda);
    const double lateral = 1 / std::sqrt(lambda);
    const Tensor strain = {lambda - 1, 0, 0, 0, lateral - 1, 0, 0, 0, lateral - 1};
    mooneyRivlin(0.4, 0.1);
    poisson(0.45);
    const Tensor sigma = cauchy(strain);
    const double closed = 2 * (lambda * lambda - 1 / lambda) * (0.4 + 0.1 / lambda);
    EXPECT_NEAR(sigma[0] - sigma[4], closed, 1e-12 * closed);
    EXPECT_NEAR(sigma[4], sigma[8], 1e-12 * closed);
    EXPECT_NEAR(sigma[1], 0.0, 1e-14);
    blatzKo(1.5);
    poisson(0.3);
    const Tensor foam = cauchy(strain);
    EXPECT_NEAR(foam[0], 1.5 * (lambda * lambda - 1), 1e-12);
    EXPECT_NEAR(foam[4], 1.5 * (1 / lambda - 1), 1e-12);
  }
  // Off J = 1 with shear: sigma = F S F^T / J.
  mooneyRivlin(0.4, 0.1, 0.05);
  poisson(0.45);
  Tensor F = kStrain;
  for (int i = 0; i < 3; ++i) F[i * 4] += 1.0;
  const Tensor S = secondStress(product(transpose(F), F));
  const Tensor expected = product(product(F, S), transpose(F));
  const Tensor sigma = cauchy(kStrain);
  const double J = determinant3(F);
  for (int q = 0; q < 9; ++q) EXPECT_NEAR(sigma[q], expected[q] / J, 1e-12) << q;
  // A pure volume change J: the pressure K ln J / J, finite stiffness at J = 1.
  const double s = 1.02, Jv = s * s * s;
  const Tensor dilation = {s - 1, 0, 0, 0, s - 1, 0, 0, 0, s - 1};
  const Tensor p = cauchy(dilation);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i * 4], bulk() * std::log(Jv) / Jv, 1e-12 * bulk()) << i;
  EXPECT_NEAR(p[1], 0.0, 1e-14);
}

// The spatial tangent c against the Kirchhoff stress tau = J sigma moved along a stretch rate D
// (F -> (I + t D) F): d tau / dt = J c : D + D tau + tau D, for every law, every direction D
// and a general F (the strain's, with shear).
TEST_F(HyperelasticTest, SpatialTangentIsTheRateOfTheKirchhoffStress) {
  Tensor F = kStrain;
  for (int i = 0; i < 3; ++i) F[i * 4] += 1.0;
  for (const LawCase& law : kLaws) {
    SCOPED_TRACE(law.name);
    applyLaw(*this, law);
    std::vector<double> T(81, 0.0);
    const Tensor sigma = cauchy(kStrain, &T);
    const double J = determinant3(F);
    Tensor tau{};
    for (int q = 0; q < 9; ++q) tau[q] = J * sigma[q];
    double largest = 0.0;
    for (const double v : T) largest = std::max(largest, std::fabs(v));
    const double h = 1e-6;
    for (const auto& pair : kPairs) {
      const Tensor D = unitDirection(pair[0], pair[1]);
      std::array<Tensor, 2> moved{};
      for (int side = 0; side < 2; ++side) {
        Tensor step = D;
        for (int q = 0; q < 9; ++q) step[q] *= side == 0 ? h : -h;
        for (int i = 0; i < 3; ++i) step[i * 4] += 1.0;
        const Tensor Fm = product(step, F);
        Tensor strain = Fm;
        for (int i = 0; i < 3; ++i) strain[i * 4] -= 1.0;
        const Tensor s = cauchy(strain);
        for (int q = 0; q < 9; ++q) moved[static_cast<std::size_t>(side)][q] = determinant3(Fm) * s[q];
      }
      const Tensor Dtau = product(D, tau), tauD = product(tau, D);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          double cD = 0.0;
          for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l) cD += T[tangentIndex(i, j, k, l)] * D[k * 3 + l];
          const double rate = (moved[0][i * 3 + j] - moved[1][i * 3 + j]) / (2 * h);
          EXPECT_NEAR(J * cD + Dtau[i * 3 + j] + tauD[i * 3 + j], rate, 1e-6 * largest)
              << i << j << " along " << pair[0] << pair[1];
        }
    }
    // Both minor symmetries and the major one.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
          for (int l = 0; l < 3; ++l) {
            const double v = T[tangentIndex(i, j, k, l)];
            EXPECT_NEAR(v, T[tangentIndex(j, i, k, l)], 1e-12 * largest);
            EXPECT_NEAR(v, T[tangentIndex(i, j, l, k)], 1e-12 * largest);
            EXPECT_NEAR(v, T[tangentIndex(k, l, i, j)], 1e-12 * largest);
          }
  }
}

// At no strain the stress is zero and the tangent is the linear law of the initial shear
// modulus mu = 2 (c10 + c01) and Poisson's ratio nu (Blatz-Ko: mu and its own nu), so a small
// uniaxial stress contracts with nu.
TEST_F(HyperelasticTest, SmallStrainTangentIsTheLinearLaw) {
  for (const LawCase& law : kLaws) {
    SCOPED_TRACE(law.name);
    applyLaw(*this, law);
    const double mu = law.coefficients[0] + law.coefficients[1] != 0.0
                          ? 2 * (law.coefficients[0] + law.coefficients[1])
                          : 0.8;
    const double nu = law.nu, lambda = 2 * mu * nu / (1 - 2 * nu);
    std::vector<double> T(81, 0.0);
    const Tensor sigma = cauchy(Tensor{}, &T);
    for (const double v : sigma) EXPECT_NEAR(v, 0.0, 1e-14);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
          for (int l = 0; l < 3; ++l) {
            const double linear =
                lambda * (i == j) * (k == l) + mu * ((i == k) * (j == l) + (i == l) * (j == k));
            EXPECT_NEAR(T[tangentIndex(i, j, k, l)], linear, 1e-10 * (lambda + 2 * mu)) << i << j << k << l;
          }
  }
}

// The material update of a hyperelastic point under the total Lagrangian formulation: the
// stress is the law's Cauchy stress at the elastic strain (whether or not the layout keeps the
// total strain), the point tangent the law's spatial tangent; nothing else adds to either.
TEST_F(HyperelasticTest, MaterialUpdateGivesTheLawsStressAndTangent) {
  mooneyRivlin(0.4, 0.1, 0.05);
  poisson(0.45);
  MaterialPointState s;
  s.layout = &layout_;
  s.materialData = material_;
  s.oldValues = s.currentValues = values_.data();
  s.formulation = -kKwTotalLagrangian;
  s.hyperelasticKind = 1;
  // A stress at the start of the step that the update must not add to.
  for (int q = 0; q < 9; ++q) s.stressIn[q] = 0.25;
  std::copy(kStrain.begin(), kStrain.end(), s.totalStrainNew);
  std::copy(kStrain.begin(), kStrain.end(), s.strainIncrement);
  updateContinuumMaterial(s);
  std::vector<double> T(81, 0.0);
  const Tensor sigma = cauchy(kStrain, &T);
  for (int q = 0; q < 9; ++q) EXPECT_NEAR(s.stressOut[q], sigma[q], 1e-12) << q;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      EXPECT_NEAR(s.tangent[r * 6 + c], T[tangentIndex(kPairs[r][0], kPairs[r][1], kPairs[c][0], kPairs[c][1])], 1e-12)
          << r << " " << c;
    }
}


// A plane-stress point (two-dimensional, the system's plane-stress option): the thickness strain
// is found so that sigma_zz vanishes, in a few passes, and the tangent is the law's spatial
// tangent at that strain with its thickness direction condensed.
TEST_F(HyperelasticTest, PlaneStressPointCondensesTheThicknessDirection) {
  setUpRun(2, Physics::Structural);
  material_->prop_young_modulus.reset();
  system().opt_planestress = 1;
  mooneyRivlin(0.4, 0.1);
  poisson(0.45);
  values_.assign(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
  MaterialPointState s;
  s.layout = &layout_;
  s.materialData = material_;
  s.oldValues = s.currentValues = values_.data();
  s.formulation = -kKwTotalLagrangian;
  s.hyperelasticKind = 1;
  const Tensor strain = {0.2, 0.05, 0, 0.05, -0.05, 0, 0, 0, 0};
  std::copy(strain.begin(), strain.end(), s.totalStrainNew);
  std::copy(strain.begin(), strain.end(), s.strainIncrement);
  updateContinuumMaterial(s);
  EXPECT_LE(s.stressPasses, 7);
  EXPECT_NEAR(s.stressOut[8], 0.0, 1e-9);
  EXPECT_LT(s.totalStrainNew[8], -0.01);  // the sheet thins
  Tensor final{};
  std::copy(s.totalStrainNew, s.totalStrainNew + 9, final.begin());
  std::vector<double> T(81, 0.0);
  const Tensor sigma = cauchy(final, &T);
  condensePlaneStressTensor(T.data());
  for (int q = 0; q < 9; ++q) EXPECT_NEAR(s.stressOut[q], sigma[q], 1e-9) << q;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      EXPECT_NEAR(s.tangent[r * 6 + c], T[tangentIndex(kPairs[r][0], kPairs[r][1], kPairs[c][0], kPairs[c][1])], 1e-9)
          << r << " " << c;
    }
  EXPECT_EQ(s.tangent[5 * 6 + 5], 0.0);
}

// A hexa8 (and a plane-strain quad4) of the law under the total Lagrangian formulation, deformed
// far from uniformly (stretch, shear, a rotation of 0.4 rad and a bending of its faces): its
// stiffness is the derivative of its internal force, checked column by column against central
// differences of the residual (the stiffness is dt times -dR/du). With the centre point of the
// default rule (the blended volume) and with the plain Gauss rule, for a compressible and a nearly
// incompressible Poisson's ratio; the matrix is symmetric, and the residual of the static stage
// holds no force of the nodes' velocities.
TEST_F(HyperelasticTest, ElementStiffnessIsTheDerivativeOfTheInternalForce) {
  const double dt = 0.5;
  struct Case {
    int32_t dimension;
    KeywordCode integration;
    double nu;
  };
  const Case cases[] = {{3, kKwDefault, 0.45}, {3, kKwDefault, 0.4999}, {3, kKwIntgauss, 0.45}, {2, kKwDefault, 0.49}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.dimension << "-D, " << (k.integration == kKwDefault ? "default" : "Gauss")
                                      << " rule, nu " << k.nu);
    const int d = k.dimension, count = d == 3 ? 8 : 4, size = d * count;
    setUpRun(d, Physics::Structural, dt);
    analysisLayout().geometryFormulation = kKwTotalLagrangian;
    material_->prop_young_modulus.reset();
    material_->integrationKeyword = k.integration;
    mooneyRivlin(0.4, 0.1);
    poisson(k.nu);
    std::vector<std::array<double, 3>> X = {{0, 0, 0},   {1.1, 0, 0.1}, {0, 0.9, 0}, {1.2, 1.0, -0.1},
                                            {0.1, 0, 1}, {1, 0.1, 1.1}, {0, 1, 0.9}, {1, 1.1, 1}};
    X.resize(static_cast<std::size_t>(count));
    if (d == 2) {
      for (auto& x : X) x[2] = 0.0;
    }
    nodes(X);
    if (d == 3) {
      element(0, kElementHexa8, {0, 1, 2, 3, 4, 5, 6, 7});
    } else {
      element(0, kElementQuad4, {0, 1, 2, 3});
    }
    // u = (R G - I) X plus a bending of the faces.
    const double angle = 0.4, c = std::cos(angle), sn = std::sin(angle);
    const double G[3][3] = {{1.3, 0.1, 0.05}, {-0.05, 0.85, 0.1}, {0.02, 0.0, 0.9}};
    std::vector<double> u(static_cast<std::size_t>(size), 0.0);
    for (int i = 0; i < count; ++i) {
      const auto& x = X[static_cast<std::size_t>(i)];
      double y[3];
      for (int a = 0; a < 3; ++a) y[a] = G[a][0] * x[0] + G[a][1] * x[1] + G[a][2] * x[2];
      y[d - 1] += 0.08 * x[0] * x[0] - 0.05 * x[1] * x[0];
      const double z[3] = {c * y[0] - sn * y[1], sn * y[0] + c * y[1], y[2]};
      for (int a = 0; a < d; ++a) u[static_cast<std::size_t>(d * i + a)] = z[a] - x[a];
    }
    ElementPassAccumulators acc;
    ElementWorker worker;
    const int32_t length = static_cast<int32_t>(elementStateLength(28, layout_.valuesPerNode));
    prepareSingleElementWorker(worker, acc, count, length);
    const int32_t U = layout_.variablesPerNode;
    const int32_t velocity = layout_.groupVariable(kGroupVelocity);
    // The residual of the velocity rows at the displacements v (velocities 0), on the
    // variable-order path, whose element matrix the worker keeps whole.
    const auto residual = [&](const std::vector<double>& v) {
      setNodal(kGroupDisplacement, [&](int32_t node, int32_t a) { return v[static_cast<std::size_t>(d * node + a)]; }, d,
               true);
      acc.residualSums.assign(static_cast<std::size_t>(count * U), 0.0);
      elementProcedure(0, 0, count - 1, worker, StiffnessOrder::Variable);
      std::vector<double> r(static_cast<std::size_t>(size));
      for (int i = 0; i < count; ++i)
        for (int a = 0; a < d; ++a) {
          r[static_cast<std::size_t>(d * i + a)] = acc.residualSums[static_cast<std::size_t>(i * U + velocity + a)];
        }
      return r;
    };
    residual(u);  // the first pass makes the element's record (its points' rotations start there)
    const std::vector<double> atRest = residual(u);
    // A static stage adds no force of the velocities: the same residual with the nodes moving.
    setNodal(kGroupVelocity, [&](int32_t node, int32_t a) { return 0.3 * (node + 1) - 0.2 * a; }, d, true);
    const std::vector<double> moving = residual(u);
    double force = 0.0;
    for (const double v : atRest) force = std::max(force, std::fabs(v));
    for (int r = 0; r < size; ++r) {
      EXPECT_NEAR(moving[static_cast<std::size_t>(r)], atRest[static_cast<std::size_t>(r)], 1e-12 * force) << r;
    }
    const int32_t order = count * U;
    std::vector<double> K(static_cast<std::size_t>(size * size));
    double largest = 0.0;
    for (int r = 0; r < size; ++r)
      for (int q = 0; q < size; ++q) {
        const double v = worker.stiffness[static_cast<std::size_t>((r / d * U + velocity + r % d) * order +
                                                                   q / d * U + velocity + q % d)];
        K[static_cast<std::size_t>(r * size + q)] = v;
        largest = std::max(largest, std::fabs(v));
      }
    const double h = 1e-6;
    for (int q = 0; q < size; ++q) {
      std::vector<double> plus = u, minus = u;
      plus[static_cast<std::size_t>(q)] += h;
      minus[static_cast<std::size_t>(q)] -= h;
      const std::vector<double> rp = residual(plus), rm = residual(minus);
      for (int r = 0; r < size; ++r) {
        const double difference = -dt * (rp[static_cast<std::size_t>(r)] - rm[static_cast<std::size_t>(r)]) / (2 * h);
        EXPECT_NEAR(K[static_cast<std::size_t>(r * size + q)], difference, 2e-5 * largest) << r << " " << q;
        EXPECT_NEAR(K[static_cast<std::size_t>(r * size + q)], K[static_cast<std::size_t>(q * size + r)], 1e-9 * largest);
      }
    }
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace vorbix::test
