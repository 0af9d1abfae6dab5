/*
 * Tests the node-element topology set-up and its neighbours in the mesh pipeline. The set-up
 * produces per-node fixed flags from the fields of the elements that use each node, physics flags,
 * neighbour lists, patch records and the solver element list, with strain-enriched patch elements
 * when the layout asks for them, and it drops unused nodes. MixedMesh is a small 2-D thermal and
 * continuum mesh whose records are checked one by one. LargeMixedMesh is a 3-D mesh whose set-up
 * on several pool sizes must match a one-thread run record for record. Every topology test calls
 * setupSystemFields first, since the set-up reads the field layout. The remaining tests cover
 * bad-element errors, patch limits, the mesh geometry hook, renumbering and small vector helpers.
 */
#include "analysis_data/node_topology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis_data/analysis_context.h"
#include "analysis_data/element_helpers.h"
#include "analysis_data/element_hooks.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/mesh_geometry_check.h"
#include "analysis_data/mesh_setup.h"
#include "analysis_data/nodal_flags.h"
#include "analysis_data/nodal_layout.h"
#include "checks_fixture.h"
#include "core/parallel/thread_pool.h"
#include "elements/kinematics/mesh_jacobian_check.h"

namespace vorbix::test {
namespace {

// A small mixed 2-D mesh: two quadrilaterals (a thermal one, 1, and a continuum one, 2) and a
// continuum triangle (3) on top; node 8 belongs to no element.
//
//        7
//      4---5---6
//      | 1 | 2 |
//      1---2---3
class MixedMesh : public CheckRun {
 protected:
  void SetUp() override {
    CheckRun::SetUp();
    // The program's geometry check, as the run installs it.
    installElementHooks();
    useDimension(2);
    addMaterial({kKwThermalField}).material_type = {L"thermal_field"};
    addMaterial({kKwContinuumField}).material_type = {L"continuum_field"};
    systemFields({kKwThermalField, kKwContinuumField});
    node(1, 0, 0);
    node(2, 1, 0);
    node(3, 2, 0);
    node(4, 0, 1);
    node(5, 1, 1);
    node(6, 2, 1);
    node(7, 0.5, 2);
    node(8, 5, 5);
    // The last argument is the material index: 0 is thermal and 1 is continuum.
    element(1, kDbQuad4, {1, 2, 4, 5}, 0);
    element(2, kDbQuad4, {2, 3, 5, 6}, 1);
    element(3, kDbTri3, {4, 5, 7}, 1);
    // The family counts tell the layout which element kinds the mesh holds.
    analysisLayout().familyCount[kFamilyQuad4] = 2;
    analysisLayout().familyCount[kFamilyTri3] = 1;
  }
};

TEST_F(MixedMesh, FieldLayoutOfTheMesh) {
  ASSERT_EQ(setupSystemFields(1), 1);
  // 2 displacements + 2 velocities + temperature + 7 stress + 2 heat flux + 6 strain + residual =
  // 21 values.
  EXPECT_EQ(analysisLayout().variablesPerNode, 21);
  // The unknowns are velx, vely and the temperature, at positions 2 to 4.
  EXPECT_EQ(equationDofMap().variablePosition, (Ints{2, 3, 4}));
  EXPECT_EQ(analysisLayout().groupStart[kStartTemperature], 4);
  EXPECT_EQ(analysisLayout().groupStart[kStartHeatFlux], 12);
}

TEST_F(MixedMesh, NodeFlagsNeighboursPatchesAndTheSolverList) {
  ASSERT_EQ(setupSystemFields(1), 1);
  setupNodeElementTopology(0, 0);
  EXPECT_EQ(validateElementMaterials(), 3);

  // Fixed flags: displacement 0-1, velocity 2-3, temperature 4, stress 5-11, heat flux
  // 12-13, strain 14-19, residual 20.
  const auto flags = [](std::initializer_list<int32_t> head) {
    Ints f(head);
    f.resize(20, 0);
    f.push_back(1);
    return f;
  };
  // A thermal-only node fixes its motion, with flag 2 on the displacements and 1 on the
  // velocities; a continuum-only node fixes the temperature.
  const Ints thermalOnly = flags({2, 2, 1, 1, 0});
  const Ints continuumOnly = flags({0, 0, 0, 0, 1});
  const Ints both = flags({0, 0, 0, 0, 0});
  // Node 1 lies in the thermal quad only; nodes 3, 6 and 7 lie in continuum elements only, and
  // nodes 2, 4 and 5 in both.
  const std::vector<Ints> expectedFlags = {thermalOnly, both, continuumOnly, both, both, continuumOnly, continuumOnly};
  for (int32_t n = 1; n <= 7; ++n) EXPECT_EQ(intRecord(kDbNodeFixedFlags, n), expectedFlags[static_cast<std::size_t>(n - 1)]) << n;

  // Thermal-only nodes read 0x80, continuum-only nodes 0x40, and nodes shared by both 0xC0.
  const std::vector<Ints> physics = {{0x80}, {0xC0}, {0x40}, {0xC0}, {0xC0}, {0x40}, {0x40}};
  // Neighbours follow element order: node 2 lists element 1's nodes 1, 4, 5, then element 2's new
  // ones 3, 6.
  const std::vector<Ints> neighbours = {{2, 4, 5}, {1, 4, 5, 3, 6}, {2, 5, 6}, {1, 2, 5, 7},
                                        {1, 2, 4, 3, 6, 7}, {2, 3, 5}, {4, 5}};
  // Each patch is 24, the node itself, its neighbours, its elements, then the node count and
  // element count: node 1 has nodes 1, 2, 4, 5 (4) and element 1 (1).
  const std::vector<Ints> patches = {{24, 1, 2, 4, 5, 1, 4, 1},
                                     {24, 2, 1, 4, 5, 3, 6, 1, 2, 6, 2},
                                     {24, 3, 2, 5, 6, 2, 4, 1},
                                     {24, 4, 1, 2, 5, 7, 1, 3, 5, 2},
                                     {24, 5, 1, 2, 4, 3, 6, 7, 1, 2, 3, 7, 3},
                                     {24, 6, 2, 3, 5, 2, 4, 1},
                                     {24, 7, 4, 5, 3, 3, 1}};
  for (int32_t n = 1; n <= 7; ++n) {
    const std::size_t i = static_cast<std::size_t>(n - 1);
    EXPECT_EQ(intRecord(kDbNodePhysicsFlags, n), physics[i]) << n;
    EXPECT_EQ(intRecord(kDbNodeNeighbourList, n), neighbours[i]) << n;
    EXPECT_EQ(intRecord(kDbNodePatch, n), patches[i]) << n;
  }
  // The unused node lost all its records.
  EXPECT_TRUE(realRecord(kDbNode, 8).empty());
  EXPECT_TRUE(intRecord(kDbNodeFixedFlags, 8).empty());
  // The solver list copies each mesh element and holds nothing past element 3.
  for (int32_t e = 1; e <= 3; ++e) EXPECT_EQ(intRecord(kDbSolverElement, e), intRecord(kDbElement, e)) << e;
  EXPECT_FALSE(mdbHasRecord(kDbSolverElement, 4, 0));
  // The quad4 gives the largest node count, 4.
  EXPECT_EQ(largestElementNodeCount(), 4);
  EXPECT_EQ(frontalPlanState(), 0);

  // A node that no element uses is fixed everywhere.
  node(9, 3, 3);
  validateElementMaterials();
  EXPECT_EQ(intRecord(kDbNodeFixedFlags, 9), Ints(21, 1));
}

TEST_F(MixedMesh, DravoPatchElementsFollowTheMeshElements) {
  ASSERT_EQ(setupSystemFields(1), 1);
  analysisLayout().strainEnrichedFlag = 1;
  setupNodeElementTopology(0, 0);
  // Each patch element is the patch record without its counts, stored after the three mesh
  // elements as solver elements 4 to 10.
  const std::vector<Ints> dravo = {{24, 1, 2, 4, 5},       {24, 2, 1, 4, 5, 3, 6}, {24, 3, 2, 5, 6}, {24, 4, 1, 2, 5, 7},
                                   {24, 5, 1, 2, 4, 3, 6, 7}, {24, 6, 2, 3, 5},    {24, 7, 4, 5}};
  for (int32_t n = 1; n <= 7; ++n) EXPECT_EQ(intRecord(kDbSolverElement, 3 + n), dravo[static_cast<std::size_t>(n - 1)]) << n;
  EXPECT_FALSE(mdbHasRecord(kDbSolverElement, 11, 0));
  // The patch sizes 4, 6, 4, 5, 7, 4, 3 average 33/7, shown as 5, and the element counts 1, 2, 1,
  // 2, 3, 1, 1 average 11/7, shown as 2.
  EXPECT_EQ(window_.text(), "Maximum Dravo element size= 7, average=5. Maximum sub-elements=3, average=2\n");
  // The 7-node patch around node 5 is now the largest solver element.
  EXPECT_EQ(largestElementNodeCount(), 7);
  // The face tables were built: element 1's side 1 (nodes 2, 5) borders element 2.
  EXPECT_EQ(intRecord(kDbFaceNeighbour, 1), (Ints{0, 0, 2, 0, 0, 0, 3, 0}));
  EXPECT_EQ(intRecord(kDbNodePhysicsFlags, 1), (Ints{0x81, 1, 0, 1, 2}));
}

// A mesh large enough for the topology set-up to share its node runs out to the worker pool: a
// thermal and a continuum block of hexahedra, tetrahedra on top, one lone element far off, nodes
// no element uses (one between the blocks, one beyond the last element's) and gaps in the node
// numbers. Every pool size gives the records and widths the set-up gives on one thread.
class LargeMixedMesh : public CheckRun {
 protected:
  // A 24 x 12 x 12 grid of hexahedra with 25 x 13 x 13 nodes.
  static constexpr int32_t kNx = 24, kNy = 12, kNz = 12;
  // Nodes are numbered from 1 with i running fastest, so gridNode(0, 0, 0) is 1 and gridNode(24,
  // 12, 12) is 4225.
  static int32_t gridNode(int32_t i, int32_t j, int32_t k) { return 1 + i + (kNx + 1) * (j + (kNy + 1) * k); }

