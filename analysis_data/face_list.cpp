/*
 * Builds a process-wide list of element sides from the mesh database, matches sides that coincide,
 * and turns the unmatched ones into boundary data. A build starts with startList, which frees the
 * old list and sizes the per-element arrays, and appends the sides of the chosen elements through
 * appendElementSides. pairCoincidentFaces then pairs sides with the same corner nodes; a side left
 * unpaired bounds the chosen group of elements. The consumers write face-neighbour records, node
 * flag records, flow normals, load-set keys or selection items, or pass each boundary side to a
 * callback. Because all of them share elementFaceList, starting a new build discards a list not
 * yet consumed.
 */
#include "analysis_data/face_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/constraint_hooks.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/material_access.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/quadrature_1d.h"
#include "analysis_data/rigid_body_lookup.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

// Bits of the first word of a node's physics-flags record: a boundary side, a flow-boundary side,
// and a node that has a partner node across a material interface.
constexpr int32_t kBoundaryBit = 1;
constexpr int32_t kFlowBoundaryBit = 4;
constexpr int32_t kPartnerBit = 8;

// Copies the record so it can be grown and written back.
std::vector<int32_t> intRecord(int32_t database, int32_t index) {
  const std::span<int32_t> record = mdbIntView(database, index, 0);
  return {record.begin(), record.end()};
}

void writeInts(int32_t database, int32_t index, const std::vector<int32_t>& values) {
  mdbWriteIntRecord(database, index, values.data(), static_cast<int32_t>(values.size()));
}

// Gives -1 when the element has no material record.
int32_t elementMaterial(int32_t element) {
  const std::span<int32_t> material = mdbIntView(kDbElementMaterialtype, element, 0);
  return material.empty() ? -1 : material[0];
}

// Sizes the per-element arrays for element numbers 0..highest (keeping what is there).
void reserveElements(ElementFaceList& list, int32_t highest) {
  // The max with -1 turns a highest index of -1 (no elements) into size 0. New entries get
  // elementFirst -1, meaning no sides are listed for that element.
  const std::size_t size = static_cast<std::size_t>(std::max(highest, -1) + 1);
  if (list.elementFirst.size() < size) {
    list.elementFirst.resize(size, -1);
    list.elementEnd.resize(size, 0);
  }
}

void startList() {
  freeFaceList();
  reserveElements(elementFaceList(), mdbLastIndex(kDbElement, nullptr, 0));
}

// Appends the listed sides of one element in a view; returns the element's side count in
// that view (0 when it has no record).
int32_t appendElementSides(int32_t element, int32_t viewFlags) {
  ElementFaceList& list = elementFaceList();
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(element, &type, &nodes);
  // Element -1 or a record without nodes adds nothing and leaves elementFirst at -1.
  if (count < 1 || element < 0) return 0;
  reserveElements(list, element);
  const ElementSideTable sides = getElementSides(type, viewFlags);
  const std::size_t e = static_cast<std::size_t>(element);
  // Every element handled here gets a range, even when all its sides are skipped, so that range is
  // empty rather than -1.
  list.elementFirst[e] = list.faceCount;
  for (int32_t j = 0; j < sides.sideCount; ++j) {
    const std::span<const int32_t> corners = sides.sideCorners(j);
    // A record with fewer nodes than this side's corners needs cannot form the side. It is skipped
    // but still counted in the return value.
    if (std::any_of(corners.begin(), corners.end(), [&](int32_t c) { return c >= count; })) continue;
    // A hexahedron face drawn to an edge has no area and is not listed.
    if (collapsedHexahedronSide(type, nodes, corners)) continue;
    // Layout in nodes: at faceOffset, the corner count followed by the global corner node numbers.
    // faceSide keeps the table index j, not the position among the kept sides.
    list.faceOffset.push_back(static_cast<int32_t>(list.nodes.size()));
    list.faceElement.push_back(element);
    list.faceSide.push_back(j);
    list.nodes.push_back(static_cast<int32_t>(corners.size()));
    for (const int32_t c : corners) list.nodes.push_back(nodes[c]);
    ++list.faceCount;
  }
  list.elementEnd[e] = list.faceCount;
  // Returns the table's side count, not the number kept, so buildElementFaceList sizes the
  // neighbour record for every table side.
  return sides.sideCount;
}

