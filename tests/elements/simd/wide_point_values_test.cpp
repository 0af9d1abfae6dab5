// The element pass on every instruction set the processor has (its point values and gradients
// four values side by side with AVX, its node blocks and packing as wide as the set allows) gives
// the same stored matrices, element states and nodal sums, bit for bit, as on the plain reference
// forms, for the element kinds and nodal layouts that take the vector kernels.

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

namespace vorbix::test {
namespace {

enum class Mesh { Hexa8, Tetra4, Quad4 };

struct WideCase {
  const char* label;
  Mesh mesh;
  Physics physics;
  bool plastic = false;
  bool extendedValues = false;  // every reference gradient, for the nodal recovery
  bool residualGroup = false;   // an even number of values per node
  int32_t threads = 1;
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.label; }

class WidePointValuesTest : public ContinuumTest, public ::testing::WithParamInterface<WideCase> {
 protected:
  void TearDown() override {
    setInstructionSetCeiling(InstructionSet::Avx512f);
    ContinuumTest::TearDown();
  }

  PassRecords run(const WideCase& c, InstructionSet set) {
    setInstructionSetCeiling(set);
    elements_ = 0;
    const int32_t d = c.mesh == Mesh::Quad4 ? 2 : 3;
    setUpRun(d, c.physics, 0.5, c.residualGroup);
    runState().workerThreadSetting = c.threads;
    if (c.physics == Physics::Thermal) {
      material_->prop_thermal_conductivity.reset(std::make_unique<cprop_thermal_conductivity>());
      material_->prop_thermal_conductivity->value = 2.5;
    } else {
      elastic(500.0, 0.28);
    }
    if (c.plastic) {
      material_->prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>());
      material_->prop_vonmises_yield->value = 0.5;
      material_->prop_isotropic_hardening.reset(std::make_unique<cprop_isotropic_hardening>());
      material_->prop_isotropic_hardening->value = 50.0;
    }
    analysisLayout().extendedValuesSwitch = c.extendedValues ? 1 : 0;
    const auto wobble = [](std::array<double, 3> x, int32_t i, int32_t j, int32_t k) {
      return std::array<double, 3>{x[0] + 0.1 * std::sin(j + 2.0 * k), x[1] + 0.07 * std::cos(i + k),
                                   x[2] + 0.05 * std::sin(1.0 * i * j)};
    };
    if (c.mesh == Mesh::Quad4) {
      distortedQuadPatch(3, 2);
    } else {
      hexaBox(3, 2, 2, 3.0, 2.0, 2.0, wobble);
      if (c.mesh == Mesh::Tetra4) splitIntoTetrahedra();
    }
    // Every nodal value differs from node to node and between the two versions.
    const int32_t V = layout_.valuesPerNode;
    for (std::size_t i = 0; i < coordinates_.size(); ++i) {
      for (const int32_t version : {0, 1}) {
        double* record = mdbRealRecord(kDbNodeValues, static_cast<int32_t>(i), version);
        const double scale = c.plastic ? 0.2 : 1e-3;
        for (int32_t v = 0; v < V; ++v) record[v] = scale * std::sin(1.3 * i + 0.7 * v + 0.4 * version);
      }
    }
    runPass();
    releaseThreadPool();
    return passRecords(true);
  }
};

TEST_P(WidePointValuesTest, StoresTheReferenceResultsBitForBitOnEveryInstructionSet) {
  const WideCase& c = GetParam();
  const PassRecords before = run(c, InstructionSet::Reference);
  for (const InstructionSet set : processorInstructionSets()) {
    if (set == InstructionSet::Reference) continue;
    SCOPED_TRACE(instructionSetName(set));
    TearDown();
    SetUp();
    const PassRecords after = run(c, set);
    expectSameElementRecords(before, after, c.label);
    ASSERT_EQ(before.nodalSums.size(), after.nodalSums.size());
    for (std::size_t i = 0; i < before.nodalSums.size(); ++i) {
      EXPECT_TRUE(sameBits(before.nodalSums[i], after.nodalSums[i])) << c.label << " record " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WidePointValuesTest,
    ::testing::Values(WideCase{"hexa8", Mesh::Hexa8, Physics::Structural},
                      WideCase{"hexa8 with every reference gradient", Mesh::Hexa8, Physics::Structural, false, true},
                      WideCase{"hexa8 even values per node", Mesh::Hexa8, Physics::Structural, false, false, true},
                      WideCase{"hexa8 plastic on three threads", Mesh::Hexa8, Physics::Structural, true, false, false, 3},
                      WideCase{"tetra4", Mesh::Tetra4, Physics::Structural, false, true},
                      WideCase{"quad4", Mesh::Quad4, Physics::Structural},
                      WideCase{"hexa8 thermal", Mesh::Hexa8, Physics::Thermal}),
    [](const ::testing::TestParamInfo<WideCase>& param) {
      std::string name = param.param.label;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace vorbix::test
