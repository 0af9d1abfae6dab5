// The material laws of the user-subroutine library through the continuum material update, with
// the test library's laws: its von Mises yield surface gives the built-in von Mises point, its
// neo-Hookean energy the built-in Mooney-Rivlin law with c10 alone, its Norton rate the
// relaxation of the power law.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "continuum_fixture.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/creep.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/materials/hyperelastic.h"
#include "elements/materials/plasticity.h"
#include "libs/usrapp/test_law/usrapp_test_law.h"

namespace vorbix::test {
namespace {

class UserMaterialLawTest : public ContinuumTest {
 protected:
  void setUpPoint() {
    extraGroups_ = {{kGroupYield, 1}, {kGroupEquivalentPlasticStrain, 1}, {kGroupPlasticStrain, 6}};
    setUpRun(3, Physics::Structural);
    elastic(200000.0, 0.3);
    values_.assign(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
    analysisLayout().newtonIteration = 2;
    usrapp_test_reset(0, 0, 0);
  }
  MaterialPointState update(const double* strain) {
    MaterialPointState s;
    s.layout = &layout_;
    s.materialData = material_;
    s.oldValues = s.currentValues = values_.data();
    s.formulation = -kKwLinear;
    s.coordinates = origin_;
    s.normal = normal_;
    s.deformationGradient = s.oldDeformationGradient = s.rotation = identity_;
    s.userVariablesOld = userOld_;
    s.userVariablesCurrent = userCurrent_;
    for (int32_t i = 0; i < 9; ++i) s.totalStrainNew[i] = s.strainIncrement[i] = strain[i];
    updateContinuumMaterial(s);
    return s;
  }
  std::vector<double> values_;
  const double origin_[3] = {};
  const double normal_[3] = {0.0, 0.0, 1.0};
  const double identity_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double userOld_[4] = {};
  double userCurrent_[4] = {};
};

// A perfectly plastic point: the user surface with the yield stress as its parameter returns
// the stress, plastic strain and tangent of the built-in von Mises surface, and both modes of
// the user routine are used (selection and evaluation of the normal).
TEST_F(UserMaterialLawTest, UserYieldSurfaceGivesTheBuiltInVonMisesReturn) {
  setUpPoint();
  const double strain[9] = {4e-3, 1e-3, -5e-4, 1e-3, -2e-3, 3e-4, -5e-4, 3e-4, 1e-3};
  material_->prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>());
  material_->prop_vonmises_yield->value = 250.0;
  const MaterialPointState builtIn = update(strain);
  material_->prop_vonmises_yield.reset();
  material_->prop_user_plasticity.reset(std::make_unique<cprop_user_plasticity>());
  material_->prop_user_plasticity->r_item_value = {250.0};
  const MaterialPointState user = update(strain);
  const UsrappTestRecord* r = usrapp_test_record();
  EXPECT_GT(r->plasticityCalls, 18);
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_NEAR(user.stressOut[i], builtIn.stressOut[i], 1e-8 * 250.0) << i;
    EXPECT_NEAR(user.plasticStrainIncrement[i], builtIn.plasticStrainIncrement[i], 1e-12) << i;
  }
  EXPECT_NEAR(user.yieldValue, 0.0, 1e-9 * 250.0);
  // The built-in return has its tangent in closed form, the user one by differences.
  for (int32_t k = 0; k < 36; ++k) EXPECT_NEAR(user.tangent[k], builtIn.tangent[k], 1e-5 * 200000.0) << k;
  // Without parameters the library's surface never yields.
  material_->prop_user_plasticity->r_item_value.clear();
  const MaterialPointState none = update(strain);
  EXPECT_EQ(none.yieldValue, kNoYieldValue);
  for (double v : none.plasticStrainIncrement) EXPECT_EQ(v, 0.0);
}

// With a user material law the user yield surface is never called.
TEST_F(UserMaterialLawTest, UserMaterialLawTakesPrecedenceOverTheUserSurface) {
  setUpPoint();
  material_->prop_user_matlaw.reset(std::make_unique<cprop_user_matlaw>());
  material_->prop_user_matlaw->r_item_value = {1.0, 200000.0, 0.3};
  material_->prop_user_plasticity.reset(std::make_unique<cprop_user_plasticity>());
  material_->prop_user_plasticity->r_item_value = {250.0};
  const double strain[9] = {4e-3, 0, 0, 0, 0, 0, 0, 0, 0};
  update(strain);
  EXPECT_EQ(usrapp_test_record()->plasticityCalls, 0);
}

// The user energy with parameters (c10, K): the stress and the material tangent of the built-in
// Mooney-Rivlin law with the same c10 and the same volumetric energy K/2 ln^2 J (to the accuracy
// of the differences of the user energy), the parameter count as the routine's seventh argument,
// the bulk modulus K from the user bulk routine, and the Cauchy stress F S F^T / J. Without
// parameters the energy routine gets a null array and the bulk routine is not called: no stress.
TEST_F(UserMaterialLawTest, UserEnergyGivesTheMooneyRivlinStress) {
  setUpPoint();
  material_->prop_young_modulus.reset();
  const double strain[9] = {0.4, 0.05, 0, 0.05, -0.1, 0.02, 0, 0.02, -0.05};
  double F[9], C[9] = {};
  for (int32_t i = 0; i < 9; ++i) F[i] = strain[i] + (i % 4 == 0 ? 1.0 : 0.0);
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j)
      for (int32_t k = 0; k < 3; ++k) C[i * 3 + j] += F[k * 3 + i] * F[k * 3 + j];
  HyperelasticContext context;
  double builtIn[9], user[9];
  std::vector<double> builtInL(81, 0.0), userL(81, 0.0);
  material_->prop_mooney_rivlin.reset(std::make_unique<cprop_mooney_rivlin>());
  material_->prop_mooney_rivlin->c10 = 0.6;
  material_->prop_mooney_rivlin->c01 = 0.0;
  hyperelasticSecondPiolaKirchhoff(*material_, context, values_.data(), C, 1, 50.0, builtIn, builtInL.data());
  material_->prop_mooney_rivlin.reset();
  material_->prop_user_hyperelasticity.reset(std::make_unique<cprop_user_hyperelasticity>());
  material_->prop_user_hyperelasticity->r_item_value = {0.6, 50.0};
  const UsrappTestRecord* r = usrapp_test_record();
  EXPECT_EQ(hyperelasticBulkModulus(*material_, context, values_.data(), 2), 50.0);
  EXPECT_EQ(r->bulkCalls, 1);
  hyperelasticSecondPiolaKirchhoff(*material_, context, values_.data(), C, 2, 50.0, user, nullptr);
  EXPECT_EQ(r->hyperelasticCalls, 12);
  EXPECT_EQ(r->hyperelasticParameterCount, 2);
  for (int32_t i = 0; i < 9; ++i) EXPECT_NEAR(user[i], builtIn[i], 1e-7) << i;
  hyperelasticSecondPiolaKirchhoff(*material_, context, values_.data(), C, 2, 50.0, user, userL.data());
  for (int32_t i = 0; i < 81; ++i) EXPECT_NEAR(userL[i], builtInL[i], 1e-4) << i;