// The element's nodes of side j in a view (all side nodes, not only the corners).
std::vector<int32_t> sideNodes(int32_t element, int32_t side, int32_t viewFlags) {
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(element, &type, &nodes);
  std::vector<int32_t> out;
  const ElementSideTable sides = getElementSides(type, viewFlags);
  if (count == 0 || side < 0 || side >= sides.sideCount) return out;
  for (const int32_t local : sides.side(side)) {
    // Table indices past the record's length are dropped, so a shortened record gives fewer nodes.
    if (local < count) out.push_back(nodes[local]);
  }
  return out;
}

// Sets a flag bit in the node's database-251 record (made as [bit] when absent) and appends
// the pair (element, side).
void markNode(int32_t node, int32_t bit, int32_t element, int32_t side) {
  // Record layout: the flag word, then one (element, side) pair per marking. Markings accumulate,
  // so a node on several sides holds several pairs.
  std::vector<int32_t> record = intRecord(kDbNodePhysicsFlags, node);
  if (record.empty()) {
    record.push_back(bit);
  } else {
    record[0] |= bit;
  }
  record.push_back(element);
  record.push_back(side);
  writeInts(kDbNodePhysicsFlags, node, record);
}

void appendSelection(std::vector<int32_t>& items, int32_t element, int32_t side) {
  // In 3D an item is the triple (1, element, side); otherwise it is the five words (2, element,
  // -1, -1, side).
  if (runState().dimension == 3) {
    items.insert(items.end(), {1, element, side});
  } else {
    items.insert(items.end(), {2, element, -1, -1, side});
  }
}

// Two words per side of the element: the element and side across it.
std::pair<int32_t, int32_t> acrossSide(int32_t element, int32_t side) {
  const std::span<int32_t> record = mdbIntView(kDbFaceNeighbour, element, 0);
  const std::size_t at = 2 * static_cast<std::size_t>(side);
  // {0, 0} is the no-neighbour value. fillFaceNeighbourTables writes it for boundary sides, and a
  // side outside the record reads the same way.
  if (side < 0 || at + 1 >= record.size()) return {0, 0};
  return {record[at], record[at + 1]};
}

void setAcross(int32_t element, int32_t side, int32_t otherElement, int32_t otherSide) {
  const std::span<int32_t> record = mdbIntView(kDbFaceNeighbour, element, 0);
  const std::size_t at = 2 * static_cast<std::size_t>(side);
  // A side beyond the record is ignored. buildElementFaceList makes the record two words per side
  // beforehand.
  if (side < 0 || at + 1 >= record.size()) return;
  record[at] = otherElement;
  record[at + 1] = otherSide;
}

// Shape derivatives of a side of n nodes at natural point (r, s): n = 3 and 6 triangles in
// row order on (0..1, 0..1), 4, 9 and 16 quadrilaterals in tensor order on (-1..1)^2.
bool faceDerivatives(int32_t n, double r, double s, double* dr, double* ds) {
  // Linear triangle with corners at (0,0), (1,0) and (0,1), so the derivatives are constant.
  if (n == 3) {
    const double a[3] = {-1.0, 1.0, 0.0};
    const double b[3] = {-1.0, 0.0, 1.0};
    std::copy(a, a + 3, dr);
    std::copy(b, b + 3, ds);
    return true;
  }
  if (n == 6) {
    // l1, l2 and l3 belong to corner nodes 0, 2 and 5. Mid-side nodes 1, 3 and 4 lie on the edges
    // 0–2, 0–5 and 2–5, matching the row-by-row order 0 1 2 / 3 4 / 5.
    const double l1 = 1.0 - r - s;
    const double l2 = r;
    const double l3 = s;
    // d/dr: dl1 = -1, dl2 = 1, dl3 = 0; d/ds: dl1 = -1, dl2 = 0, dl3 = 1.
    dr[0] = -(4 * l1 - 1);
    ds[0] = -(4 * l1 - 1);
    dr[1] = 4 * (l1 - l2);
    ds[1] = -4 * l2;
    dr[2] = 4 * l2 - 1;
    ds[2] = 0.0;
    dr[3] = -4 * l3;
    ds[3] = 4 * (l1 - l3);
    dr[4] = 4 * l3;
    ds[4] = 4 * l2;
    dr[5] = 0.0;
    ds[5] = 4 * l3 - 1;
    return true;
  }
  // Quadrilaterals have p nodes per direction. Any other count returns false and leaves dr and ds
  // unwritten.
  const int32_t p = n == 4 ? 2 : n == 9 ? 3 : n == 16 ? 4 : 0;
  if (p == 0) return false;
  double nr[4];
  double dnr[4];
  double ns[4];
  double dns[4];
  lagrangeShapeDerivatives(r, p, nr, dnr);
  lagrangeShapeDerivatives(s, p, ns, dns);
  // Tensor product: node i + p j takes the 1D derivative in the direction being differentiated and
  // the 1D value in the other.
  for (int32_t j = 0; j < p; ++j) {
    for (int32_t i = 0; i < p; ++i) {
      dr[i + p * j] = dnr[i] * ns[j];
      ds[i + p * j] = nr[i] * dns[j];
    }
  }
  return true;
}

}  // namespace

