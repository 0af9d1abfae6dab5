/*
 * Checks that elementMeasure returns a rod's length, a triangle's area and a tetrahedron's volume
 * from node coordinates written into the store. For the six-node triangle only the three corner
 * nodes count. The fixture clears the store before each part and restores the run's dimension
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/numerics/element_measure.h"
#include "core/run_state.h"
#include "core/store/mdb.h"

namespace vorbix {
namespace {

class ElementMeasure : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    saved_ = runState().dimension;
  }
  // An empty store whose node database holds doubles, as the schema sets it up.
  static void reset() {
    mdbReset();
    mdbSetDatabaseType(1, 4);
  }
  void TearDown() override {
    runState().dimension = saved_;
    mdbReset();
  }
  static void node(int32_t n, double x, double y, double z, int32_t dimension) {
    const double xyz[3] = {x, y, z};
    // Fails the test unless the write reports 1.
    ASSERT_EQ(mdbWriteRealRecord(1, n, xyz, dimension), 1);
  }
  int32_t saved_ = 0;
};

TEST_F(ElementMeasure, LengthAreaAndVolumeFromTheCornerNodes) {
  runState().dimension = 1;
  node(1, 2.0, 0, 0, 1);
  node(2, -1.5, 0, 0, 1);
  const int32_t rod[2] = {1, 2};
  double measure = 0.0;
  elementMeasure(2, rod, 0, &measure);
  // |2 - (-1.5)| = 3.5.
  EXPECT_EQ(measure, 3.5);

  reset();
  runState().dimension = 2;
  // tri6 in row order 0 1 2 / 3 4 / 5: the corners are nodes 0, 2 and 5 of the list.
  node(10, 0, 0, 0, 2);
  // Nodes 11, 13 and 14 sit far off at (9, 9), so using any of them as a corner would change the
  // area. Corners (0,0), (4,0) and (0,3) give 4 * 3 / 2 = 6.
  node(11, 9, 9, 0, 2);
  node(12, 4, 0, 0, 2);
  node(13, 9, 9, 0, 2);
  node(14, 9, 9, 0, 2);
  node(15, 0, 3, 0, 2);
  const int32_t tri6[6] = {10, 11, 12, 13, 14, 15};
  elementMeasure(10, tri6, 0, &measure);
  EXPECT_DOUBLE_EQ(measure, 6.0);
  const int32_t tri3[3] = {10, 12, 15};
  elementMeasure(9, tri3, 0, &measure);
  EXPECT_DOUBLE_EQ(measure, 6.0);

  reset();
  runState().dimension = 3;
  node(1, 0, 0, 0, 3);
  node(2, 1, 0, 0, 3);
  node(3, 0, 1, 0, 3);
  node(4, 0, 0, 1, 3);
  const int32_t tetra4[4] = {1, 2, 3, 4};
  elementMeasure(12, tetra4, 0, &measure);
  // The unit right tetrahedron has volume 1/6.
  EXPECT_NEAR(measure, 1.0 / 6.0, 1e-15);
}

}  // namespace
}  // namespace vorbix