  void buildMesh() {
    useDimension(3);
    addMaterial({kKwThermalField}).material_type = {L"thermal_field"};
    addMaterial({kKwContinuumField}).material_type = {L"continuum_field"};
    systemFields({kKwThermalField, kKwContinuumField});
    for (int32_t k = 0; k <= kNz; ++k) {
      for (int32_t j = 0; j <= kNy; ++j) {
        for (int32_t i = 0; i <= kNx; ++i) node(gridNode(i, j, k), i, j, k);
      }
    }
    int32_t e = 0;
    for (int32_t k = 0; k < kNz; ++k) {
      for (int32_t j = 0; j < kNy; ++j) {
        for (int32_t i = 0; i < kNx; ++i) {
          const Ints corners = {gridNode(i, j, k),         gridNode(i + 1, j, k),         gridNode(i + 1, j + 1, k),
                                gridNode(i, j + 1, k),     gridNode(i, j, k + 1),         gridNode(i + 1, j, k + 1),
                                gridNode(i + 1, j + 1, k + 1), gridNode(i, j + 1, k + 1)};
          // The left half of the grid (i < 12) is thermal and the right half continuum.
          element(++e, kDbHexa8, corners, i < kNx / 2 ? 0 : 1);
        }
      }
    }
    const int32_t top = gridNode(kNx, kNy, kNz);
    // Tetrahedra on the top face, each with an apex of its own, numbered with gaps.
    for (int32_t i = 0; i < kNx; ++i) {
      // The stride of 3 leaves gaps in the node numbers between the apices.
      const int32_t apex = top + 10 + 3 * i;
      node(apex, i + 0.5, 0.5, kNz + 1.0);
      element(++e, kDbTetra4, {gridNode(i, 0, kNz), gridNode(i + 1, 0, kNz), gridNode(i, 1, kNz), apex}, 1);
    }
    node(top + 5, -3.0, -3.0, -3.0);  // used by no element
    const int32_t far = top + 200;
    node(far, 50, 0, 0);
    node(far + 1, 51, 0, 0);
    node(far + 2, 50, 1, 0);
    node(far + 3, 50, 0, 1);
    // The jump by 40 leaves a gap in the element numbers as well.
    element(e + 40, kDbTetra4, {far, far + 1, far + 2, far + 3}, 0);
    node(far + 9, 60, 0, 0);  // the highest node, used by no element
    analysisLayout().familyCount[kFamilyHexa8] = kNx * kNy * kNz;
    analysisLayout().familyCount[kFamilyTetra4] = kNx + 1;
  }

