// A pass that stores no stiffness (the checking pass of a linear step) forms no more of a point's
// stiffness than its diagonal: the residual and diagonal sums it leaves and the element states it
// writes (stresses, strains) are bit for bit those of the same pass forming and storing the
// stiffness, for each element kind, law and vector width of the continuum kernel, on the
// equation-order path and on the variable-order one (that of dynamic stages), and it stores no
// matrix.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "continuum_fixture.h"
#include "core/parallel/thread_pool.h"
#include "elements/pass/element_procedure.h"
#include "elements/simd/instruction_set.h"

namespace vorbix::test {
namespace {

enum class Mesh { Hexa8, Hexa8Gauss, Tetra4, Quad4 };

// Elastic: nu 0.3, the diagonal alone. Plastic: points past yield, a tangent that couples normal
// and shear components. InitialStress: the state's initial stress and strain of a first pass.
// Damped and TotalLagrangian: the forms that still take the whole point matrix (stiffness damping,
// a Biot point's initial stress), whose loads must not change either.
enum class Law { Elastic, Plastic, InitialStress, Damped, TotalLagrangian };

struct UnreadCase {
  const char* label;
  Mesh mesh;
  Law law;
  int32_t threads;
  InstructionSet ceiling = InstructionSet::Avx512f;
  StiffnessOrder order = StiffnessOrder::EquationWhereItApplies;
};

void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.label; }

class UnreadStiffnessTest : public ContinuumTest, public ::testing::WithParamInterface<UnreadCase> {
 protected:
  void TearDown() override {
    setInstructionSetCeiling(InstructionSet::Avx512f);
    ContinuumTest::TearDown();
  }

  PassRecords run(const UnreadCase& c, bool storeStiffness) {
    setInstructionSetCeiling(c.ceiling);
    elements_ = 0;  // the fixture object lives on between the two runs
    const int32_t d = c.mesh == Mesh::Quad4 ? 2 : 3;
    setUpRun(d, Physics::Structural, 0.5);
    elastic(500.0, 0.3);
    if (c.mesh == Mesh::Hexa8Gauss) material_->integrationKeyword = kKwIntgauss;
    switch (c.law) {
      case Law::Elastic: break;
      case Law::Plastic:
        material_->prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>());
        material_->prop_vonmises_yield->value = 0.5;
        material_->prop_isotropic_hardening.reset(std::make_unique<cprop_isotropic_hardening>());
        material_->prop_isotropic_hardening->value = 50.0;
        break;
      case Law::InitialStress: {
        auto init = std::make_unique<cprop_user_initdata>();
        init->sig_xx = 3.0;
        init->sig_xy = -1.25;
        init->sig_yy = 0.5;
        init->sig_zz = -2.0;
        init->eps_xx = 1e-3;
        init->eps_yz = -4e-4;
        material_->prop_user_initdata.reset(std::move(init));
        break;
      }
      case Law::Damped:
        material_->prop_stiffness_damping.reset(std::make_unique<cprop_stiffness_damping>());
        material_->prop_stiffness_damping->value = 0.03;
        break;
      case Law::TotalLagrangian: analysisLayout().geometryFormulation = kKwTotalLagrangian; break;
    }
    analysisLayout().stiffnessMatrixFlag = storeStiffness ? 1 : 0;
    runState().workerThreadSetting = c.threads;
    const auto wobble = [](std::array<double, 3> x, int32_t i, int32_t j, int32_t k) {
      return std::array<double, 3>{x[0] + 0.12 * std::sin(j + 2.0 * k), x[1] + 0.09 * std::cos(i + k),
                                   x[2] + 0.06 * std::sin(1.0 * i * j)};
    };
    if (c.mesh == Mesh::Quad4) {
      distortedQuadPatch(4, 3);
    } else {
      hexaBox(4, 3, 2, 4.0, 3.0, 2.0, wobble);
      if (c.mesh == Mesh::Tetra4) splitIntoTetrahedra();
    }
    const double scale = c.law == Law::Plastic ? 0.2 : 1e-3;
    setNodal(kGroupVelocity, [&](int32_t node, int32_t k) { return scale * std::sin(node + 3.0 * k); }, d);
    setNodal(kGroupDisplacement, [&](int32_t node, int32_t k) { return 5e-4 * std::cos(2.0 * node + k); }, d);
    runPass(c.order);
    releaseThreadPool();
    return passRecords(false);
  }
};

