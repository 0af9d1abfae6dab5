#pragma once
// ElementFaceList: the one transient, process-wide list of element sides from which boundary
// sides are found. A side is a face of a solid, an edge of a plane element or shell, or a
// shell's surface; it is kept by its corner nodes (2, 3 or 4), so pairing compares node sets
// and the orientation of a side does not matter.
//
// A list is built (buildFaceList, or one of the builders below), paired, walked and freed by
// one operation (forEachBoundaryFace, buildFaceNeighbourTables, buildAleBoundaryFaces,
// collectMagnetBoundaryFaces). All arrays grow as sides are added. A side of a hexahedron drawn
// to an edge (corners 0 = 1 and 2 = 3, or 0 = 2 and 1 = 3: the collapsed face of a wedge written
// as a brick) is never listed.
//
// Analysis thread only, outside parallel passes; the list is not reentrant.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vorbix {

inline constexpr int32_t kFaceUnpaired = 1;
inline constexpr int32_t kFacePaired = 2;

struct ElementFaceList {
  int32_t faceCount = 0;
  // Per side its corner count followed by its corner nodes; nodes.size() is the fill.
  std::vector<int32_t> nodes;
  std::vector<int32_t> faceOffset;   // position of the side's count word in nodes
  std::vector<int32_t> faceElement;
  std::vector<int32_t> faceSide;     // local side number in the view the side was built with
  // Per element number 0..H: first side (-1 when none) and past-the-last side.
  std::vector<int32_t> elementFirst;
  std::vector<int32_t> elementEnd;
  // Per side after pairing: mark (1 boundary, 2 shared; a consumer negates the partner's mark
  // once it handled the pair) and partner side (-1 when none).
  std::vector<int32_t> pairMark;
  std::vector<int32_t> partner;
  // Per side after markFaceSets: body set + 1 of the last body set listing its element, face
  // set + 1 of the last face set naming the side; 0 when none.
  std::vector<int32_t> elementSet;
  std::vector<int32_t> faceSet;

  std::span<const int32_t> corners(int32_t face) const {
    const std::size_t at = static_cast<std::size_t>(faceOffset[static_cast<std::size_t>(face)]);
    return {nodes.data() + at + 1, static_cast<std::size_t>(nodes[at])};
  }
};

ElementFaceList& elementFaceList();
// Frees every array and sets the counts to 0.
void freeFaceList();

// Appends the sides (shell-face view: solids their faces, plane elements their edges, shells
// their surface) of elements 0..n-1 (database 25) or of the elements of record n of database
// 27 (body set) or 33 (surface set). With *initialised 0 the list is started afresh first and
// the flag set to 1.
void buildFaceList(int32_t database, int32_t n, uint8_t* initialised);
// Fills the pair records of all sides: sides with the same corner count and the same corner
// set are paired, the first candidate (in side order, among the sides that share the first
// corner) winning.
void pairCoincidentFaces();
// Fills the element-set and face-set numbers of all sides.
void markFaceSets();

// Builders in the default view (faces of solids, edges of plane elements and shells).
// buildElementFaceList starts a new list from every element except those of rigid bodies and
// writes a database-239 record of zeros (two words per side) for each.
void buildElementFaceList();
// Append the elements whose material lists flow_field, or of one material (any when negative)
// whose material holds the magnetic property of the database (125 permeability, 129 magnet).
void buildFlowFaceList();
void buildMagneticFaceList(int32_t database, int32_t material);
bool materialHasMagneticProperty(int32_t database, int32_t material);

using BoundaryFaceCallback = std::function<void(int32_t element, int32_t side, int32_t key, int32_t bodyMark,
                                                int32_t faceMark, uint8_t flagA, uint8_t flagB)>;
// For a list built with buildFaceList: pairs it, marks the sets, calls back for every
// unpaired side in list order, then frees the list and clears *started.
void forEachBoundaryFace(int32_t key, uint8_t flagA, uint8_t flagB, const BoundaryFaceCallback& callback,
                         uint8_t* started);

// Database 239 (per element, two words per side: the element and side across it, 0 0 on the
// boundary) and the boundary marks of database 251 (bit 0 and one (element, side) pair per
// boundary side through the node).
void buildFaceNeighbourTables();
// The same without freeing the list: it stays paired, each shared side once with a positive mark
// (its partner's mark negated), for a further walk; the caller frees it.
void fillFaceNeighbourTables();
// Marks the sides between flow elements and elements outside the flow region: bit 2 and an
// (element, side) pair in the nodes' database-251 records, the side's unit outward normal in
// their database-252 records. Returns the highest index of database 251 (-1 when empty).
int32_t buildAleBoundaryFaces();

// Selection entries (3-D: 1, element, side; 2-D: 2, element, -1, -1, side) of the boundary
// sides of the magnet materials (database 129 only); the key is appended once to each selected
// element's database-235 record.
void collectMagnetBoundaryFaces(int32_t database, int32_t key, std::vector<int32_t>& items);
// The same for the interface sides between two permeability materials (database 125 only);
// each interface node gets one partner node.
void collectPermeabilityBoundaryFaces(int32_t database, int32_t key, std::vector<int32_t>& items);

// Adds the area of one side (its length for edges and in 2-D) to *sum. The selection kind
// picks the view: 2 and 9 edges of solids; 1, 5 (and 0 in 3-D) shell surfaces; else default.
bool elementFaceArea(int32_t element, int32_t side, int32_t kind, double* sum);

// Appends the key to the element's database-235 record unless it is there already.
void appendElementKeyOnce(int32_t element, int32_t key);

}  // namespace vorbix
