// The face search tree of the contact pass answers a point query: a face holds a point when
// the point lies in the face's box.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "analysis_data/octree.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "continuum_fixture.h"

namespace vorbix::test {
namespace {

class ContactFaceTreeTest : public ContinuumTest {
 protected:
  // Geometry records of faces by their boxes; the centroid is the box's middle.
  void faces(const std::vector<std::array<double, 6>>& boxes) {
    mdbResetDatabase(kDbContactFaceGeometry, kFaceStiffness + 3);
    for (std::size_t f = 0; f < boxes.size(); ++f) {
      std::vector<double> record(kFaceStiffness + 3, 0.0);
      for (int32_t i = 0; i < 3; ++i) {
        record[static_cast<std::size_t>(kFaceLower + i)] = boxes[f][static_cast<std::size_t>(i)];
        record[static_cast<std::size_t>(kFaceUpper + i)] = boxes[f][static_cast<std::size_t>(3 + i)];
        record[static_cast<std::size_t>(kFaceCentroid + i)] =
            0.5 * (boxes[f][static_cast<std::size_t>(i)] + boxes[f][static_cast<std::size_t>(3 + i)]);
      }
      int32_t length = static_cast<int32_t>(record.size());
      mdbAccessRecord(kDbContactFaceGeometry, static_cast<int32_t>(f), nullptr, record.data(), &length, 0, kAccessWrite);
    }
  }
  // The face the tree's query finds for a point, -1 for none.
  static int32_t query(OctantBucketTree* tree, std::array<double, 3> point) {
    const void* found = octreeQuery(point.data(), tree);
    return found == nullptr ? -1 : *static_cast<const int32_t*>(found);
  }
};

TEST_F(ContactFaceTreeTest, QueryFindsTheFaceWhoseBoxHoldsThePoint) {
  setUpRun(3, Physics::Structural);
  // Two faces side by side at z = 0 and one above the first at z = 1.
  faces({{{0, 0, -0.1, 1, 1, 0.1}}, {{1, 0, -0.1, 2, 1, 0.1}}, {{0, 0, 0.9, 1, 1, 1.1}}});
  const double lower[3] = {0, 0, -0.1}, upper[3] = {2, 1, 1.1};
  OctantBucketTree* tree = buildFaceSearchTree(3, lower, upper);
  ASSERT_NE(tree, nullptr);
  octreeRegisterOverlaps(tree);
  EXPECT_EQ(query(tree, {1.2, 0.5, 0.05}), 1);
  EXPECT_EQ(query(tree, {0.5, 0.5, 1.05}), 2);
  EXPECT_EQ(query(tree, {0.3, 0.7, -0.1}), 0) << "on the box's lower side";
  EXPECT_EQ(query(tree, {0.5, 0.5, 0.5}), -1) << "between the boxes";
  EXPECT_EQ(query(tree, {2.5, 0.5, 0.0}), -1) << "beyond every box";
  const int32_t shared = query(tree, {1.0, 0.5, 0.0});
  EXPECT_TRUE(shared == 0 || shared == 1) << "on the side two boxes share: " << shared;
  freeFaceSearchTree(tree);
}

TEST_F(ContactFaceTreeTest, TwoDimensionalFacesIgnoreTheThirdCoordinate) {
  setUpRun(2, Physics::Structural);
  faces({{{0, 0, 0, 1, 0.1, 0}}, {{1, 0, 0, 2, 0.1, 0}}});
  const double lower[3] = {0, 0, 0}, upper[3] = {2, 0.1, 0};
  OctantBucketTree* tree = buildFaceSearchTree(2, lower, upper);
  ASSERT_NE(tree, nullptr);
  octreeRegisterOverlaps(tree);
  EXPECT_EQ(query(tree, {1.5, 0.05, 7.0}), 1);
  EXPECT_EQ(query(tree, {0.5, 0.2, 0.0}), -1);
  freeFaceSearchTree(tree);
}

}  // namespace
}  // namespace vorbix::test