ElementFaceList& elementFaceList() {
  static ElementFaceList list;
  return list;
}

void freeFaceList() { elementFaceList() = ElementFaceList{}; }

// The caller's byte starts a fresh list only once; later calls append to it. For the element
// database the first n elements are taken, and for a body- or face-element set the elements listed
// in its record n. Shells count as one face each.
void buildFaceList(int32_t database, int32_t n, uint8_t* initialised) {
  if (*initialised == 0) {
    *initialised = 1;
    startList();
  }
  // The database number may arrive negated; only its magnitude is used.
  database = absInt(database);
  if (database == kDbElement) {
    for (int32_t e = 0; e < n; ++e) appendElementSides(e, kShellFaceView);
  } else if (database == kDbBodyelement || database == kDbFaceelement) {
    for (const int32_t e : intRecord(database, n)) appendElementSides(e, kShellFaceView);
  }
}

void pairCoincidentFaces() {
  ElementFaceList& list = elementFaceList();
  const std::size_t count = static_cast<std::size_t>(list.faceCount);
  // Every mark and partner is reset, so the pairing can run again on a list that has grown.
  list.pairMark.assign(count, kFaceUnpaired);
  list.partner.assign(count, -1);
  // Node number -> the sides that hold it, in side order.
  std::unordered_map<int32_t, std::vector<int32_t>> sidesOfNode;
  for (int32_t i = 0; i < list.faceCount; ++i) {
    for (const int32_t node : list.corners(i)) {
      std::vector<int32_t>& sides = sidesOfNode[node];
      // A side listing one node twice would otherwise be entered twice for that node. Sides are
      // visited in order, so checking the last entry is enough.
      if (sides.empty() || sides.back() != i) sides.push_back(i);
    }
  }
  // Only sides sharing this side's first corner are candidates. The first one not yet paired, with
  // the same corner count and holding every corner of this side, becomes the partner. Each side
  // pairs at most once, so of three coincident sides the third stays unpaired.
  for (int32_t i = 0; i < list.faceCount; ++i) {
    const std::size_t a = static_cast<std::size_t>(i);
    if (list.pairMark[a] == kFacePaired) continue;
    const std::span<const int32_t> mine = list.corners(i);
    for (const int32_t j : sidesOfNode[mine.front()]) {
      const std::size_t b = static_cast<std::size_t>(j);
      if (j == i || list.partner[b] != -1) continue;
      const std::span<const int32_t> theirs = list.corners(j);
      if (theirs.size() != mine.size()) continue;
      const bool same = std::all_of(mine.begin(), mine.end(), [&](int32_t node) {
        return std::find(theirs.begin(), theirs.end(), node) != theirs.end();
      });
      if (!same) continue;
      list.pairMark[a] = kFacePaired;
      list.pairMark[b] = kFacePaired;
      list.partner[a] = j;
      list.partner[b] = i;
      break;
    }
  }
}