  // Everything the set-up leaves, gathered so that two runs compare with one defaulted ==.
  struct Topology {
    std::vector<Ints> flags, neighbours, patches, solverElements;
    std::vector<int32_t> nodesLeft;
    int32_t neighbourWidth = 0, patchWidth = 0, neighbourTop = 0, patchTop = 0, largest = 0;
    bool operator==(const Topology&) const = default;
  };

  Topology setUpWith(int32_t threads) {
    TearDown();
    SetUp();
    buildMesh();
    EXPECT_EQ(setupSystemFields(1), 1);
    // The thread setting must be in the run state before threadSettings reads it.
    runState().recordStoreClearPending = 1;
    runState().workerThreadSetting = threads;
    threadSettings();
    // The guard keeps the pool alive for the set-up; the size check confirms the pool really has
    // the asked size.
    ThreadPoolGuard pool;
    EXPECT_EQ(threadPoolSize(), threads);
    setupNodeElementTopology(0, 0);
    Topology t;
    // Every number up to the highest node is read, gaps included, so that records which should be
    // empty are compared too.
    for (int32_t n = 0; n <= analysisLayout().highestNode; ++n) {
      if (mdbHasRecord(kDbNode, n, 0)) t.nodesLeft.push_back(n);
      t.flags.push_back(intRecord(kDbNodePhysicsFlags, n));
      t.neighbours.push_back(intRecord(kDbNodeNeighbourList, n));
      t.patches.push_back(intRecord(kDbNodePatch, n));
    }
    for (int32_t e = 0; e <= mdbLastIndex(kDbSolverElement, nullptr, 0); ++e) t.solverElements.push_back(intRecord(kDbSolverElement, e));
    t.neighbourWidth = mdbRecordWidth(kDbNodeNeighbourList);
    t.patchWidth = mdbRecordWidth(kDbNodePatch);
    mdbTopIndex(kDbNodeNeighbourList, &t.neighbourTop, 0, kAccessRead);
    mdbTopIndex(kDbNodePatch, &t.patchTop, 0, kAccessRead);
    t.largest = largestElementNodeCount();
    return t;
  }
};

TEST_F(LargeMixedMesh, EveryPoolSizeGivesTheTopologyOfOneThread) {
  const Topology alone = setUpWith(1);
  const int32_t top = gridNode(kNx, kNy, kNz);
  // What one thread gives, in a few places.
  EXPECT_EQ(alone.neighbours[static_cast<std::size_t>(gridNode(0, 0, 0))],
            (Ints{gridNode(1, 0, 0), gridNode(1, 1, 0), gridNode(0, 1, 0), gridNode(0, 0, 1), gridNode(1, 0, 1),
                  gridNode(1, 1, 1), gridNode(0, 1, 1)}));
  EXPECT_EQ(alone.neighbours[static_cast<std::size_t>(gridNode(5, 5, 5))].size(), 26u);
  // The lone tetrahedron's first node neighbours only the other three.
  EXPECT_EQ(alone.neighbours[static_cast<std::size_t>(top + 200)], (Ints{top + 201, top + 202, top + 203}));
  EXPECT_TRUE(alone.neighbours[static_cast<std::size_t>(top + 5)].empty());
  EXPECT_EQ(std::count(alone.nodesLeft.begin(), alone.nodesLeft.end(), top + 5), 0);
  EXPECT_EQ(std::count(alone.nodesLeft.begin(), alone.nodesLeft.end(), top + 209), 0);
  // The 4225 grid nodes, 24 apices and 4 far nodes stay: top + 28, with the two unused nodes gone.
  EXPECT_EQ(alone.nodesLeft.size(), static_cast<std::size_t>(top + kNx + 4));
  EXPECT_EQ(alone.largest, 8);
  for (const int32_t threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(setUpWith(threads) == alone);
  }
}

TEST_F(MixedMesh, BadElementsStopTheRun) {
  ASSERT_EQ(setupSystemFields(1), 1);
  // Node 99 does not exist, so the set-up throws and names the element and the node.
  element(4, kDbTri3, {4, 5, 99}, 1);
  EXPECT_THROW(setupNodeElementTopology(0, 0), ProcessError);
  EXPECT_EQ(window_.text(), "Error in Element  4\nThe specified node does not exist, node no= 99\n");
  // Only materials 0 and 1 exist, so both -1 and 2 leave the element without a material.
  for (const int32_t material : {-1, 2}) {
    window_.clear();
    element(4, kDbTri3, {4, 5, 7}, material);
    EXPECT_THROW(setupNodeElementTopology(0, 0), ProcessError);
    // After the element's number, one line that names it, the groups that hold it and the cure.
    const std::string text = window_.text();
    const std::string first = "Element material property is missing. Elem number is  4\n";
    EXPECT_EQ(text.rfind(first + "Error! Element 4 of the mesh file ", 0), 0u) << text;
    EXPECT_NE(text.find(".fe has no material: no group of the geometry file "), std::string::npos) << text;
    EXPECT_NE(text.find(".geo holds it; name the element (geometry kind 0 and 4) or a group that holds it (kind 4 "
                        "and the number of a bodyelement group, 5 of a faceelement, 11 of a lineelement group) in a "
                        "material's <geometry> in the model file, or take the element out of the mesh file\n"),
              std::string::npos)
        << text;
    // The whole message takes exactly two lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    window_.clear();
    // validateElementMaterials finds the same element on its own and throws as well.
    EXPECT_THROW(validateElementMaterials(), ProcessError);
    EXPECT_TRUE(logged("Error in element 4\nMaterial type does not exist-> " + std::to_string(material) + "\n"));
  }
  // The groups that hold the element are named.
  window_.clear();
  // Once groups hold element 4, the message names them instead of saying no group holds it.
  mdbWriteIntRecord(kDbBodyelement, 3, std::vector<int32_t>{1, 4}.data(), 2);
  mdbWriteIntRecord(kDbFaceelement, 7, std::vector<int32_t>{4}.data(), 1);
  element(4, kDbTri3, {4, 5, 7}, -1);
  EXPECT_THROW(setupNodeElementTopology(0, 0), ProcessError);
  EXPECT_NE(window_.text().find(".fe has no material: it is in bodyelement 3, faceelement 7 of the geometry file "),
            std::string::npos)
      << window_.text();
  EXPECT_NE(window_.text().find(".geo, which no material in use names; name the element"), std::string::npos)
      << window_.text();
}

TEST_F(MixedMesh, SolidRegionsOfAFlowModelHoldTheirVelocities) {
  TearDown();
  SetUp();
  model_.material.clear();
  addMaterial({kKwFlowField}).material_type = {L"flow_field"};
  addMaterial({kKwThermalField}).material_type = {L"thermal_field"};
  systemFields({kKwFlowField, kKwThermalField});
  // Element 3 moves to material 0, so after this set-up material 0 (flow) owns elements 1 and 3
  // and material 1 (thermal) element 2.
  element(3, kDbTri3, {4, 5, 7}, 0);
  ASSERT_EQ(setupSystemFields(1), 1);
  // The unknowns are velx, vely, pressure, vort1 and the temperature, so head() covers them all.
  ASSERT_EQ(equationDofMap().variablePosition, (Ints{0, 1, 2, 3, 4}));
  setupNodeElementTopology(0, 0);
  validateElementMaterials();
  EXPECT_EQ(solidInFlowMark(), 1);
  const auto head = [](int32_t n) {
    const Ints f = intRecord(kDbNodeFixedFlags, n);
    return Ints(f.begin(), f.begin() + 5);
  };
  // The flow-only node 1 fixes its temperature; the thermal-only node 3 fixes the four flow
  // unknowns; the shared node 2 holds its velocities with flag 2.
  EXPECT_EQ(head(1), (Ints{0, 0, 0, 0, 1})) << "flow only";
  EXPECT_EQ(head(2), (Ints{2, 2, 0, 0, 0})) << "shared with the solid: velocities held";
  EXPECT_EQ(head(3), (Ints{1, 1, 1, 1, 0})) << "solid only";
}

TEST(PatchLimits, DependOnTheEquationsPerNode) {
  struct Case {
    int32_t equations;
    int32_t rigidBodies;
    int32_t shells;
    int32_t limit;
  };
  AnalysisLayout& a = analysisLayout();
  // Each limit equals 600 divided by the equation count, less one (600 / 7 gives 85, so 84); 0
  // equations give the same 599 as 1.
  for (const Case& c : std::vector<Case>{{3, 0, 0, 199}, {6, 0, 0, 99}, {7, 0, 0, 84}, {1, 0, 0, 599},
                                         {0, 0, 0, 599}, {6, 1, 0, 199}, {6, 1, 2, 99}}) {
    a.equationVariableCount = c.equations;
    a.rigidBodyCount = c.rigidBodies;
    a.shellCount = c.shells;
    a.rotationComponents = 3;
    EXPECT_EQ(patchNodeLimit(), c.limit) << c.equations;
  }
  // The layout is global and this test has no fixture, so it is reset for the tests that follow.
  resetAnalysisLayout();
}

TEST_F(MixedMesh, LargePatchesSwitchTheSmoothedElementsOff) {
  TearDown();
  SetUp();
  // A fan of 249 triangles around node 300: 250 neighbours.
  for (int32_t k = 0; k < 250; ++k) node(k + 10, std::cos(k * 0.025), std::sin(k * 0.025));
  node(300, 0, 0);
  for (int32_t k = 0; k < 249; ++k) element(10 + k, kDbTri3, {300, k + 10, k + 11}, 1);
  AnalysisLayout& a = analysisLayout();
  a.equationVariableCount = 3;
  a.strainEnrichedFlag = 1;
  setupNodeElementTopology(0, 0);
  const Ints patch = intRecord(kDbNodePatch, 300);
  // 24 and the node, 198 neighbours (199 nodes in all, the limit for 3 equations), all 249
  // elements and the two counts.
  ASSERT_EQ(patch.size(), 2u + 198 + 249 + 2);
  EXPECT_EQ(patch[patch.size() - 2], 199);
  // The neighbour list keeps all 250 nodes; only the patch is cut.
  EXPECT_EQ(intRecord(kDbNodeNeighbourList, 300).size(), 250u);
  // The full patch would hold 251 nodes (250 neighbours and the node), past the limit, so
  // enrichment is switched off.
  EXPECT_TRUE(logged("Info: reduced enrichment performance due to the Dravo element size 251 limit=199\n"));
  EXPECT_EQ(a.strainEnrichedFlag, 0);
  EXPECT_EQ(largestElementNodeCount(), 199);
}

// The element code hands its geometry check in; the mesh set-up never runs without one.
using MeshGeometryHook = CheckRun;

TEST_F(MeshGeometryHook, TheSetUpRunsTheRegisteredCheckAndStopsWithoutOne) {
  // Static so that the captureless lambda stored as the hook can count its calls.
  static int32_t calls = 0;
  calls = 0;
  elementHooks().checkMeshGeometry = [] { ++calls; };
  checkMeshElementGeometry();
  EXPECT_EQ(calls, 1);
  elementHooks().checkMeshGeometry = nullptr;
  EXPECT_THROW(checkMeshElementGeometry(), ProcessError);
  EXPECT_TRUE(logged("Error! checkMeshElementGeometry: no mesh geometry check is registered.\n")) << window_.text();
  // The hooks are restored for the tests that follow.
  installElementHooks();
}

class Renumbering : public CheckRun {
 protected:
  void SetUp() override {
    CheckRun::SetUp();
    installElementHooks();
  }
};

TEST_F(Renumbering, NodesAndElementsAreNumberedFromTheFirstNumbers) {
  useDimension(2);
  addMaterial({kKwContinuumField}).material_type = {L"continuum_field"};
  model_.material[0]->geometry = {0, 1, 0, 2};
  systemFields({kKwContinuumField});
  node(0, 0, 0);
  node(5, 1, 0);
  node(9, 0, 1);
  element(4, kDbTri3, {0, 5, 9}, 0);
  analysisLayout().familyCount[kFamilyTri3] = 1;
  ASSERT_EQ(setupSystemFields(1), 1);
  // Nodes 0, 5 and 9 become 1, 2 and 3, and element 4 becomes element 1, with its node list
  // renumbered to match.
  renumberMeshVersion(0, 1, 1);
  EXPECT_EQ(realRecord(kDbNode, 1), (Reals{0, 0}));
  EXPECT_EQ(realRecord(kDbNode, 2), (Reals{1, 0}));
  EXPECT_EQ(realRecord(kDbNode, 3), (Reals{0, 1}));
  EXPECT_TRUE(realRecord(kDbNode, 9).empty());
  EXPECT_EQ(intRecord(kDbElement, 1), (Ints{kDbTri3, 1, 2, 3}));
  EXPECT_TRUE(intRecord(kDbElement, 4).empty());
  EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 2), -1) << "version 2 is cleared";
  EXPECT_EQ(intRecord(kDbSolverElement, 1), (Ints{kDbTri3, 1, 2, 3})) << "the mesh data was rebuilt";

