/*
 * Static tables of local node numbers for every element type, flattened side after side, and two
 * lookups that wrap them in an ElementSideTable. The table holds the side count, the nodes per
 * side, the sides, the corners per side and the corners. getElementSides gives a solid's faces, or
 * its edges in the edge view; a 2-D element's edges; and a shell's edges, or its single face in
 * the shell-face view. getElementFaceLoops gives each face's boundary nodes in walking order,
 * interior nodes left out. Quadrilaterals and hexahedra number nodes as a grid with i fastest,
 * then j, then k; triangles and tetrahedra number them row by row in layers.
 */
#include "analysis_data/element_sides.h"

namespace vorbix {

namespace {

// Lines.
constexpr int32_t kLine[] = {0, 1};

// Triangles.
constexpr int32_t kTri3Edges[] = {0, 1, 1, 2, 2, 0};
// Each edge runs corner, mid node, corner (0-1-2, 2-4-5, 5-3-0), so consecutive edges share their
// end corner.
constexpr int32_t kTri6Edges[] = {0, 1, 2, 2, 4, 5, 5, 3, 0};
// Corner tables list only each side's corners, here the two ends of every edge.
constexpr int32_t kTri6EdgeCorners[] = {0, 2, 2, 5, 5, 0};
constexpr int32_t kShell3Face[] = {0, 1, 2};
constexpr int32_t kShell6Face[] = {0, 1, 2, 3, 4, 5};
// The corners of a six-node triangle numbered row by row are 0, 2 and 5.
constexpr int32_t kShell6FaceCorners[] = {0, 2, 5};

// Quadrilaterals: sides i = 0, i = p, j = 0, j = p.
constexpr int32_t kQuad4Edges[] = {2, 0, 1, 3, 0, 1, 3, 2};
// The same four sides on the 3 by 3 grid, each passing through its mid node.
constexpr int32_t kQuad9Edges[] = {6, 3, 0, 2, 5, 8, 0, 1, 2, 8, 7, 6};
constexpr int32_t kQuad9EdgeCorners[] = {6, 0, 2, 8, 0, 2, 8, 6};
// The 4 by 4 grid: corners 0, 3, 12 and 15, with four nodes per edge.
constexpr int32_t kQuad16Edges[] = {12, 8, 4, 0, 3, 7, 11, 15, 0, 1, 2, 3, 15, 14, 13, 12};
constexpr int32_t kQuad16EdgeCorners[] = {12, 0, 3, 15, 0, 3, 15, 12};
constexpr int32_t kShell4Face[] = {0, 1, 2, 3};
constexpr int32_t kShell9Face[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr int32_t kShell9FaceCorners[] = {0, 2, 6, 8};
constexpr int32_t kShell16Face[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int32_t kShell16FaceCorners[] = {0, 3, 12, 15};

// Tetrahedra.
constexpr int32_t kTetra4Faces[] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
constexpr int32_t kTetra4Edges[] = {0, 1, 0, 2, 1, 2, 0, 3, 1, 3, 2, 3};
// Six nodes per face in the face's own row-by-row numbering, so the face's corners sit at
// positions 0, 2 and 5.
constexpr int32_t kTetra10Faces[] = {0, 3, 5, 1, 4, 2, 0, 1, 2, 6, 7, 9, 0, 6, 9, 3, 8, 5, 2, 4, 5, 7, 8, 9};
constexpr int32_t kTetra10FaceCorners[] = {0, 5, 2, 0, 2, 9, 0, 9, 5, 2, 5, 9};
constexpr int32_t kTetra10Edges[] = {0, 1, 2, 0, 3, 5, 2, 4, 5, 0, 6, 9, 2, 7, 9, 5, 8, 9};
constexpr int32_t kTetra10EdgeCorners[] = {0, 2, 0, 5, 2, 5, 0, 9, 2, 9, 5, 9};

// Hexahedra: faces i = 0, i = p, j = 0, j = p, k = 0, k = p, each row by row in the face's own
// axes; edges: the four of k = 0 (j = 0, i = p, j = p, i = 0), the four of k = p, then the
// four along k.
constexpr int32_t kHexa8Faces[] = {2, 0, 6, 4, 1, 3, 5, 7, 0, 1, 4, 5, 3, 2, 7, 6, 2, 3, 0, 1, 4, 5, 6, 7};
constexpr int32_t kHexa8Edges[] = {0, 1, 1, 3, 2, 3, 0, 2, 4, 5, 5, 7, 6, 7, 4, 6, 0, 4, 1, 5, 3, 7, 2, 6};
// Nine nodes per face in the face's own axes; the corners sit at positions 0, 2, 6 and 8.
constexpr int32_t kHexa27Faces[] = {
    6, 3, 0, 15, 12, 9,  24, 21, 18,  //
    2, 5, 8, 11, 14, 17, 20, 23, 26,  //
    0, 1, 2, 9,  10, 11, 18, 19, 20,  //
    8, 7, 6, 17, 16, 15, 26, 25, 24,  //
    2, 1, 0, 5,  4,  3,  8,  7,  6,   //
    18, 19, 20, 21, 22, 23, 24, 25, 26};
constexpr int32_t kHexa27FaceCorners[] = {6, 0, 24, 18, 2, 8, 20, 26, 0, 2, 18, 20,
                                          8, 6, 26, 24, 2, 0, 8,  6,  18, 20, 24, 26};
constexpr int32_t kHexa27Edges[] = {0,  1,  2,  2,  5,  8,  6,  7,  8,  0, 3,  6,  18, 19, 20, 20, 23, 26,
                                    24, 25, 26, 18, 21, 24, 0,  9,  18, 2, 11, 20, 8,  17, 26, 6,  15, 24};
constexpr int32_t kHexa27EdgeCorners[] = {0, 2, 2, 8, 6, 8, 0, 6, 18, 20, 20, 26, 24, 26, 18, 24, 0, 18, 2, 20, 8, 26, 6, 24};
// Sixteen nodes per face; the corners sit at positions 0, 3, 12 and 15.
constexpr int32_t kHexa64Faces[] = {
    12, 8,  4,  0,  28, 24, 20, 16, 44, 40, 36, 32, 60, 56, 52, 48,  //
    3,  7,  11, 15, 19, 23, 27, 31, 35, 39, 43, 47, 51, 55, 59, 63,  //
    0,  1,  2,  3,  16, 17, 18, 19, 32, 33, 34, 35, 48, 49, 50, 51,  //
    15, 14, 13, 12, 31, 30, 29, 28, 47, 46, 45, 44, 63, 62, 61, 60,  //
    3,  2,  1,  0,  7,  6,  5,  4,  11, 10, 9,  8,  15, 14, 13, 12,  //
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
constexpr int32_t kHexa64FaceCorners[] = {12, 0, 60, 48, 3, 15, 51, 63, 0,  3,  48, 51,
                                          15, 12, 63, 60, 3, 0, 15, 12, 48, 51, 60, 63};
// Each edge runs from corner to corner through its two inner nodes.
constexpr int32_t kHexa64Edges[] = {0,  1,  2,  3,  3,  7,  11, 15, 12, 13, 14, 15, 0,  4,  8,  12,
                                    48, 49, 50, 51, 51, 55, 59, 63, 60, 61, 62, 63, 48, 52, 56, 60,
                                    0,  16, 32, 48, 3,  19, 35, 51, 15, 31, 47, 63, 12, 28, 44, 60};
constexpr int32_t kHexa64EdgeCorners[] = {0,  3,  3,  15, 12, 15, 0, 12, 48, 51, 51, 63,
                                          60, 63, 48, 60, 0,  48, 3, 51, 15, 63, 12, 60};

// Face loops.
constexpr int32_t kTri6Loop[] = {0, 1, 2, 4, 5, 3};
// The quad4 corners in walking order, not grid order.
constexpr int32_t kQuad4Loop[] = {0, 1, 3, 2};
// Quad9 leaves out the centre node 4.
constexpr int32_t kQuad9Loop[] = {0, 1, 2, 5, 8, 7, 6, 3};
constexpr int32_t kQuad9LoopCorners[] = {0, 2, 8, 6};
// Quad16 leaves out the four interior nodes 5, 6, 9 and 10.
constexpr int32_t kQuad16Loop[] = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4};
constexpr int32_t kQuad16LoopCorners[] = {0, 3, 15, 12};
constexpr int32_t kTetra10Loops[] = {0, 3, 5, 4, 2, 1, 0, 1, 2, 7, 9, 6, 0, 6, 9, 8, 5, 3, 2, 4, 5, 8, 9, 7};
constexpr int32_t kHexa8Loops[] = {2, 0, 4, 6, 1, 3, 7, 5, 0, 1, 5, 4, 3, 2, 6, 7, 2, 3, 1, 0, 4, 5, 7, 6};
// The eight boundary nodes of each face, centre left out, in the same face order as kHexa27Faces.
constexpr int32_t kHexa27Loops[] = {6,  3,  0,  9,  18, 21, 24, 15, 2,  5,  8,  17, 26, 23, 20, 11,
                                    0,  1,  2,  11, 20, 19, 18, 9,  8,  7,  6,  15, 24, 25, 26, 17,
                                    6,  7,  8,  5,  2,  1,  0,  3,  18, 19, 20, 23, 26, 25, 24, 21};
// Corners in each loop's own order, which differs from the order of kHexa27FaceCorners (6, 0, 18,
// 24 against 6, 0, 24, 18).
constexpr int32_t kHexa27LoopCorners[] = {6, 0, 18, 24, 2, 8, 26, 20, 0, 2, 20, 18,
                                          8, 6, 24, 26, 6, 8, 2,  0,  18, 20, 26, 24};
constexpr int32_t kHexa64Loops[] = {
    12, 8,  4,  0,  16, 32, 48, 52, 56, 60, 44, 28,  //
    3,  7,  11, 15, 31, 47, 63, 59, 55, 51, 35, 19,  //
    0,  1,  2,  3,  19, 35, 51, 50, 49, 48, 32, 16,  //
    15, 14, 13, 12, 28, 44, 60, 61, 62, 63, 47, 31,  //
    12, 13, 14, 15, 11, 7,  3,  2,  1,  0,  4,  8,   //
    48, 49, 50, 51, 55, 59, 63, 62, 61, 60, 56, 52};

// The arrays have static storage, so the pointers in a returned table stay valid for the whole
// process.
constexpr ElementSideTable table(int32_t count, int32_t nodes, const int32_t* sides, int32_t cornerCount,
                                 const int32_t* corners) {
  return ElementSideTable{count, nodes, sides, cornerCount, corners};
}

}  // namespace

ElementSideTable getElementSides(int32_t type, int32_t viewFlags) {
  // kShellFaceView matters only for shells and kEdgeView only for tetrahedra and hexahedra.
  const bool shellFace = (viewFlags & kShellFaceView) != 0;
  const bool edges = (viewFlags & kEdgeView) != 0;
  switch (type) {
    case kDbRod:
    case kDbBeam:
      // Rods and beams have one side of two nodes that also serves as its corner list, whatever
      // the flags.
      return table(1, 2, kLine, 2, kLine);
    case kDbTri3:
      // 2-D elements give their edges whatever the flags.
      return table(3, 2, kTri3Edges, 2, kTri3Edges);
    case kDbShell3:
      return shellFace ? table(1, 3, kShell3Face, 3, kShell3Face) : table(3, 2, kTri3Edges, 2, kTri3Edges);
    case kDbTri6:
      return table(3, 3, kTri6Edges, 2, kTri6EdgeCorners);
    case kDbShell6:
      return shellFace ? table(1, 6, kShell6Face, 3, kShell6FaceCorners) : table(3, 3, kTri6Edges, 2, kTri6EdgeCorners);
    case kDbQuad4:
      return table(4, 2, kQuad4Edges, 2, kQuad4Edges);
    case kDbShell4:
      return shellFace ? table(1, 4, kShell4Face, 4, kShell4Face) : table(4, 2, kQuad4Edges, 2, kQuad4Edges);
    case kDbQuad9:
      return table(4, 3, kQuad9Edges, 2, kQuad9EdgeCorners);
    case kDbShell9:
      return shellFace ? table(1, 9, kShell9Face, 4, kShell9FaceCorners)
                       : table(4, 3, kQuad9Edges, 2, kQuad9EdgeCorners);
    case kDbQuad16:
      return table(4, 4, kQuad16Edges, 2, kQuad16EdgeCorners);
    case kDbShell16:
      return shellFace ? table(1, 16, kShell16Face, 4, kShell16FaceCorners)
                       : table(4, 4, kQuad16Edges, 2, kQuad16EdgeCorners);
    case kDbTetra4:
      return edges ? table(6, 2, kTetra4Edges, 2, kTetra4Edges) : table(4, 3, kTetra4Faces, 3, kTetra4Faces);
    case kDbTetra10:
      return edges ? table(6, 3, kTetra10Edges, 2, kTetra10EdgeCorners)
                   : table(4, 6, kTetra10Faces, 3, kTetra10FaceCorners);
    case kDbHexa8:
      return edges ? table(12, 2, kHexa8Edges, 2, kHexa8Edges) : table(6, 4, kHexa8Faces, 4, kHexa8Faces);
    case kDbHexa27:
      return edges ? table(12, 3, kHexa27Edges, 2, kHexa27EdgeCorners)
                   : table(6, 9, kHexa27Faces, 4, kHexa27FaceCorners);
    case kDbHexa64:
      return edges ? table(12, 4, kHexa64Edges, 2, kHexa64EdgeCorners)
                   : table(6, 16, kHexa64Faces, 4, kHexa64FaceCorners);
    // Unknown types get a default ElementSideTable.
    default:
      return {};
  }
}

// Needs no view: 2-D elements and shells give their one face as a loop, and solids give all their
// faces.
ElementSideTable getElementFaceLoops(int32_t type) {
  switch (type) {
    case kDbRod:
    case kDbBeam:
      return table(1, 2, kLine, 2, kLine);
    case kDbTri3:
    case kDbShell3:
      return table(1, 3, kShell3Face, 3, kShell3Face);
    case kDbTri6:
    case kDbShell6:
      return table(1, 6, kTri6Loop, 3, kShell6FaceCorners);
    case kDbQuad4:
    case kDbShell4:
      return table(1, 4, kQuad4Loop, 4, kQuad4Loop);
    case kDbQuad9:
    case kDbShell9:
      return table(1, 8, kQuad9Loop, 4, kQuad9LoopCorners);
    case kDbQuad16:
    case kDbShell16:
      return table(1, 12, kQuad16Loop, 4, kQuad16LoopCorners);
    case kDbTetra4:
      return table(4, 3, kTetra4Faces, 3, kTetra4Faces);
    case kDbTetra10:
      return table(4, 6, kTetra10Loops, 3, kTetra10FaceCorners);
    case kDbHexa8:
      return table(6, 4, kHexa8Loops, 4, kHexa8Loops);
    case kDbHexa27:
      return table(6, 8, kHexa27Loops, 4, kHexa27LoopCorners);
    case kDbHexa64:
      return table(6, 12, kHexa64Loops, 4, kHexa64FaceCorners);
    default:
      return {};
  }
}

}  // namespace vorbix