void markFaceSets() {
  ElementFaceList& list = elementFaceList();
  const std::size_t count = static_cast<std::size_t>(list.faceCount);
  // An element has listed sides only when it was appended, which is when elementFirst >= 0.
  const auto hasFaces = [&](int32_t e) {
    return e >= 0 && static_cast<std::size_t>(e) < list.elementFirst.size() &&
           list.elementFirst[static_cast<std::size_t>(e)] >= 0;
  };
  list.elementSet.assign(count, 0);
  const int32_t lastBody = mdbLastIndex(kDbBodyelement, nullptr, 0);
  // A side's elementSet is 1 + the body-element set of its element, or 0 for none. An element in
  // several sets keeps the highest set.
  for (int32_t set = 0; set <= lastBody; ++set) {
    for (const int32_t e : intRecord(kDbBodyelement, set)) {
      if (!hasFaces(e)) continue;
      const std::size_t at = static_cast<std::size_t>(e);
      for (int32_t f = list.elementFirst[at]; f < list.elementEnd[at]; ++f) list.elementSet[static_cast<std::size_t>(f)] = set + 1;
    }
  }
  list.faceSet.assign(count, 0);
  const int32_t lastFace = mdbLastIndex(kDbFaceelface, nullptr, 0);
  for (int32_t set = 0; set <= lastFace; ++set) {
    const std::vector<int32_t> pairs = intRecord(kDbFaceelface, set);
    // Face-element sets hold (element, side) pairs, and a trailing odd word is ignored. Matching
    // uses the side's table index.
    for (std::size_t p = 0; p + 2 <= pairs.size(); p += 2) {
      const int32_t e = pairs[p];
      if (!hasFaces(e)) continue;
      const std::size_t at = static_cast<std::size_t>(e);
      for (int32_t f = list.elementFirst[at]; f < list.elementEnd[at]; ++f) {
        if (list.faceSide[static_cast<std::size_t>(f)] == pairs[p + 1]) list.faceSet[static_cast<std::size_t>(f)] = set + 1;
      }
    }
  }
}

void buildElementFaceList() {
  // The list is freed and the neighbour database cleared first, so every neighbour record is
  // rewritten by this pass.
  startList();
  mdbClearDatabase(kDbFaceNeighbour, 0);
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  const int32_t materials = static_cast<int32_t>(analysisLayout().model ? analysisLayout().model->material.size() : 0);
  for (int32_t e = 0; e <= last; ++e) {
    if (!mdbHasRecord(kDbElement, e, 0)) continue;
    // Rigid-body elements stay out of the list, so they never pair and get no neighbour record.
    if (elementRigidBody(e, nullptr, materials, 1, 0)) continue;
    const int32_t sides = appendElementSides(e, 0);
    if (sides > 0) {
      // Two zero words per table side: every side starts as a boundary until
      // fillFaceNeighbourTables writes its neighbour.
      const std::vector<int32_t> zeros(2 * static_cast<std::size_t>(sides), 0);
      writeInts(kDbFaceNeighbour, e, zeros);
    }
  }
}

void buildFlowFaceList() {
  // Does not free the list but appends to the current one, so buildAleBoundaryFaces calls
  // startList first.
  reserveElements(elementFaceList(), mdbLastIndex(kDbElement, nullptr, 0));
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  for (int32_t e = 0; e <= last; ++e) {
    if (!mdbHasRecord(kDbElement, e, 0)) continue;
    const cmaterial* material = modelMaterial(elementMaterial(e));
    if (material != nullptr && materialHasField(*material, kKwFlowField)) appendElementSides(e, 0);
  }
}

bool materialHasMagneticProperty(int32_t database, int32_t material) {
  const cmaterial* m = modelMaterial(material);
  if (m == nullptr) return false;
  // Only the two magnetic property databases are recognised; any other gives false.
  if (database == kDbPropMagneticPermeability) return materialHas(*m, L"prop_magnetic_permeability");
  if (database == kDbPropMagneticMagnet) return materialHas(*m, L"prop_magnetic_magnet");
  return false;
}

void buildMagneticFaceList(int32_t database, int32_t material) {
  reserveElements(elementFaceList(), mdbLastIndex(kDbElement, nullptr, 0));
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  for (int32_t e = 0; e <= last; ++e) {
    if (!mdbHasRecord(kDbElement, e, 0)) continue;
    const int32_t m = elementMaterial(e);
    // A negative material selects every material that has the property.
    if (material >= 0 && m != material) continue;
    if (materialHasMagneticProperty(database, m)) appendElementSides(e, 0);
  }
}

void forEachBoundaryFace(int32_t key, uint8_t flagA, uint8_t flagB, const BoundaryFaceCallback& callback,
                         uint8_t* started) {
  // The callback gets each unpaired side with its element set and face set (0 when none), plus the
  // key and both flags unchanged.
  pairCoincidentFaces();
  markFaceSets();
  const ElementFaceList& list = elementFaceList();
  for (int32_t f = 0; f < list.faceCount; ++f) {
    const std::size_t i = static_cast<std::size_t>(f);
    if (list.pairMark[i] != kFaceUnpaired) continue;
    callback(list.faceElement[i], list.faceSide[i], key, list.elementSet[i], list.faceSet[i], flagA, flagB);
  }
  freeFaceList();
  // Clearing the caller's byte makes the next buildFaceList with it start a new list.
  if (started) *started = 0;
}