  // Element 2 names node 7, which the mesh does not hold, so the renumbering throws.
  element(2, kDbTri3, {1, 2, 7}, 0);
  EXPECT_THROW(renumberMeshVersion(0, 1, 1), ProcessError);
  EXPECT_TRUE(logged("Error: associated node not found for element  2\n"));
}

TEST(ElementHelpers, SmallVectorHelpers) {
  const double nearX[3] = {0.99995, 0.01, 0.0};
  const double offX[3] = {0.9, 0.4, 0.0};
  // A unit vector close to the x axis gives 3; one far from it gives 0.
  EXPECT_EQ(xAxisParallelCode(nearX), 3);
  EXPECT_EQ(xAxisParallelCode(offX), 0);
  for (int32_t type : {kDbShell3, kDbShell6, kDbShell4, kDbShell9, kDbShell16}) {
    std::vector<double> x;
    for (const auto& p : referenceNodes(type)) x.insert(x.end(), p.begin(), p.end());
    double n[3] = {0, 0, 0};
    double copy[3] = {0, 0, 0};
    // The normal of each shell's reference corners is +z, and the copy gets the same vector.
    ASSERT_TRUE(shellNormalFromCorners(type, x.data(), n, copy)) << type;
    EXPECT_NEAR(n[2], 1.0, 1e-12) << type;
    EXPECT_EQ(copy[2], n[2]);
  }
  double unchanged[3] = {7, 7, 7};
  // Shell10 is refused: the call returns false and leaves the normal untouched.
  EXPECT_FALSE(shellNormalFromCorners(kDbShell10, nearX, unchanged, nullptr));
  EXPECT_EQ(unchanged[0], 7);
  const double frame[6] = {0, 1, 0, -1, 0, 0};
  const double c[3] = {0, 0, 1};
  double v[3] = {1, 2, 3};
  // Direction 1 takes dot products with the rows (0, 1, 0), (-1, 0, 0) and c: (1, 2, 3) becomes
  // (2, -1, 3).
  transformByFrame(frame, c, v, 1);
  EXPECT_EQ(std::vector<double>(v, v + 3), (Reals{2, -1, 3}));
  // Direction 0 applies the inverse and restores (1, 2, 3).
  transformByFrame(frame, c, v, 0);
  EXPECT_EQ(std::vector<double>(v, v + 3), (Reals{1, 2, 3}));
  const double weights[2] = {0.25, 0.75};
  const double vectors[6] = {4, 0, 0, 0, 4, 8};
  double sum[3];
  // 0.25 x (4, 0, 0) + 0.75 x (0, 4, 8) = (1, 3, 6); with a count of 0 the sum is zero.
  weightedNodalSum(weights, vectors, 2, sum);
  EXPECT_EQ(std::vector<double>(sum, sum + 3), (Reals{1, 3, 6}));
  weightedNodalSum(weights, vectors, 0, sum);
  EXPECT_EQ(std::vector<double>(sum, sum + 3), (Reals{0, 0, 0}));
  double out[6];
  // The vector c is copied into each of the two node slots.
  fillNodeVectors(2, c, out);
  EXPECT_EQ(std::vector<double>(out, out + 6), (Reals{0, 0, 1, 0, 0, 1}));
}

}  // namespace
}  // namespace vorbix::test
