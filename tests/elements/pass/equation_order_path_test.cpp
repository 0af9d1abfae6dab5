// The equation-order stiffness path of plain continuum elements gives the same stored matrices,
// the same nodal sums and the same element states, bit for bit, as the variable-order path it
// replaces, for each element kind it serves, on one and on several worker threads.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "continuum_fixture.h"
#include "core/parallel/thread_pool.h"
#include "elements/pass/element_procedure.h"
#include "elements/simd/instruction_set.h"
#include "elements/solid/solid_kernel.h"

namespace vorbix::test {
namespace {

enum class Mesh { Hexa8, Tetra4, Quad4 };

struct PathCase {
  const char* label;
  Mesh mesh;
  bool damping;  // stiffness damping: the kernel forms the whole point matrix
  bool plastic;  // von Mises with points strained past yield: a full tangent
  int32_t threads;
  bool twoColumns = false;  // the node blocks two columns at a time also where four would do
  bool fourColumns = false;  // four columns at a time also where eight would do
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }

class EquationOrderPathTest : public ContinuumTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  void TearDown() override {
    setInstructionSetCeiling(InstructionSet::Avx512f);
    ContinuumTest::TearDown();
  }

  PassRecords run(const PathCase& c, bool equationOrder) {
    setInstructionSetCeiling(c.twoColumns    ? InstructionSet::Sse2
                             : c.fourColumns ? InstructionSet::Avx
                                             : InstructionSet::Avx512f);
    elements_ = 0;  // the fixture object lives on between the two runs
    const int32_t d = c.mesh == Mesh::Quad4 ? 2 : 3;
    setUpRun(d, Physics::Structural, 0.5);
    elastic(500.0, 0.28);
    if (c.damping) {
      material_->prop_stiffness_damping.reset(std::make_unique<cprop_stiffness_damping>());
      material_->prop_stiffness_damping->value = 0.03;
    }
    if (c.plastic) {
      material_->prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>());
      material_->prop_vonmises_yield->value = 0.5;
      material_->prop_isotropic_hardening.reset(std::make_unique<cprop_isotropic_hardening>());
      material_->prop_isotropic_hardening->value = 50.0;
    }
    runState().workerThreadSetting = c.threads;
    const auto wobble = [](std::array<double, 3> x, int32_t i, int32_t j, int32_t k) {
      return std::array<double, 3>{x[0] + 0.1 * std::sin(j + 2.0 * k), x[1] + 0.07 * std::cos(i + k),
                                   x[2] + 0.05 * std::sin(1.0 * i * j)};
    };
    if (c.mesh == Mesh::Quad4) {
      distortedQuadPatch(4, 3);
    } else {
      hexaBox(4, 3, 3, 4.0, 3.0, 3.0, wobble);
      if (c.mesh == Mesh::Tetra4) splitIntoTetrahedra();
    }
    const double scale = c.plastic ? 0.2 : 1e-3;
    setNodal(kGroupVelocity, [&](int32_t node, int32_t k) { return scale * std::sin(node + 3.0 * k); }, d);
    setNodal(kGroupDisplacement, [&](int32_t node, int32_t k) { return 5e-4 * std::cos(2.0 * node + k); }, d);
    runPass(equationOrder ? StiffnessOrder::EquationWhereItApplies : StiffnessOrder::Variable);
    releaseThreadPool();
    return passRecords(false);
  }
};

TEST_P(EquationOrderPathTest, StoresTheVariableOrderResultsBitForBit) {
  const PathCase& c = GetParam();
  const PassRecords before = run(c, false);
  TearDown();
  SetUp();
  const PassRecords after = run(c, true);
  expectSameElementRecords(before, after, c.label);
  // The nodal sums of several workers are added slot by slot, in an order that follows the
  // hand-out of the elements: bit for bit on one thread, to rounding on several.
  ASSERT_EQ(before.nodalSums.size(), after.nodalSums.size());
  for (std::size_t i = 0; i < before.nodalSums.size(); ++i) {
    if (c.threads == 1) {
      EXPECT_TRUE(sameBits(before.nodalSums[i], after.nodalSums[i])) << c.label << " record " << i;
      continue;
    }
    ASSERT_EQ(before.nodalSums[i].size(), after.nodalSums[i].size());
    for (std::size_t k = 0; k < before.nodalSums[i].size(); ++k) {
      EXPECT_TRUE(near(after.nodalSums[i][k], before.nodalSums[i][k], 1e-12, 1e-12)) << c.label << " record " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EquationOrderPathTest,
                         ::testing::Values(PathCase{"hexa8", Mesh::Hexa8, false, false, 1},
                                           PathCase{"hexa8 on 8 threads", Mesh::Hexa8, false, false, 8},
                                           PathCase{"hexa8 damped", Mesh::Hexa8, true, false, 1},
                                           PathCase{"hexa8 plastic", Mesh::Hexa8, false, true, 4},
                                           PathCase{"hexa8 two columns at a time", Mesh::Hexa8, false, false, 1, true},
                                           PathCase{"hexa8 four columns at a time", Mesh::Hexa8, false, false, 1, false,
                                                    true},
                                           PathCase{"hexa8 plastic four columns at a time", Mesh::Hexa8, false, true, 2,
                                                    false, true},
                                           PathCase{"tetra4", Mesh::Tetra4, false, false, 1},
                                           PathCase{"tetra4 two columns at a time", Mesh::Tetra4, false, false, 1, true},
                                           PathCase{"quad4", Mesh::Quad4, false, false, 2}),
                         [](const ::testing::TestParamInfo<PathCase>& param) {
                           std::string name = param.param.label;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace vorbix::test