void buildFaceNeighbourTables() {
  fillFaceNeighbourTables();
  freeFaceList();
}

// Builds a fresh list of all elements and leaves it in place; buildFaceNeighbourTables frees it
// afterwards.
void fillFaceNeighbourTables() {
  buildElementFaceList();
  pairCoincidentFaces();
  ElementFaceList& list = elementFaceList();
  for (int32_t f = 0; f < list.faceCount; ++f) {
    const std::size_t i = static_cast<std::size_t>(f);
    const int32_t element = list.faceElement[i];
    const int32_t side = list.faceSide[i];
    // A boundary side gets no neighbour, and each of its nodes (all side nodes, not only the
    // corners) gets the boundary bit and the pair (element, side).
    if (list.pairMark[i] == kFaceUnpaired) {
      setAcross(element, side, 0, 0);
      for (const int32_t node : sideNodes(element, side, 0)) markNode(node, kBoundaryBit, element, side);
    } else if (list.pairMark[i] == kFacePaired) {
      // Both directions of the pair are written from this face, and the partner's mark is negated.
      const std::size_t p = static_cast<std::size_t>(list.partner[i]);
      list.pairMark[p] = -list.pairMark[p];
      setAcross(element, side, list.faceElement[p], list.faceSide[p]);
      setAcross(list.faceElement[p], list.faceSide[p], element, side);
    }
  }
}

int32_t buildAleBoundaryFaces() {
  startList();
  buildFlowFaceList();
  pairCoincidentFaces();
  const ElementFaceList& list = elementFaceList();
  for (int32_t f = 0; f < list.faceCount; ++f) {
    const std::size_t i = static_cast<std::size_t>(f);
    if (list.pairMark[i] != kFaceUnpaired) continue;
    const int32_t element = list.faceElement[i];
    const int32_t side = list.faceSide[i];
    // Relies on neighbour records filled earlier. A side unpaired among the flow elements but with
    // an element across it in the whole mesh is a flow interface. Sides with nothing across are
    // skipped.
    if (acrossSide(element, side).first == 0) continue;
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(element, &type, &nodes);
    double normal[3] = {0.0, 0.0, 0.0};
    elementFaceNormals(element, side, type, count, nodes, nullptr, normal, 0);
    for (const int32_t node : sideNodes(element, side, 0)) {
      markNode(node, kFlowBoundaryBit, element, side);
      const std::span<double> old = mdbRealView(kDbFlowBoundaryNormals, node, 0);
      std::vector<double> normals(old.begin(), old.end());
      // Each interface side touching a node appends three reals, one normal per side, in the same
      // order as the flow markings in its flag record.
      normals.insert(normals.end(), normal, normal + 3);
      mdbWriteRealRecord(kDbFlowBoundaryNormals, node, normals.data(), static_cast<int32_t>(normals.size()));
    }
  }
  freeFaceList();
  // Returns the last index of the node flags database.
  return mdbLastIndex(kDbNodePhysicsFlags, nullptr, 0);
}

void appendElementKeyOnce(int32_t element, int32_t key) {
  std::vector<int32_t> record = intRecord(kDbElementLoadSets, element);
  // A key already present is not added again.
  if (std::find(record.begin(), record.end(), key) != record.end()) return;
  record.push_back(key);
  writeInts(kDbElementLoadSets, element, record);
}

void collectMagnetBoundaryFaces(int32_t database, int32_t key, std::vector<int32_t>& items) {
  if (database != kDbPropMagneticMagnet) return;
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return;
  int32_t highest = -1;
  for (std::size_t m = 0; m < model->material.size(); ++m) {
    if (materialHasMagneticProperty(database, static_cast<int32_t>(m))) highest = static_cast<int32_t>(m);
  }
  // Each magnet material gets a list of its own, so sides shared by two of its elements pair off
  // and the unpaired ones bound its region. startList frees the previous material's list.
  for (int32_t m = 0; m <= highest; ++m) {
    if (!materialHasMagneticProperty(database, m)) continue;
    startList();
    buildMagneticFaceList(database, m);
    pairCoincidentFaces();
    const ElementFaceList& list = elementFaceList();
    for (int32_t f = 0; f < list.faceCount; ++f) {
      const std::size_t i = static_cast<std::size_t>(f);
      if (list.pairMark[i] != kFaceUnpaired) continue;
      appendSelection(items, list.faceElement[i], list.faceSide[i]);
      appendElementKeyOnce(list.faceElement[i], key);
    }
  }
  freeFaceList();
}

