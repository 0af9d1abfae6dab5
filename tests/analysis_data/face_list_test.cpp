/*
 * Checks the list of element faces and the lookups built on it. buildFaceList fills one shared
 * ElementFaceList, read through elementFaceList(). pairCoincidentFaces then links faces with equal
 * corner sets, and freeFaceList empties the list so the next build starts over.
 * buildFaceNeighbourTables, forEachBoundaryFace and the permeability and magnet collectors write
 * node, neighbour and load-set records that the tests read back. Other tests cover edge and side
 * lookups by node, element records and side areas or lengths.
 */
#include "analysis_data/face_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/nodal_layout.h"
#include "checks_fixture.h"

namespace vorbix::test {
namespace {

class FaceList : public CheckRun {
 protected:
  // The base SetUp runs first so that the dimension and the material with the continuum field are
  // set on a fresh model.
  void SetUp() override {
    CheckRun::SetUp();
    useDimension(3);
    addMaterial({kKwContinuumField});
  }
  // Unit cube A (nodes 1..8) and its neighbour B across x = 1 (nodes 2, 4, 6, 8 shared, 9..12
  // new), B's nodes in the order given.
  void twoHexahedra(const Ints& bNodes) {
    // With i running fastest, node 1 is (0,0,0), 2 is (1,0,0), 4 is (1,1,0) and 8 is (1,1,1), so
    // the even nodes 2, 4, 6, 8 are the ones lying on x = 1.
    int32_t n = 1;
    for (int32_t k = 0; k <= 1; ++k) {
      for (int32_t j = 0; j <= 1; ++j) {
        for (int32_t i = 0; i <= 1; ++i) node(n++, i, j, k);
      }
    }
    node(9, 2, 0, 0);
    node(10, 2, 1, 0);
    node(11, 2, 0, 1);
    node(12, 2, 1, 1);
    element(1, kDbHexa8, {1, 2, 3, 4, 5, 6, 7, 8});
    element(2, kDbHexa8, bNodes);
  }
  // A set drops the order of the corners, so faces with the same corners in different orientations
  // compare equal.
  static std::set<int32_t> cornerSet(int32_t face) {
    const std::span<const int32_t> c = elementFaceList().corners(face);
    return {c.begin(), c.end()};
  }
};

// Pairs each shared node with the new node one step further in x, so B keeps A's local layout
// shifted by 1.
const Ints kNeighbourInOrder{2, 9, 4, 10, 6, 11, 8, 12};
// The same hexahedron numbered from another corner: its shared face in another orientation.
const Ints kNeighbourTurned{6, 11, 2, 9, 8, 12, 4, 10};

TEST_F(FaceList, SharedFacesPairWhateverTheirOrientation) {
  for (const Ints& b : {kNeighbourInOrder, kNeighbourTurned}) {
    // Resets the model so the second ordering does not see the first one's nodes or faces.
    TearDown();
    SetUp();
    twoHexahedra(b);
    // A shell on the shared face: a third side with the same four corners.
    element(3, kDbShell4, {2, 4, 6, 8});
    uint8_t started = 0;
    buildFaceList(kDbElement, 4, &started);
    EXPECT_EQ(started, 1);
    pairCoincidentFaces();
    const ElementFaceList& list = elementFaceList();
    // Six faces for each hexahedron plus one for the shell give 13.
    ASSERT_EQ(list.faceCount, 13);
    const std::set<int32_t> shared{2, 4, 6, 8};
    std::vector<int32_t> withShared;
    for (int32_t f = 0; f < list.faceCount; ++f) {
      if (cornerSet(f) == shared) withShared.push_back(f);
    }
    ASSERT_EQ(withShared.size(), 3u);
    // Faces are listed by element, so A's copy of the shared face comes first, then B's, then the
    // shell's.
    const int32_t a = withShared[0];
    const int32_t other = withShared[1];
    EXPECT_EQ(list.faceElement[static_cast<std::size_t>(a)], 1);
    EXPECT_EQ(list.faceElement[static_cast<std::size_t>(other)], 2);
    EXPECT_EQ(list.pairMark[static_cast<std::size_t>(a)], kFacePaired);
    EXPECT_EQ(list.partner[static_cast<std::size_t>(a)], other);
    EXPECT_EQ(list.partner[static_cast<std::size_t>(other)], a);
    EXPECT_EQ(list.pairMark[static_cast<std::size_t>(withShared[2])], kFaceUnpaired) << "the first candidate wins";
    EXPECT_EQ(list.partner[static_cast<std::size_t>(withShared[2])], -1);
    const int64_t unpaired = std::count(list.pairMark.begin(), list.pairMark.end(), kFaceUnpaired);
    // Only the pair A/B is marked, so 13 - 2 = 11 faces stay unpaired.
    EXPECT_EQ(unpaired, 11);
    freeFaceList();
  }
}

TEST_F(FaceList, CollapsedFacesOfADegenerateHexahedronAreLeftOut) {
  twoHexahedra(kNeighbourInOrder);
  // A prism written as a hexahedron: local nodes 0 and 2, 4 and 6 coincide (face i = 0).
  element(2, kDbHexa8, {2, 9, 2, 10, 6, 11, 6, 12});
  uint8_t started = 0;
  buildFaceList(kDbElement, 3, &started);
  const ElementFaceList& list = elementFaceList();
  // Local nodes 0/2 and 4/6 coincide, so side 0 has collapsed and only five faces are listed, none
  // of them with side 0.
  EXPECT_EQ(list.elementEnd[2] - list.elementFirst[2], 5);
  for (int32_t f = list.elementFirst[2]; f < list.elementEnd[2]; ++f) {
    EXPECT_NE(list.faceSide[static_cast<std::size_t>(f)], 0);
  }
  freeFaceList();
  buildFaceNeighbourTables();
  // The collapsed face is no boundary: its side keeps 0 0 and no node is marked through it.
  EXPECT_EQ(intRecord(kDbFaceNeighbour, 2).size(), 12u);
  for (int32_t node : {2, 6}) {
    const Ints flags = intRecord(kDbNodePhysicsFlags, node);
    // After the first word, the flags hold (element, side) pairs of the boundary faces through the
    // node. Element 2 with side 0 must not appear among them.
    for (std::size_t k = 1; k + 1 < flags.size(); k += 2) {
      EXPECT_FALSE(flags[k] == 2 && flags[k + 1] == 0) << node;
    }
  }
}

TEST_F(FaceList, ShellsGiveOneFacePlaneElementsTheirEdges) {
  node(1, 0, 0, 0);
  node(2, 1, 0, 0);
  node(3, 0, 1, 0);
  node(4, 1, 1, 0);
  element(1, kDbShell3, {1, 2, 3});
  element(2, kDbShell4, {1, 2, 3, 4});
  element(3, kDbQuad4, {1, 2, 3, 4});
  uint8_t started = 0;
  buildFaceList(kDbElement, 4, &started);
  const ElementFaceList& list = elementFaceList();
  // Each shell gives one face with all its corners, and the quad4 gives four two-node edges.
  ASSERT_EQ(list.faceCount, 1 + 1 + 4);
  EXPECT_EQ(list.corners(0).size(), 3u);
  EXPECT_EQ(list.corners(1).size(), 4u);
  for (int32_t f = 2; f < 6; ++f) EXPECT_EQ(list.corners(f).size(), 2u);
  freeFaceList();
}

TEST_F(FaceList, BoundaryWalkFreesTheListForTheNextOne) {
  twoHexahedra(kNeighbourInOrder);
  // Body record 0 holds elements 1 and 2, and body record 1 holds element 2 again. Face-set record
  // 0 lists the (element, side) pairs (1,0) and (2,5).
  mdbWriteIntRecord(kDbBodyelement, 0, Ints{1, 2}.data(), 2);
  mdbWriteIntRecord(kDbBodyelement, 1, Ints{2}.data(), 1);
  mdbWriteIntRecord(kDbFaceelface, 0, Ints{1, 0, 2, 5}.data(), 4);
  uint8_t started = 0;
  buildFaceList(kDbBodyelement, 0, &started);
  std::vector<Ints> seen;
  forEachBoundaryFace(7, 1, 0,
                      [&](int32_t e, int32_t side, int32_t key, int32_t body, int32_t face, uint8_t a, uint8_t b) {
                        seen.push_back({e, side, key, body, face, a, b});
                      },
                      &started);
  // The walk clears the started flag and empties the list, so no freeFaceList call follows it.
  EXPECT_EQ(started, 0);
  EXPECT_EQ(elementFaceList().faceCount, 0);
  // There are 12 sides, and the 2 shared ones are not boundary faces, which leaves 10.
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.front(), (Ints{1, 0, 7, 1, 1, 1, 0}));
  // Element 2 is in both body records and is reported with body 2, while element 1 is reported
  // with body 1.
  EXPECT_EQ(seen.back(), (Ints{2, 5, 7, 2, 1, 1, 0})) << "the later body set wins";
  // A new list starts empty.
  buildFaceList(kDbElement, 2, &started);
  // Six faces is one hexahedron. This fits the other calls, where bound 3 listed elements up to 2
  // and bound 4 listed elements up to 3.
  EXPECT_EQ(elementFaceList().faceCount, 6);
  freeFaceList();
}

TEST_F(FaceList, NeighbourTablesAndBoundaryMarks) {
  twoHexahedra(kNeighbourInOrder);
  buildFaceNeighbourTables();
  EXPECT_EQ(elementFaceList().faceCount, 0);
  // A's side 1 (x = 1) meets B's side 0, and B's record points back with (1, 1). Every other side
  // is left as 0 0.
  EXPECT_EQ(intRecord(kDbFaceNeighbour, 1), (Ints{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(intRecord(kDbFaceNeighbour, 2), (Ints{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Corner 1 lies on three boundary faces of A; node 2 on two of A and two of B.
  EXPECT_EQ(intRecord(kDbNodePhysicsFlags, 1), (Ints{1, 1, 0, 1, 2, 1, 4}));
  EXPECT_EQ(intRecord(kDbNodePhysicsFlags, 2), (Ints{1, 1, 2, 1, 4, 2, 2, 2, 4}));
}

TEST_F(FaceList, EdgesAndSidesFoundByTheirNodes) {
  twoHexahedra(kNeighbourInOrder);
  // The record holds quadruples of element, two nodes and edge number, and then a two-word
  // remainder. Nodes 4 and 2 form an edge of A, but nodes 1 and 8 are opposite corners.
  mdbWriteIntRecord(kDbEdgeelside, 0, Ints{1, 4, 2, -1, 1, 1, 8, -1, 2, 9, 10, 5, 1, 3}.data(), 14);
  std::vector<int32_t> edges;
  EXPECT_EQ(findElementEdge(0, 1, edges), 1);
  EXPECT_EQ(edges, (Ints{1}));
  EXPECT_EQ(intRecord(kDbEdgeelside, 0), (Ints{1, 4, 2, 1, 1, 1, 8, -1, 2, 9, 10, 5, 1, 3}))
      << "the found edge is kept, the unmatched one stays -1, the cut quadruple is ignored";
  int32_t side = -1;
  int32_t nodes[kMaxSideNodes];
  // Nodes 8 and 7 are an edge of A. It is found as side 6, and its two nodes are returned.
  EXPECT_EQ(findElementSideByNodes(1, 8, 7, &side, nodes), 2);
  EXPECT_EQ(side, 6);
  side = 3;
  // When a side is already given, its nodes are copied out and the given node numbers are not
  // used.
  EXPECT_EQ(findElementSideByNodes(1, 0, 0, &side, nodes), 2);
  EXPECT_EQ(Ints(nodes, nodes + 2), (Ints{1, 3}));
  side = -1;
  // A node pair that forms no side, or an unknown element, returns 0.
  EXPECT_EQ(findElementSideByNodes(1, 1, 8, &side, nodes), 0);
  EXPECT_EQ(findElementSideByNodes(99, 1, 2, &side, nodes), 0);

  int32_t type = -5;
  const int32_t* record = nullptr;
  // For an unknown element, both outputs keep the values they had before the call.
  EXPECT_EQ(getElementRecord(99, &type, &record), 0);
  EXPECT_EQ(type, -5);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(getElementRecord(2, &type, &record), 8);
  EXPECT_EQ(type, kDbHexa8);

  mdbWriteIntRecord(kDbFaceelface, 3, Ints{2, 4, 1, 1, 2, 0}.data(), 6);
  std::vector<int32_t> faces;
  // Record 3 holds the pairs (2,4), (1,1) and (2,0). Element 2's sides come back in record order.
  EXPECT_EQ(facesOfElementInFaceSet(3, 2, faces), 2);
  EXPECT_EQ(faces, (Ints{4, 0}));
  mdbWriteIntRecord(kDbFaceelement, 1, Ints{5, 2}.data(), 2);
  // The position of element 2 in record 1 is 1. An absent element, or a record that was never
  // written, gives -1.
  EXPECT_EQ(positionInFaceElementSet(1, 2), 1);
  EXPECT_EQ(positionInFaceElementSet(1, 7), -1);
  EXPECT_EQ(positionInFaceElementSet(4, 2), -1);
}

TEST_F(FaceList, SideAreasAndLengths) {
  struct Case {
    int32_t dimension;
    int32_t type;
    int32_t side;
    int32_t kind;
    double scale;
    double expected;
  };
  for (const Case& c : std::vector<Case>{{3, kDbHexa8, 0, 1, 1.0, 1.0},
                                         {3, kDbHexa27, 4, 1, 2.0, 4.0},
                                         {3, kDbHexa64, 5, 7, 1.0, 1.0},
                                         {3, kDbTetra10, 0, 1, 2.0, 2.0},
                                         {3, kDbTetra4, 3, 1, 1.0, std::sqrt(3.0) / 2},
                                         {3, kDbShell6, 0, 1, 1.0, 0.5},
                                         {3, kDbShell9, 0, 5, 3.0, 9.0},
                                         {3, kDbHexa27, 0, 2, 1.0, 1.0},
                                         {3, kDbHexa27, 8, 9, 2.0, 2.0},
                                         {2, kDbQuad9, 2, 3, 2.0, 2.0},
                                         {2, kDbTri6, 1, 3, 1.0, std::sqrt(2.0)}}) {
    TearDown();
    SetUp();
    // SetUp sets dimension 3 again, so the two-dimensional cases switch only after the reset.
    if (c.dimension == 2) useDimension(2);
    const auto x = referenceNodes(c.type);
    Ints nodes;
    for (std::size_t i = 0; i < x.size(); ++i) {
      node(static_cast<int32_t>(i + 1), c.scale * x[i][0], c.scale * x[i][1], c.scale * x[i][2]);
      nodes.push_back(static_cast<int32_t>(i + 1));
    }
    element(1, c.type, nodes);
    // The start value of 0.5 shows that the area is added to the sum, not written over it.
    double sum = 0.5;
    EXPECT_TRUE(elementFaceArea(1, c.side, c.kind, &sum));
    EXPECT_NEAR(sum - 0.5, c.expected, 1e-12) << "type " << c.type << " side " << c.side;
  }
}

TEST_F(FaceList, PermeabilityInterfacesGetOnePartnerPerNode) {
  TearDown();
  SetUp();
  useDimension(2);
  // Drops the fixture's continuum material, so the two magnetic materials are numbered 0 and 1.
  model_.material.clear();
  cmaterial& low = addMaterial({kKwMagneticField});
  cmaterial& high = addMaterial({kKwMagneticField});
  if (!giveProperty(low, L"prop_magnetic_permeability") || !giveProperty(high, L"prop_magnetic_permeability")) {
    GTEST_SKIP() << "the material class declares no permeability member yet";
  }
  // Two quadrilaterals side by side sharing the edge of nodes 2 and 4, materials 1 and 0.
  node(1, 0, 0);
  node(2, 1, 0);
  node(3, 0, 1);
  node(4, 1, 1);
  node(5, 2, 0);
  node(6, 2, 1);
  element(1, kDbQuad4, {1, 2, 3, 4}, 1);
  element(2, kDbQuad4, {2, 5, 4, 6}, 0);
  AnalysisLayout& a = analysisLayout();
  // Four unknowns per node: one magnetic component at 0 and two electric intensity components from
  // 1.
  a.variablesPerNode = 4;
  a.valuesPerNode = 4;
  a.groupStart[kStartMagnetic] = 0;
  a.magneticComponents = 1;
  a.groupStart[kStartElectricIntensity] = 1;
  a.electricComponents = 2;
  mdbSetDerivedWidths(kDbBeam3, 4);
  for (int32_t n = 1; n <= 6; ++n) mdbWriteIntRecord(kDbNodeFixedFlags, n, Ints{0, 0, 2, 0}.data(), 4);
  buildFaceNeighbourTables();
  std::vector<int32_t> items;
  collectPermeabilityBoundaryFaces(kDbPropMagneticPermeability, 3, items);
  // Only element 2, the one with the lower material number, records set 3.
  EXPECT_EQ(items, (Ints{2, 2, -1, -1, 0}));
  EXPECT_EQ(intRecord(kDbElementLoadSets, 2), (Ints{3}));
  EXPECT_TRUE(intRecord(kDbElementLoadSets, 1).empty());
  // The shared side runs from node 4 to node 2: partners 7 and 8, with the lower material,
  // after the boundary pairs of the node.
  for (const auto& [n, partner] : std::vector<std::pair<int32_t, int32_t>>{{4, 7}, {2, 8}}) {
    const Ints flags = intRecord(kDbNodePhysicsFlags, n);
    ASSERT_GE(flags.size(), 3u);
    // A partner node is appended as the last (partner, 0) pair. New nodes 7 and 8 follow the six
    // mesh nodes.
    EXPECT_EQ(flags[0] & 9, 9) << n;
    EXPECT_EQ(Ints(flags.end() - 2, flags.end()), (Ints{partner, 0})) << n;
  }
  EXPECT_EQ(intRecord(kDbNodeFixedFlags, 7), (Ints{0, 0, 2, 1})) << "only the intensity unknowns follow the node";
  // The partner takes node 4's place (1, 1) and starts with zero values.
  EXPECT_EQ(realRecord(kDbNode, 7), (Reals{1.0, 1.0}));
  EXPECT_EQ(realRecord(kDbNodeValues, 7), (Reals{0, 0, 0, 0}));
  std::vector<int32_t> none;
  // A property code that does not match the collector adds no entries.
  collectPermeabilityBoundaryFaces(kDbPropMagneticMagnet, 3, none);
  collectMagnetBoundaryFaces(kDbPropMagneticPermeability, 3, none);
  EXPECT_TRUE(none.empty());
}

TEST_F(FaceList, MagnetBoundaryEntriesHaveThreeWordsInThreeDimensions) {
  cmaterial& magnet = *model_.material[0];
  materialFieldCodes(magnet).push_back(kKwMagneticField);
  if (!giveProperty(magnet, L"prop_magnetic_magnet")) {
    GTEST_SKIP() << "the material class declares no magnet member yet";
  }
  twoHexahedra(kNeighbourInOrder);
  std::vector<int32_t> items;
  collectMagnetBoundaryFaces(kDbPropMagneticMagnet, 5, items);
  // Ten boundary faces with three words each give 30, and both elements take set 5.
  ASSERT_EQ(items.size(), 30u);
  EXPECT_EQ(Ints(items.begin(), items.begin() + 3), (Ints{1, 1, 0}));
  EXPECT_EQ(intRecord(kDbElementLoadSets, 1), (Ints{5}));
  EXPECT_EQ(intRecord(kDbElementLoadSets, 2), (Ints{5}));
}

}  // namespace
}  // namespace vorbix::test
