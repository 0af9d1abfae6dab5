/*
 * Tests the set-up that runs after a mesh is read: coordinate scaling by the model's length_scale,
 * material assignment from each material's geometry list, the order of the re-setup steps, the
 * record copy and move helpers, and copying one version of records into another. The set-ups of
 * other parts are replaced by functions of the same name and by constraint hooks, each pushing an
 * entry onto setupCalls. seen() tags an entry with what the store held when that step ran. The
 * fixture gives each test a model with a system and units, points the layout at it and prepares a
 * 2D run. TearDown undoes the hooks and the model pointer.
 */
#include "analysis_data/mesh_setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis_data/bc_element_lists.h"
#include "analysis_data/constraint_hooks.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_flags.h"
#include "analysis_data/node_topology.h"
#include "analysis_data/view_radiation.h"
#include "analysis_fixture.h"
#include "core/store/keyword_code.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {
// What the set-ups of the re-setup saw, in call order.
std::vector<std::string> setupCalls;

// The " scaled" tag tests for x == 2.0. In the re-setup test, node 1 at x = 1 with length_scale
// {1, 1} becomes 1 * 1 + 1 = 2, so the tag shows that scaling ran before this step.
std::string seen(const char* name) {
  const double* x = mdbRealRecord(kDbNode, 1, 0);
  const int32_t* material = mdbIntRecord(kDbElementMaterialtype, 1, 0);
  return std::string(name) + (x && x[0] == 2.0 ? " scaled" : "") + (material && material[0] == 0 ? " assigned" : "") +
         (mdbHasRecord(kDbBodynodes, 1, 0) ? " bodynodes" : "");
}
}  // namespace

// The set-ups of the other parts, replaced here by recorders: the constraints' through their
// hooks, the analysis data's own by definitions of the same name.
void recordConstraintSetups() {
  ConstraintHooks& hooks = constraintHooks();
  hooks.setupRigidBodies = [] { setupCalls.push_back(seen("rigid")); };
  hooks.setupTieConstraints = [] { setupCalls.push_back("ties"); };
  hooks.buildContactSurfaces = [] { setupCalls.push_back("contact"); };
}
// Records both version arguments, so rebuildAfterMeshChange(1) yields "topology 1 1" and
// rebuildAfterMeshChange(0) yields "topology 0 0".
void setupNodeElementTopology(int32_t meshVersion, int32_t tieVersion) {
  setupCalls.push_back("topology " + std::to_string(meshVersion) + " " + std::to_string(tieVersion));
}
int32_t validateElementMaterials() {
  setupCalls.push_back("validation");
  return 0;
}
void collectRadiationFacets() { setupCalls.push_back("radiation"); }
void checkModelConditionSets() { setupCalls.push_back("sets checked"); }
// Tags the entry when node correction 1 reads 0. In the re-setup test the entry has no tag, yet
// the correction is 0 afterwards, so the zeroing comes after this step.
void buildBoundaryNodeLists() {
  const double* zeroed = mdbRealRecord(kDbNodeCorrection, 1, 0);
  setupCalls.push_back(std::string("lists") + (zeroed && zeroed[0] == 0.0 ? " 255-zero" : ""));
}

namespace test {
namespace {

using Ints = std::vector<int32_t>;
using Reals = std::vector<double>;

class MeshSetup : public AnalysisRun {
 protected:
  void SetUp() override {
    AnalysisRun::SetUp();
    // The system and its units must exist before the layout points at the model, because setScale
    // writes through them.
    model_.system.reset(std::make_unique<csystem>());
    model_.system->sys_units.reset(std::make_unique<csys_units>());
    analysisLayout().model = &model_;
    prepare(2);
    setupCalls.clear();
    recordConstraintSetups();
  }
  void TearDown() override {
    // Resetting the hooks keeps later tests from calling these recorders.
    constraintHooks() = ConstraintHooks{};
    analysisLayout().model = nullptr;
    AnalysisRun::TearDown();
  }