void collectPermeabilityBoundaryFaces(int32_t database, int32_t key, std::vector<int32_t>& items) {
  if (database != kDbPropMagneticPermeability) return;
  AnalysisLayout& a = analysisLayout();
  // Partner nodes get numbers after the highest mesh node, the tying nodes and one per rigid body,
  // counting up as they are made.
  int32_t nextNode = a.highestNode + constraintHooks().mlsTyingNodeCount() + a.rigidBodyCount + 1;
  const int32_t unknowns = a.variablesPerNode;
  const int32_t values = a.valuesPerNode;
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  for (int32_t e = 0; e <= last; ++e) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(e, &type, &nodes);
    if (count == 0) continue;
    const int32_t material = elementMaterial(e);
    if (!materialHasMagneticProperty(database, material)) continue;
    const ElementSideTable sides = getElementSides(type, 0);
    for (int32_t j = 0; j < sides.sideCount; ++j) {
      const std::span<const int32_t> corners = sides.sideCorners(j);
      if (std::any_of(corners.begin(), corners.end(), [&](int32_t c) { return c >= count; })) continue;
      if (collapsedHexahedronSide(type, nodes, corners)) continue;
      const int32_t across = acrossSide(e, j).first;
      if (across == 0) continue;
      const int32_t other = elementMaterial(across);
      // Each interface is taken once, from the side whose material number is lower. Interfaces
      // with a magnet material on either side are skipped here.
      if (other <= material || materialHasMagneticProperty(kDbPropMagneticMagnet, material) ||
          materialHasMagneticProperty(kDbPropMagneticMagnet, other)) {
        continue;
      }
      appendSelection(items, e, j);
      appendElementKeyOnce(e, key);
      for (const int32_t v : sideNodes(e, j, 0)) {
        std::vector<int32_t> record = intRecord(kDbNodePhysicsFlags, v);
        // A node that already has a partner keeps it; only the material word at the end of its
        // record is lowered to the smaller material.
        if (!record.empty() && (record[0] & kPartnerBit) != 0) {
          record.back() = std::min(record.back(), material);
          writeInts(kDbNodePhysicsFlags, v, record);
          continue;
        }
        const int32_t partner = nextNode++;
        if (record.empty()) {
          record = {kPartnerBit, e, j};
        } else {
          record[0] |= kPartnerBit;
        }
        // The record ends with (partner, material), which is why the material is read as the last
        // word above.
        record.push_back(partner);
        record.push_back(material);
        writeInts(kDbNodePhysicsFlags, v, record);
        // The partner keeps only the intensity unknowns of its node free.
        std::vector<int32_t> fixed(static_cast<std::size_t>(std::max(unknowns, 0)), 1);
        const std::vector<int32_t> own = intRecord(kDbNodeFixedFlags, v);
        // Copies the node's own fixed flags for one unknown group, bounded by the unknown count
        // and the record's length. A negative group start copies nothing.
        const auto copyGroup = [&](int32_t start, int32_t length) {
          for (int32_t k = 0; k < length; ++k) {
            const int32_t at = start + k;
            if (start >= 0 && at < unknowns && static_cast<std::size_t>(at) < own.size()) {
              fixed[static_cast<std::size_t>(at)] = own[static_cast<std::size_t>(at)];
            }
          }
        };
        copyGroup(a.groupStart[kStartElectricIntensity], a.electricComponents);
        copyGroup(a.groupStart[kStartMagnetic], a.magneticComponents);
        if (!fixed.empty()) writeInts(kDbNodeFixedFlags, partner, fixed);
        // The partner starts at the node's coordinates with all its values zero.
        const std::span<double> x = mdbRealView(kDbNode, v, 0);
        const std::vector<double> xyz(x.begin(), x.end());
        if (!xyz.empty()) mdbWriteRealRecord(kDbNode, partner, xyz.data(), static_cast<int32_t>(xyz.size()));
        if (values > 0) {
          const std::vector<double> zeros(static_cast<std::size_t>(values), 0.0);
          mdbWriteRealRecord(kDbNodeValues, partner, zeros.data(), values);
        }
      }
    }
  }
}