TEST_P(UnreadStiffnessTest, LeavesTheLoadsDiagonalAndStatesOfTheStoringPass) {
  const UnreadCase& c = GetParam();
  const PassRecords stored = run(c, true);
  TearDown();
  SetUp();
  const PassRecords unread = run(c, false);
  ASSERT_EQ(stored.states.size(), unread.states.size());
  ASSERT_FALSE(stored.states.empty());
  for (std::size_t e = 0; e < stored.states.size(); ++e) {
    ASSERT_FALSE(stored.values[e].empty()) << c.label << " element " << e;
    EXPECT_TRUE(unread.values[e].empty()) << c.label << " element " << e << ": a matrix was stored";
    ASSERT_FALSE(stored.states[e].empty()) << e;
    EXPECT_TRUE(sameBits(stored.states[e], unread.states[e])) << c.label << " element " << e;
  }
  // Node by node the diagonal, then the residual: the same bits (the sums go in element order on
  // any number of threads), and not all zero.
  ASSERT_EQ(stored.nodalSums.size(), unread.nodalSums.size());
  double largest[2] = {0.0, 0.0};
  for (std::size_t i = 0; i < stored.nodalSums.size(); ++i) {
    EXPECT_TRUE(sameBits(stored.nodalSums[i], unread.nodalSums[i]))
        << c.label << (i % 2 == 0 ? " diagonal" : " residual") << " of node " << i / 2;
    for (const double v : stored.nodalSums[i]) largest[i % 2] = std::max(largest[i % 2], std::fabs(v));
  }
  EXPECT_GT(largest[0], 0.0);
  EXPECT_GT(largest[1], 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadStiffnessTest,
    ::testing::Values(UnreadCase{"hexa8", Mesh::Hexa8, Law::Elastic, 1},
                      UnreadCase{"hexa8 on 4 threads", Mesh::Hexa8, Law::Elastic, 4},
                      UnreadCase{"hexa8 two columns at a time", Mesh::Hexa8, Law::Elastic, 1, InstructionSet::Sse2},
                      UnreadCase{"hexa8 four columns at a time", Mesh::Hexa8, Law::Elastic, 1, InstructionSet::Avx},
                      UnreadCase{"hexa8 Gauss rule", Mesh::Hexa8Gauss, Law::Elastic, 1},
                      UnreadCase{"hexa8 plastic", Mesh::Hexa8, Law::Plastic, 2},
                      UnreadCase{"hexa8 plastic four columns at a time", Mesh::Hexa8, Law::Plastic, 1,
                                 InstructionSet::Avx},
                      UnreadCase{"hexa8 initial stress", Mesh::Hexa8, Law::InitialStress, 1},
                      UnreadCase{"hexa8 damped", Mesh::Hexa8, Law::Damped, 1},
                      UnreadCase{"hexa8 total Lagrangian", Mesh::Hexa8, Law::TotalLagrangian, 1},
                      UnreadCase{"tetra4", Mesh::Tetra4, Law::Elastic, 1},
                      UnreadCase{"tetra4 two columns at a time", Mesh::Tetra4, Law::Elastic, 1, InstructionSet::Sse2},
                      UnreadCase{"tetra4 plastic", Mesh::Tetra4, Law::Plastic, 1},
                      UnreadCase{"quad4", Mesh::Quad4, Law::Elastic, 2},
                      UnreadCase{"quad4 initial stress", Mesh::Quad4, Law::InitialStress, 1},
                      UnreadCase{"hexa8 in variable order", Mesh::Hexa8, Law::Elastic, 1, InstructionSet::Avx512f,
                                 StiffnessOrder::Variable},
                      UnreadCase{"hexa8 in variable order on 4 threads", Mesh::Hexa8, Law::Elastic, 4,
                                 InstructionSet::Avx512f, StiffnessOrder::Variable},
                      UnreadCase{"hexa8 plastic in variable order", Mesh::Hexa8, Law::Plastic, 1,
                                 InstructionSet::Avx, StiffnessOrder::Variable},
                      UnreadCase{"hexa8 damped in variable order", Mesh::Hexa8, Law::Damped, 1,
                                 InstructionSet::Avx512f, StiffnessOrder::Variable},
                      UnreadCase{"tetra4 in variable order two columns at a time", Mesh::Tetra4, Law::Elastic, 1,
                                 InstructionSet::Sse2, StiffnessOrder::Variable},
                      UnreadCase{"quad4 initial stress in variable order", Mesh::Quad4, Law::InitialStress, 2,
                                 InstructionSet::Avx512f, StiffnessOrder::Variable}),
    [](const ::testing::TestParamInfo<UnreadCase>& param) {
      std::string name = param.param.label;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace vorbix::test