  // The Cauchy stress of the user law with its bulk modulus.
  double sigma[9];
  std::vector<double> T(81, 0.0);
  int32_t made = 0;
  hyperelasticStress(*material_, context, values_.data(), strain, sigma, T.data(), 0, &made, 2);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(r->bulkCalls, 2);
  const double J = std::sqrt(C[0] * (C[4] * C[8] - C[5] * C[7]) - C[1] * (C[3] * C[8] - C[5] * C[6]) +
                             C[2] * (C[3] * C[7] - C[4] * C[6]));
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) {
      double expected = 0.0;
      for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 3; ++b) expected += F[i * 3 + a] * builtIn[a * 3 + b] * F[j * 3 + b];
      EXPECT_NEAR(sigma[i * 3 + j], expected / J, 1e-7) << i << j;
    }

  material_->prop_user_hyperelasticity->r_item_value.clear();
  EXPECT_EQ(hyperelasticBulkModulus(*material_, context, values_.data(), 2), 0.0);
  EXPECT_EQ(r->bulkCalls, 2);
  hyperelasticStress(*material_, context, values_.data(), strain, sigma, T.data(), 0, &made, 2);
  EXPECT_EQ(r->hyperelasticParameterCount, 0);
  for (double v : sigma) EXPECT_EQ(v, 0.0);
}

// The user creep law (the library's Norton rate c1 seff^n, integrated explicitly) relaxes a held
// strain as the closed form sigma(t) = [sigma0^(1-n) + (n - 1) E c1 t]^(1/(1-n)) under uniaxial
// strain (E the constrained modulus), to the accuracy of its explicit sub-steps.
TEST_F(UserMaterialLawTest, UserCreepLawRelaxesAsNorton) {
  setUpPoint();
  material_->mat_creep.reset(std::make_unique<cmat_creep>());
  material_->mat_creep->max_substep = 400;
  material_->mat_creep->prop_user_viscoplasticity.reset(std::make_unique<cprop_user_viscoplasticity>());
  const double c1 = 1e-11, n = 3.0, E = 200000.0, nu = 0.3;
  material_->mat_creep->prop_user_viscoplasticity->r_item_value = {c1, n};
  const double values[2] = {c1, n};
  const double G = E / (2 * (1 + nu));
  CreepPoint p;
  p.material = material_;
  p.startValues = p.currentValues = values_.data();
  p.law = kCreepUserLaw;
  p.parameterCount = 2;
  p.parameters = values;
  p.totalStrainStart = p.totalStrainEnd = {1e-3, 0, 0, 0, 0, 0};
  p.stepIncrement = 1e-9;
  integrateCreepStrain(p);
  // Under uniaxial strain the deviatoric stress relaxes: the equivalent stress seff = sxx - syy
  // follows Norton with the modulus 3G.
  const double seff0 = p.stress[0] - p.stress[1];
  double time = 0.0;
  for (int32_t step = 0; step < 4; ++step) {
    p.totalStrainStart = p.totalStrainEnd;
    p.stepIncrement = 5.0;
    p.stepStartTime = time;
    integrateCreepStrain(p);
    time += 5.0;
    const double seff = p.stress[0] - p.stress[1];
    const double expected = std::pow(std::pow(seff0, 1 - n) + (n - 1) * 3 * G * c1 * time, 1 / (1 - n));
    EXPECT_NEAR(seff, expected, 0.02 * expected) << time;
  }
  EXPECT_GT(usrapp_test_record()->viscoplasticCalls, 10);
  EXPECT_LT(p.stress[0] - p.stress[1], 0.7 * seff0);
}

}  // namespace
}  // namespace vorbix::test
