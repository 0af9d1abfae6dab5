#include "analysis_data/bc_element_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis_data/face_list.h"
#include "analysis_data/nodal_layout.h"
#include "checks_fixture.h"
#include "core/store/keyword_code.h"

namespace vorbix::test {
namespace {

class LoadLists : public CheckRun {
 protected:
  // One hexahedron of the given order over [0, sx] x [0, sy] x [0, 1], nodes from `first`.
  void hexahedron(int32_t e, int32_t type, double sx, double sy, int32_t first, double x0 = 0.0) {
    Ints nodes;
    int32_t n = first;
    for (const auto& p : referenceNodes(type)) {
      node(n, x0 + sx * p[0], sy * p[1], p[2]);
      nodes.push_back(n++);
    }
    element(e, type, nodes);
  }
  cboundary_condition& set(std::size_t i) { return *model_.boundary_condition[i]; }
  std::vector<KeywordCode> types() {
    std::vector<KeywordCode> out;
    for (std::size_t i = 0; i < model_.boundary_condition.size(); ++i) out.push_back(set(i).resolvedType);
    return out;
  }
};

TEST_F(LoadLists, TotalsBecomeValuesPerAreaOrNodeOnce) {
  useDimension(3);
  addMaterial({kKwContinuumField});
  hexahedron(1, kDbHexa8, 2.0, 2.0, 1);
  mdbWriteIntRecord(kDbFaceelface, 0, Ints{1, 4}.data(), 2);
  cboundary_condition& force = addSet(kKwBcForce, {7, 0}, {kKwForceZ}, {100.0});
  force.use_total = 1;
  cboundary_condition& nodal = addSet(kKwBcNodeapplied, {0, 1, 3, 2, 3, 2}, {kKwForceX}, {20.0});
  nodal.use_total = 1;
  cboundary_condition& cut = addSet(kKwBcForce, {7}, {kKwForceZ}, {1.0});
  cut.use_total = 1;
  cboundary_condition& nothing = addSet(kKwBcFlux, {7, 5}, {kKwTemp}, {1.0});
  nothing.use_total = 1;
  cboundary_condition& twice = addSet(kKwBcForce, {7, 0, 1, 1, 4}, {kKwForceZ}, {100.0});
  twice.use_total = 1;
  generateDerivedNodalBcs();
  ASSERT_EQ(force.type_values.size(), 2u);
  EXPECT_NEAR(force.type_values[0], 25.0, 1e-12);
  EXPECT_NEAR(force.type_values[1], 4.0, 1e-12);
  EXPECT_EQ(force.use_total, 0);
  EXPECT_EQ(nodal.type_values, (Reals{2.5, 8.0})) << "8 element nodes, node 2 among them and named twice: once";
  // The face of the face set and the same face by itself: measured once.
  ASSERT_EQ(twice.type_values.size(), 2u);
  EXPECT_NEAR(twice.type_values[0], 25.0, 1e-12);
  EXPECT_NEAR(twice.type_values[1], 4.0, 1e-12);
  EXPECT_EQ(cut.disabled, 1);
  EXPECT_EQ(nothing.disabled, 1);
  const Reals converted = force.type_values;
  generateDerivedNodalBcs();
  EXPECT_EQ(force.type_values, converted) << "converted once";
}

TEST_F(LoadLists, EdgeTotalsFindTheirEdges) {
  useDimension(2);
  addMaterial({kKwThermalField});
  node(1, 0, 0);
  node(2, 3, 0);
  node(3, 0, 1);
  node(4, 3, 1);
  element(1, kDbQuad4, {1, 2, 3, 4});
  cboundary_condition& flux = addSet(kKwBcFlux, {2, 1, 2, 1, -1}, {kKwTemp}, {6.0});
  flux.use_total = 1;
  generateDerivedNodalBcs();
  EXPECT_EQ(flux.geometry, (Ints{2, 1, 2, 1, 2})) << "the edge is written back";
  EXPECT_EQ(flux.type_values, (Reals{2.0, 3.0}));
}

TEST_F(LoadLists, InflowBecomesFixedNodesWithAParabolicProfile) {
  useDimension(3);
  addMaterial({kKwFlowField});
  hexahedron(1, kDbHexa27, 1.0, 1.0, 1);
  addSet(kKwBcInflow, {1, 1, 4}, {kKwVelx}, {2.0});
  addSet(kKwBcOutflow, {1, 1, 5}, {kKwPressure, kKwRatio}, {3.0, 1.0});
  generateDerivedNodalBcs();
  ASSERT_EQ(types(), (std::vector<KeywordCode>{kKwBcNodefixed, kKwBcInflow, kKwBcNodefixed, kKwBcOutflow}));
  const cboundary_condition& in = set(0);
  EXPECT_EQ(in.resolvedVariableCodes, (Ints{kKwVelx, kKwVely, kKwVelz, kKwUserVariable}));
  EXPECT_EQ(in.type_variables.back(), L"user_variable");
  ASSERT_EQ(in.type_values.size(), 7u);
  // The face k = 0 points down; the inflow runs against it.
  EXPECT_NEAR(in.type_values[0], 0.0, 1e-12);
  EXPECT_NEAR(in.type_values[1], 0.0, 1e-12);
  EXPECT_NEAR(in.type_values[2], 2.0, 1e-12);
  EXPECT_NEAR(in.type_values[3], 1.0, 1e-6);
  for (int k = 4; k < 7; ++k) EXPECT_NEAR(in.type_values[static_cast<std::size_t>(k)], 0.5, 1e-6);
  ASSERT_EQ(in.geometry.size(), 8u);
  EXPECT_EQ(Ints(in.geometry.begin(), in.geometry.begin() + 2), (Ints{3, 1 + 4}));
  EXPECT_EQ(in.time->type, 1);
  // All nine nodes of the top face but the last two (D = 3 stay free) under the outflow.
  const cboundary_condition& out = set(2);
  EXPECT_EQ(out.resolvedVariableCodes, (Ints{kKwPressure, kKwUserVariable}));
  EXPECT_EQ(out.type_values.size(), 1u + 6u);
  EXPECT_EQ(out.type_values[0], 3.0);
  EXPECT_EQ(mdbLastIndex(kDbNodeNormalSum, nullptr, 0), -1);
}

TEST_F(LoadLists, TouchingFacesFormOneGroupFacesApartTwo) {
  useDimension(3);
  addMaterial({kKwFlowField});
  hexahedron(1, kDbHexa8, 1.0, 1.0, 1);
  // The second hexahedron shares the face x = 1 of the first.
  node(11, 2, 0, 0);
  node(12, 2, 1, 0);
  node(13, 2, 0, 1);
  node(14, 2, 1, 1);
  element(2, kDbHexa8, {2, 11, 4, 12, 6, 13, 8, 14});
  hexahedron(3, kDbHexa8, 1.0, 1.0, 21, 5.0);
  addSet(kKwBcInflow, {1, 1, 4, 1, 2, 4}, {kKwVelz}, {1.0});
  addSet(kKwBcInflow, {1, 1, 5, 1, 3, 5}, {kKwVelz}, {1.0});
  generateDerivedNodalBcs();
  EXPECT_EQ(types(), (std::vector<KeywordCode>{kKwBcNodefixed, kKwBcInflow, kKwBcNodefixed, kKwBcNodefixed,
                                               kKwBcInflow}));
}

TEST_F(LoadLists, ElementListsOfTheSets) {
  useDimension(3);
  addMaterial({kKwContinuumField});
  hexahedron(1, kDbHexa8, 1.0, 1.0, 1);
  element(2, kDbShell4, {5, 6, 7, 8});
  mdbWriteIntRecord(kDbFaceelement, 0, Ints{2, 1}.data(), 2);
  addSet(kKwBcPressure, {0, 1, 0, 2}, {kKwPressure}, {1.0});                 // 0: only the shell
  addSet(kKwBcPressure, {1, 1, 4, 5, 0, 2, 2, 5, 6, -1}, {kKwPressure}, {1.0});  // 1
  addSet(kKwBcPressure, {1, 1, 4}, {kKwPressure}, {1.0}).geometry_option = 2;    // 2: nothing
  addSet(kKwBcPressure, {1, 1, 4}, {kKwPressure}, {1.0}, 0);                     // 3: start values
  addSet(kKwBcNodefixed, {0, 2}, {kKwVelx}, {1.0});                              // 4: nodal
  addSet(kKwBcPressure, {1, 1, 4, 99, 1, 2}, {kKwPressure}, {1.0});              // 5: cut item
  buildElementLoadLists();
  EXPECT_EQ(intRecord(kDbElementLoadSets, 1), (Ints{1, 1, 5}));
  EXPECT_EQ(intRecord(kDbElementLoadSets, 2), (Ints{0, 1, 1}));
  // The same items in two dimensions name no element through faces.
  TearDown();
  SetUp();
  useDimension(2);
  addMaterial({kKwContinuumField});
  node(1, 0, 0);
  node(2, 1, 0);
  node(3, 0, 1);
  node(4, 1, 1);
  element(1, kDbQuad4, {1, 2, 3, 4});
  addSet(kKwBcPressure, {1, 1, 0, 0, 1}, {kKwPressure}, {1.0});
  addSet(kKwBcPressure, {2, 1, 1, 2, -1}, {kKwPressure}, {1.0});
  buildElementLoadLists();
  EXPECT_EQ(intRecord(kDbElementLoadSets, 1), (Ints{1}));
}

TEST_F(LoadLists, GeneratedSetsAreNotAddedTwice) {
  useDimension(2);
  addMaterial({kKwFlowField}).material_type = {L"flow_field"};
  addMaterial({kKwContinuumField}).material_type = {L"continuum_field"};
  model_.system->sys_timestep.reset(std::make_unique<csys_timestep>());
  model_.system->sys_timestep->start_time = 0.5;
  model_.system->sys_timestep->finish_time = 2.0;
  // A flow quadrilateral (1) beside a solid one (2), sharing the edge of nodes 2 and 5.
  node(1, 0, 0);
  node(2, 1, 0);
  node(3, 2, 0);
  node(4, 0, 1);
  node(5, 1, 1);
  node(6, 2, 1);
  element(1, kDbQuad4, {1, 2, 4, 5}, 0);
  element(2, kDbQuad4, {2, 3, 5, 6}, 1);
  addSet(kKwBcInflow, {2, 1, 4, 1, -1}, {kKwVely}, {1.0});
  AnalysisLayout& a = analysisLayout();
  a.fieldActive[kFieldContinuum] = 1;
  a.leastSquaresFlag = 1;
  setSwitch(kGroupVorticity);
  const auto setUpMesh = [] {
    mdbClearDatabase(kDbNodePhysicsFlags, 0);
    mdbClearDatabase(kDbFlowBoundaryNormals, 0);
    buildFaceNeighbourTables();
    buildBoundaryNodeLists();
  };
  setUpMesh();
  ASSERT_EQ(types(), (std::vector<KeywordCode>{kKwBcNodefixed, kKwBcInflow, kKwBcFsinterface, kKwBcLeastSquaresTraction}));
  const cboundary_condition& fsi = set(2);
  EXPECT_EQ(fsi.type.view(), L"bc_fsinterface");
  EXPECT_EQ(fsi.geometry, (Ints{2, 2, 5, 2, 0}));
  EXPECT_EQ(fsi.resolvedVariableCodes, (Ints{kKwPressure}));
  EXPECT_EQ(fsi.type_values, (Reals{0.0}));
  EXPECT_EQ(fsi.time->type, 1);
  EXPECT_EQ(fsi.time->time_values, (Reals{0.5, 1.0, 2.0, 1.0}));
  const cboundary_condition& ls = set(3);
  EXPECT_EQ(ls.type.view(), L"");
  EXPECT_EQ(ls.geometry, (Ints{2, 2, 3, 6, 1, 2, 2, 2, 3, 2, 2, 2, 6, 5, 3}))
      << "the open sides of the solid; the flow element is left out";
  EXPECT_EQ(intRecord(kDbElementLoadSets, 2), (Ints{2, 3}));
  EXPECT_EQ(intRecord(kDbElementLoadSets, 1), (Ints{1})) << "only the inflow's own edge";
  const auto snapshot = [this] {
    std::vector<Ints> all;
    for (std::size_t i = 0; i < model_.boundary_condition.size(); ++i) all.push_back(set(i).geometry);
    return all;
  };
  const std::vector<Ints> first = snapshot();
  const Reals profile = set(0).type_values;
  setUpMesh();
  EXPECT_EQ(types(), (std::vector<KeywordCode>{kKwBcNodefixed, kKwBcInflow, kKwBcFsinterface, kKwBcLeastSquaresTraction}));
  EXPECT_EQ(snapshot(), first);
  EXPECT_EQ(set(0).type_values, profile);
  EXPECT_EQ(intRecord(kDbElementLoadSets, 2), (Ints{2, 3}));
  EXPECT_EQ(intRecord(kDbElementLoadSets, 1), (Ints{1}));
}

}  // namespace
}  // namespace vorbix::test