bool elementFaceArea(int32_t element, int32_t side, int32_t kind, double* sum) {
  const int32_t dimension = runState().dimension;
  // Kind 2 or 9 measures edges. Kind 1, 5, or 0 in 3D uses the view where a shell is one face. Any
  // other kind uses the default view.
  int32_t view = 0;
  if (kind == 2 || kind == 9) {
    view = kEdgeView;
  } else if (kind == 1 || kind == 5 || (kind == 0 && dimension == 3)) {
    view = kShellFaceView;
  }
  int32_t type = 0;
  const int32_t* record = nullptr;
  const int32_t count = getElementRecord(element, &type, &record);
  const ElementSideTable sides = getElementSides(type, view);
  // Always returns true. A missing record, a bad side or a short record adds nothing to *sum.
  if (count == 0 || side < 0 || side >= sides.sideCount) return true;
  std::vector<std::array<double, 3>> x;
  for (const int32_t local : sides.side(side)) {
    if (local >= count) return true;
    std::array<double, 3> p{0.0, 0.0, 0.0};
    const std::span<double> xyz = mdbRealView(kDbNode, record[local], 0);
    for (std::size_t k = 0; k < 3 && k < xyz.size(); ++k) p[k] = xyz[k];
    x.push_back(p);
  }
  const int32_t n = static_cast<int32_t>(x.size());
  const bool lineSide = sides.cornersPerSide == 2;
  constexpr int32_t kPoints = 4;
  double g[kPoints];
  double w[kPoints];
  gaussPoints(kPoints, g, w);
  // In 3D a line side counts as the straight distance between its first and last nodes.
  if (lineSide && dimension == 3) {
    const std::array<double, 3>& a = x.front();
    const std::array<double, 3>& b = x.back();
    *sum += std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
    return true;
  }
  // In 2D the length integrates |dx/dg| of the side's n-node Lagrange interpolation at four Gauss
  // points.
  if (lineSide) {
    double shape[5];
    double derivative[5];
    for (int32_t q = 0; q < kPoints; ++q) {
      lagrangeShapeDerivatives(g[q], n, shape, derivative);
      double t[3] = {0.0, 0.0, 0.0};
      for (int32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) t[k] += derivative[i] * x[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
      }
      *sum += 2.0 * w[q] * std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    }
    return true;
  }
  // A face integrates |t1 × t2| on a 4 × 4 Gauss grid. Triangles map the square onto the triangle
  // by r = u, s = v(1 - u). The collapse has Jacobian 1 - u, and the (-1,1)² to (0,1)² map
  // contributes a factor of 1/4. That is why the triangle weight is w w (1 - u) where the
  // quadrilateral one is 4 w w.
  const bool triangle = n == 3 || n == 6;
  double dr[16];
  double ds[16];
  for (int32_t qa = 0; qa < kPoints; ++qa) {
    for (int32_t qb = 0; qb < kPoints; ++qb) {
      double r = g[qa];
      double s = g[qb];
      double weight = 4.0 * w[qa] * w[qb];
      if (triangle) {
        // Collapsed square: u, v in (0, 1), r = u, s = v (1 - u).
        const double u = 0.5 * (g[qa] + 1.0);
        const double v = 0.5 * (g[qb] + 1.0);
        r = u;
        s = v * (1.0 - u);
        weight = w[qa] * w[qb] * (1.0 - u);
      }
      // A side with any other node count fails at the first point and adds nothing.
      if (!faceDerivatives(n, r, s, dr, ds)) return true;
      double t1[3] = {0.0, 0.0, 0.0};
      double t2[3] = {0.0, 0.0, 0.0};
      for (int32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
          t1[k] += dr[i] * x[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
          t2[k] += ds[i] * x[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
        }
      }
      const double c[3] = {t1[1] * t2[2] - t1[2] * t2[1], t1[2] * t2[0] - t1[0] * t2[2], t1[0] * t2[1] - t1[1] * t2[0]};
      *sum += weight * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
  }
  return true;
}

}  // namespace vorbix
