// The damage law: its closed form under uniaxial strain, irreversibility, the compressive and
// hydrostatic cases, the exponent 0, the frame independence of the compression factor, and the
// damaged stress and stiffness of the material update with the parameters of database 287.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "continuum_fixture.h"
#include "core/store/mdb.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/damage.h"

namespace vorbix::test {
namespace {

const DamageParameters kParameters{1e-4, 0.8, 1.0e4, 1.2, 1.5e3, 1.0};

double tensileClosedForm(const DamageParameters& p, double eps) {
  return 1.0 - (1.0 - p.tensileA) * p.threshold / eps - p.tensileA * std::exp(-p.tensileB * (eps - p.threshold));
}

// Uniaxial strain eps in x: the only principal strain is tensile, so alpha_t = 1 and D is the
// tensile branch; below the threshold nothing happens.
TEST(DamageLaw, UniaxialTensionFollowsTheTensileBranch) {
  for (const double eps : {5e-5, 1e-4, 1.5e-4, 3e-4, 1e-3, 5e-3}) {
    SCOPED_TRACE(eps);
    const double strain[9] = {eps, 0, 0, 0, 0, 0, 0, 0, 0};
    const double stress[9] = {200.0 * eps, 0, 0, 0, 50.0 * eps, 0, 0, 0, 50.0 * eps};
    const double D = damageLaw(kParameters, strain, stress, 0.0);
    const double expected = eps > kParameters.threshold ? std::clamp(tensileClosedForm(kParameters, eps), 0.0, 1.0) : 0.0;
    EXPECT_NEAR(D, expected, 1e-12);
  }
  // A later, smaller strain keeps the damage reached.
  const double strain[9] = {5e-5, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(damageLaw(kParameters, strain, strain, 0.4), 0.4);
}

// All principal strains negative: no tensile strain, so no damage beyond D0.
TEST(DamageLaw, HydrostaticCompressionKeepsTheOldDamage) {
  const double strain[9] = {-1e-3, 0, 0, 0, -1e-3, 0, 0, 0, -1e-3};
  const double stress[9] = {-300, 0, 0, 0, -300, 0, 0, 0, -300};
  EXPECT_EQ(damageLaw(kParameters, strain, stress, 0.0), 0.0);
  EXPECT_EQ(damageLaw(kParameters, strain, stress, 0.25), 0.25);
  const double zero[9] = {};
  EXPECT_EQ(damageLaw(kParameters, zero, zero, 0.1), 0.1);
}

// b = 0: both branches count in full, D = Dc + Dt (each clipped).
TEST(DamageLaw, ExponentZeroAddsBothBranches) {
  DamageParameters p = kParameters;
  p.exponent = 0.0;
  const double eps = 3e-4;
  const double strain[9] = {eps, 0, 0, 0, 0, 0, 0, 0, 0};
  const double stress[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  const double Dt = tensileClosedForm(p, eps);
  const double Dc = 1.0 - (1.0 - p.compressiveA) * p.threshold / eps - p.compressiveA * std::exp(-p.compressiveB * (eps - p.threshold));
  EXPECT_NEAR(damageLaw(p, strain, stress, 0.0), std::clamp(Dc, 0.0, 1.0) + std::clamp(Dt, 0.0, 1.0), 1e-12);
}

// A mixed state and the same state turned about z by 45 degrees give the same damage: the
// compression factor comes from the principal stresses.
TEST(DamageLaw, DamageDoesNotDependOnTheFrame) {
  const double strain[9] = {6e-4, 0, 0, 0, -2e-4, 0, 0, 0, 1e-4};
  const double stress[9] = {100, 0, 0, 0, -80, 0, 0, 0, -20};
  const double c = std::sqrt(0.5);
  // R diag R^T for R the rotation by 45 degrees about z.
  const auto turn = [c](const double* t, double* out) {
    const double a = t[0], b = t[4];
    out[0] = c * c * (a + b);
    out[1] = out[3] = c * c * (a - b);
    out[4] = c * c * (a + b);
    out[2] = out[5] = out[6] = out[7] = 0.0;
    out[8] = t[8];
  };
  double strain2[9], stress2[9];
  turn(strain, strain2);
  turn(stress, stress2);
  const double D1 = damageLaw(kParameters, strain, stress, 0.0);
  EXPECT_GT(D1, 0.0);
  EXPECT_NEAR(damageLaw(kParameters, strain2, stress2, 0.0), D1, 1e-12);
}

class DamagedPointTest : public ContinuumTest {};

// The material update scales the stress and the stiffness by 1 - D with the parameters of
// database 287 for the material, and leaves D at D0 without them.
TEST_F(DamagedPointTest, UpdateScalesStressAndStiffness) {
  extraGroups_ = {{kGroupDamage, 1}};
  setUpRun(3, Physics::Structural);
  const double E = 30000.0, nu = 0.2;
  elastic(E, nu);
  std::vector<double> values(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
  const double eps = 4e-4;
  MaterialPointState s;
  s.layout = &layout_;
  s.materialData = material_;
  s.oldValues = s.currentValues = values.data();
  s.formulation = -kKwLinear;
  s.totalStrainNew[0] = s.strainIncrement[0] = eps;
  updateContinuumMaterial(s);
  const double undamaged = E * (1 - nu) / ((1 + nu) * (1 - 2 * nu));
  EXPECT_EQ(s.damage, 0.0);
  EXPECT_NEAR(s.stressOut[0], undamaged * eps, 1e-9);

  double record[6] = {kParameters.threshold, kParameters.tensileA, kParameters.tensileB,
                      kParameters.compressiveA, kParameters.compressiveB, kParameters.exponent};
  int32_t six = 6;
  mdbAccessRecord(kDbDamageParameters, 0, nullptr, record, &six, 0, kAccessWrite);
  updateContinuumMaterial(s);
  const double D = tensileClosedForm(kParameters, eps);
  EXPECT_NEAR(s.damage, D, 1e-12);
  EXPECT_NEAR(s.stressOut[0], (1 - D) * undamaged * eps, 1e-9);
  EXPECT_NEAR(s.stressOut[4], (1 - D) * undamaged * nu / (1 - nu) * eps, 1e-9);
  EXPECT_NEAR(s.tangent[0], (1 - D) * undamaged, 1e-9);
  // Unloading keeps the damage of the last converged state.
  s.damageOld = D;
  s.totalStrainNew[0] = s.strainIncrement[0] = 0.5 * eps;
  updateContinuumMaterial(s);
  EXPECT_EQ(s.damage, D);
  EXPECT_NEAR(s.stressOut[0], (1 - D) * undamaged * 0.5 * eps, 1e-9);
}

}  // namespace
}  // namespace vorbix::test
