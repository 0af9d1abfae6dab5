// Which steps end in one solution, so that the pass after it checks the residual without forming
// the stiffness: the rule over the features of a step, and the materials it counts as linear
// elastic.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "model/model_classes.h"
#include "solver/linear_step.h"

namespace vorbix::test {
namespace {

// Builds the baseline that the first case expects to end in one solution: a static, small-strain
// stage of continuum solids with linear elastic materials on the direct solver. Every other flag
// keeps its default-constructed value, and the passing baseline shows those defaults do not block
// one solution.
LinearStepFeatures linearStatic() {
  LinearStepFeatures f;
  f.staticStage = true;
  f.smallStrain = true;
  f.continuumOnly = true;
  f.solidElementsOnly = true;
  f.linearElasticMaterials = true;
  f.directSolver = true;
  return f;
}

// Each case changes exactly one feature of the baseline, or resets all of them, and only the
// untouched baseline expects one solution. So every feature the baseline sets is shown to be
// needed on its own, and each of contact, ties, rigid bodies, arc length, tripled solution,
// buckling stiffening and changing state is shown to rule one solution out by itself.
TEST(LinearStep, OnlyALinearStaticStepOfSolidsOnTheDirectSolverEndsInOneSolution) {
  struct Case {
    const char* name;
    std::function<void(LinearStepFeatures&)> change;
    bool oneSolution;
  };
  const Case cases[] = {
      {"linear elastic solids, static, direct solver", [](LinearStepFeatures&) {}, true},
      {"dynamic, eigen or frequency stage", [](LinearStepFeatures& f) { f.staticStage = false; }, false},
      {"large strain", [](LinearStepFeatures& f) { f.smallStrain = false; }, false},
      {"a thermal, flow or electric field", [](LinearStepFeatures& f) { f.continuumOnly = false; }, false},
      {"shells, beams or rods", [](LinearStepFeatures& f) { f.solidElementsOnly = false; }, false},
      {"a plastic, hyperelastic or creeping material", [](LinearStepFeatures& f) { f.linearElasticMaterials = false; },
       false},
      {"an iterative or multigrid solver", [](LinearStepFeatures& f) { f.directSolver = false; }, false},
      {"contact", [](LinearStepFeatures& f) { f.contact = true; }, false},
      {"ties or local frames", [](LinearStepFeatures& f) { f.ties = true; }, false},
      {"rigid bodies", [](LinearStepFeatures& f) { f.rigidBodies = true; }, false},
      {"arc length", [](LinearStepFeatures& f) { f.arcLength = true; }, false},
      {"tripled solution", [](LinearStepFeatures& f) { f.tripledSolution = true; }, false},
      {"buckling stiffened", [](LinearStepFeatures& f) { f.bucklingStiffened = true; }, false},
      {"failing elements or user routines", [](LinearStepFeatures& f) { f.changingState = true; }, false},
      {"nothing known", [](LinearStepFeatures& f) { f = LinearStepFeatures{}; }, false},
  };
  // A fresh baseline for each case keeps one case's change from leaking into the next. The case
  // name goes with the expectation, so a failure names the feature that broke it.
  for (const Case& c : cases) {
    LinearStepFeatures f = linearStatic();
    c.change(f);
    EXPECT_EQ(stepEndsInOneSolution(f), c.oneSolution) << c.name;
  }
}

// Every case adds to a material that already holds Young's modulus and Poisson ratio. Density,
// damping, thickness, colour and anisotropic elasticity leave it linear elastic. A nonlinear flag,
// von Mises yield, Mooney-Rivlin, creep, damage, a user law, thermal expansion or a rigid body
// each rule it out on its own.
TEST(LinearStep, AMaterialIsLinearElasticOnlyWithElasticConstantsDensityDampingAndColour) {
  struct Case {
    const char* name;
    std::function<void(cmaterial&)> add;
    bool linear;
  };
  const Case cases[] = {
      {"modulus and Poisson ratio", [](cmaterial&) {}, true},
      {"with density, damping, thickness and colour",
       [](cmaterial& m) {
         m.prop_mass_density.reset(std::make_unique<cprop_mass_density>());
         m.prop_mass_damping.reset(std::make_unique<cprop_mass_damping>());
         m.prop_stiffness_damping.reset(std::make_unique<cprop_stiffness_damping>());
         m.prop_thickness.reset(std::make_unique<cprop_thickness>());
         m.RGBcolor.reset(std::make_unique<cRGBcolor>());
       },
       true},
      {"anisotropic elastic", [](cmaterial& m) { m.mat_aniso_stress.reset(std::make_unique<cmat_aniso_stress>()); },
       true},
      {"declared nonlinear", [](cmaterial& m) { m.nonlinear = 1; }, false},
      {"von Mises yield",
       [](cmaterial& m) { m.prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>()); }, false},
      {"Mooney-Rivlin", [](cmaterial& m) { m.prop_mooney_rivlin.reset(std::make_unique<cprop_mooney_rivlin>()); },
       false},
      {"creep", [](cmaterial& m) { m.mat_creep.reset(std::make_unique<cmat_creep>()); }, false},
      {"damage", [](cmaterial& m) { m.mat_damage.reset(std::make_unique<cmat_damage>()); }, false},
      {"user law", [](cmaterial& m) { m.prop_user_matlaw.reset(std::make_unique<cprop_user_matlaw>()); }, false},
      {"thermal expansion",
       [](cmaterial& m) { m.prop_thermal_expansion.reset(std::make_unique<cprop_thermal_expansion>()); }, false},
      {"rigid body", [](cmaterial& m) { m.prop_rigidbody.reset(std::make_unique<cprop_rigidbody>()); }, false},
  };
  for (const Case& c : cases) {
    // A new material per case, so the only difference from the two-constant base is what the case
    // adds.
    cmaterial material;
    material.prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
    material.prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
    c.add(material);
    EXPECT_EQ(materialIsLinearElastic(material), c.linear) << c.name;
  }
}

// With its temperatures held, a material's conduction and expansion are constants of the motion;
// anything beyond elasticity still rules it out.
TEST(LinearStep, WithTheTemperaturesHeldAMaterialMayConductAndExpand) {
  cmaterial material;
  material.prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
  material.prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
  material.prop_thermal_conductivity.reset(std::make_unique<cprop_thermal_conductivity>());
  material.prop_thermal_expansion.reset(std::make_unique<cprop_thermal_expansion>());
  material.prop_thermal_expansion_ref.reset(std::make_unique<cprop_thermal_expansion_ref>());
  // With the one-argument call, thermal expansion alone rules the material out, as it does in the
  // table above.
  EXPECT_FALSE(materialIsLinearElastic(material));
  // Passing true as the second argument lets conductivity, expansion and the expansion reference
  // through.
  EXPECT_TRUE(materialIsLinearElastic(material, true));
  // Adding yield afterwards shows that the held-temperature allowance does not extend to
  // plasticity.
  material.prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>());
  EXPECT_FALSE(materialIsLinearElastic(material, true));
}

}  // namespace
}  // namespace vorbix::test