  void setScale(std::vector<double> scale) { model_.system->sys_units->length_scale = std::move(scale); }
  static void node(int32_t n, double x, double y) {
    const double xy[2] = {x, y};
    mdbWriteRealRecord(kDbNode, n, xy, 2);
  }
  static void element(int32_t e, std::vector<int32_t> record) {
    mdbWriteIntRecord(kDbElement, e, record.data(), static_cast<int32_t>(record.size()));
  }
  // Materials are numbered in the order added, from 0. The geometry list is read as (kind, index)
  // pairs.
  cmaterial& addMaterial(std::vector<int32_t> geometry, int32_t disabled = 0) {
    auto material = std::make_unique<cmaterial>();
    material->geometry = std::move(geometry);
    material->disabled = disabled;
    cmaterial& ref = *material;
    model_.material.append(std::move(material));
    return ref;
  }

  cfeamodel model_;
};

TEST_F(MeshSetup, CoordinatesAreScaledOncePerRun) {
  struct Case {
    std::vector<double> scale;
    Reals expected;
  };
  // length_scale {a, b} maps x to x * a + b. {2, 1} turns (2, -3) into (5, -5), and {1, 0} and an
  // empty list leave (2, -3) as it is.
  for (const Case& c : std::vector<Case>{{{0.001}, {0.002, -0.003}},
                                         {{2.0, 1.0}, {5.0, -5.0}},
                                         {{1.0, 0.0}, {2.0, -3.0}},
                                         {{}, {2.0, -3.0}}}) {
    node(1, 2.0, -3.0);
    setScale(c.scale);
    // A state of 0 marks the coordinates as not scaled. After scaling it holds -scale[0], and
    // scaleNodeCoordinates(1) undoes the scaling and stores +scale[0].
    coordinateScalingState() = 0.0;
    rebuildAfterMeshChange(0);
    EXPECT_EQ(realRecord(kDbNode, 1), c.expected);
    rebuildAfterMeshChange(0);
    EXPECT_EQ(realRecord(kDbNode, 1), c.expected) << "a second re-setup leaves the coordinates";
    if (!c.scale.empty()) {
      EXPECT_EQ(coordinateScalingState(), -c.scale[0]);
      scaleNodeCoordinates(1);
      EXPECT_DOUBLE_EQ(realRecord(kDbNode, 1)[0], 2.0);
      EXPECT_DOUBLE_EQ(realRecord(kDbNode, 1)[1], -3.0);
      EXPECT_EQ(coordinateScalingState(), c.scale[0]);
    }
  }
}

TEST_F(MeshSetup, ANewRunScalesAgainFromTheFileValues) {
  setScale({0.5});
  node(1, 2.0, 4.0);
  rebuildAfterMeshChange(0);
  EXPECT_EQ(realRecord(kDbNode, 1), (Reals{1.0, 2.0}));
  // The next run: a fresh context and the coordinates as the file gives them.
  TearDown();
  SetUp();
  setScale({0.5});
  node(1, 2.0, 4.0);
  rebuildAfterMeshChange(0);
  EXPECT_EQ(realRecord(kDbNode, 1), (Reals{1.0, 2.0}));
}

TEST_F(MeshSetup, FactorsThatAreNoScaleAreRefused) {
  // A negative or zero factor throws ProcessError, logs the factor error and leaves node 1 at (2,
  // 4).
  for (double factor : {-0.001, 0.0}) {
    window_.clear();
    node(1, 2.0, 4.0);
    setScale({factor});
    coordinateScalingState() = 0.0;
    EXPECT_THROW(scaleNodeCoordinates(0), ProcessError) << factor;
    EXPECT_TRUE(logged("Error! length_scale factor")) << factor;
    EXPECT_EQ(realRecord(kDbNode, 1), (Reals{2.0, 4.0}));
  }
}

TEST_F(MeshSetup, ElementMaterialsFromTheMaterialsGeometry) {
  for (int32_t e = 1; e <= 6; ++e) element(e, {kDbTri3, 1, 2, 3});
  mdbWriteIntRecord(kDbBodyelement, 1, Ints{2, 3}.data(), 2);
  mdbWriteIntRecord(kDbFaceelement, 2, Ints{4}.data(), 1);
  mdbWriteIntRecord(kDbLineelement, 3, Ints{5}.data(), 1);
  addMaterial({0, 1, 4, 1});                 // 0: element 1 and body 1 (elements 2, 3)
  addMaterial({4, 9, 5, 2, 11, 3, 0});       // 1: missing body 9, face 2 (element 4), line 3 (element 5), odd tail
  addMaterial({0, 3});                       // 2: overrides element 3
  addMaterial({0, 6}, 1);                    // 3: disabled
  addMaterial({});                           // 4: names nothing
  addMaterial({0, 77, 0, -4, 2, 6});         // 5: elements that do not exist, an unused kind
  mdbWriteIntRecord(kDbElementMaterialtype, 6, Ints{4}.data(), 1);
  // Trace: element 1 and body 1 (elements 2 and 3) take material 0. Faces and lines reach elements
  // 4 and 5 through material 1. Material 2 then retakes element 3. Element 6 is named only by the
  // disabled material 3, so the material 4 it held from the file becomes -1.
  assignElementMaterials();
  EXPECT_EQ(intRecord(kDbElementMaterialtype, 1), (Ints{0}));
  EXPECT_EQ(intRecord(kDbElementMaterialtype, 2), (Ints{0}));
  EXPECT_EQ(intRecord(kDbElementMaterialtype, 3), (Ints{2})) << "the later material wins";
  EXPECT_EQ(intRecord(kDbElementMaterialtype, 4), (Ints{1}));
  EXPECT_EQ(intRecord(kDbElementMaterialtype, 5), (Ints{1}));
  EXPECT_EQ(intRecord(kDbElementMaterialtype, 6), (Ints{-1})) << "the file's material is overwritten";
  EXPECT_EQ(mdbHasRecord(kDbElementMaterialtype, 77, 0), 0);
}

TEST_F(MeshSetup, ReSetupRunsItsStepsInOrder) {
  setScale({1.0, 1.0});
  node(1, 1.0, 0.0);
  element(1, {kDbTri3, 1, 1, 1});
  addMaterial({0, 1});
  mdbWriteIntRecord(kDbBodynodes, 1, Ints{1}.data(), 1);
  const double value = 5.0;
  mdbWriteRealRecord(kDbNodeCorrection, 1, &value, 1);
  mdbWriteIntRecord(kDbNodePhysicsFlags, 1, Ints{7}.data(), 1);

  rebuildAfterMeshChange(1);
  EXPECT_EQ(setupCalls, (std::vector<std::string>{"rigid scaled assigned", "ties", "topology 1 1", "validation",
                                                  "sets checked", "contact", "radiation", "lists"}));
  EXPECT_EQ(realRecord(kDbNodeCorrection, 1), (Reals{0.0}));
  EXPECT_EQ(intRecord(kDbNodePhysicsFlags, 1), (Ints{7})) << "kept with a keep flag";
  EXPECT_EQ(mdbHasRecord(kDbBodynodes, 1, 0), 0);

  setupCalls.clear();
  rebuildAfterMeshChange(0);
  EXPECT_EQ(setupCalls.front(), "rigid scaled assigned");
  EXPECT_EQ(setupCalls[2], "topology 0 0");
  EXPECT_EQ(mdbHasRecord(kDbNodePhysicsFlags, 1, 0), 0) << "node data without version 2 is cleared";
  // The second rebuild does not scale node 1 again: it stays at (2, 1).
  EXPECT_EQ(realRecord(kDbNode, 1), (Reals{2.0, 1.0})) << "coordinates keep version 2 and stay";
}

TEST_F(MeshSetup, RecordHelpers) {
  for (int32_t i = 1; i <= 4; ++i) mdbWriteIntRecord(kDbFacenode, i, Ints{i, i}.data(), 2);
  mdbSetRecordName(kDbFacenode, 1, "first");
  copyRecordTo(kDbFacenode, 1, 7);
  EXPECT_EQ(intRecord(kDbFacenode, 7), (Ints{1, 1}));
  copyRecordName(kDbFacenode, 1, 7);
  EXPECT_EQ(recordName(kDbFacenode, 7), "first");
  copyRecordName(kDbFacenode, 2, 7);
  EXPECT_EQ(recordName(kDbFacenode, 7), "");
  moveRecordTo(kDbFacenode, 2, 9);
  EXPECT_EQ(intRecord(kDbFacenode, 9), (Ints{2, 2}));
  EXPECT_EQ(mdbHasRecord(kDbFacenode, 2, 0), 0);
  copyRecordTo(kDbFacenode, 5, 9);
  EXPECT_EQ(mdbHasRecord(kDbFacenode, 9, 0), 0) << "an empty source deletes the target";
  // Removes every index from 4 up, including record 7, so the last index is 3.
  deleteRecordsFrom(kDbFacenode, 4);
  EXPECT_EQ(mdbLastIndex(kDbFacenode, nullptr, 0), 3);
  node(3, 1.5, 2.5);
  copyRecordTo(kDbNode, 3, 8);
  EXPECT_EQ(realRecord(kDbNode, 8), (Reals{1.5, 2.5}));
}

TEST_F(MeshSetup, VersionCopyRenumbersIntoFreeIndicesWithoutANodeLimit) {
  // Version 1 holds a hexa64 on nodes 1..64; version 2 already holds node 3.
  std::vector<int32_t> hexa{kDbHexa64};
  // Each node is written to version 1 with an explicit length of 2.
  for (int32_t n = 1; n <= 64; ++n) {
    const double x[2] = {static_cast<double>(n), 0.0};
    int32_t two = 2;
    mdbAccessRecord(kDbNode, n, nullptr, const_cast<double*>(x), &two, 1, kAccessWrite);
    hexa.push_back(n);
  }
  int32_t length = static_cast<int32_t>(hexa.size());
  mdbAccessRecord(kDbElement, 1, hexa.data(), nullptr, &length, 1, kAccessWrite);
  const double taken[2] = {-1.0, -1.0};
  int32_t two = 2;
  mdbAccessRecord(kDbNode, 3, nullptr, const_cast<double*>(taken), &two, 2, kAccessWrite);

  // Trace: nodes 1 and 2 keep their numbers. Node 3 is taken in version 2, so it moves to 4, node
  // 4 to 5, and so on, up to node 64 at 65. The element keeps 1 type + 64 nodes = 65 values.
  copyRecordVersion(1, 2);
  int32_t count = 0;
  const int32_t* copied = mdbIntRecordWithLength(kDbElement, 1, &count, 2);
  ASSERT_NE(copied, nullptr);
  ASSERT_EQ(count, 65);
  EXPECT_EQ(copied[1], 1);
  EXPECT_EQ(copied[2], 2);
  EXPECT_EQ(copied[3], 4) << "node 3 goes to the first free index";
  EXPECT_EQ(copied[4], 5) << "and node 4 to the next one";
  EXPECT_EQ(copied[64], 65) << "all 64 nodes renumbered";
  // Node 65 in version 2 carries node 64's coordinates, x = 64.
  EXPECT_EQ(mdbRealRecord(kDbNode, 65, 2)[0], 64.0);
  EXPECT_EQ(mdbHasRecord(kDbElement, 1, 1), 0) << "the source version is cleared";
}

}  // namespace
}  // namespace test
}  // namespace vorbix
