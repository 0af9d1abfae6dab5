#pragma once
// Element type codes, node counts and node orders, and the element type descriptors: the
// constant line rules of the beam types and surface rules of the shell types that the edge and
// face integration reads.
//
// Node orders: lines, quadrilaterals, hexahedra and quadrilateral shells are in tensor order:
// with b nodes per direction at the equally spaced positions -1 ... 1, the node at positions
// (i, j, k) has the index i + b j + b b k (so quad4 is (-1,-1), (1,-1), (-1,1), (1,1): not a
// cyclic order). Triangles and tetrahedra list their natural coordinates in the unit simplex.

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

// The kind of an element: the number of its mesh database and the first word of its record.
using ElementTypeCode = int32_t;

inline constexpr ElementTypeCode kElementRod = 2;
inline constexpr ElementTypeCode kElementBeam = 3;
inline constexpr ElementTypeCode kElementBeam3 = 4;
inline constexpr ElementTypeCode kElementBeam4 = 5;
inline constexpr ElementTypeCode kElementQuad4 = 6;
inline constexpr ElementTypeCode kElementQuad9 = 7;
inline constexpr ElementTypeCode kElementQuad16 = 8;
inline constexpr ElementTypeCode kElementTri3 = 9;
inline constexpr ElementTypeCode kElementTri6 = 10;
inline constexpr ElementTypeCode kElementTri10 = 11;
inline constexpr ElementTypeCode kElementTetra4 = 12;
inline constexpr ElementTypeCode kElementTetra10 = 13;
inline constexpr ElementTypeCode kElementTetra20 = 14;
inline constexpr ElementTypeCode kElementHexa8 = 15;
inline constexpr ElementTypeCode kElementHexa27 = 16;
inline constexpr ElementTypeCode kElementHexa64 = 17;
inline constexpr ElementTypeCode kElementShell3 = 18;
inline constexpr ElementTypeCode kElementShell6 = 19;
inline constexpr ElementTypeCode kElementShell10 = 20;
inline constexpr ElementTypeCode kElementShell4 = 21;
inline constexpr ElementTypeCode kElementShell9 = 22;
inline constexpr ElementTypeCode kElementShell16 = 23;
// No mesh database: the Dravo patch elements and the extended node lists of the solver's list.
inline constexpr ElementTypeCode kElementNodePatch = 24;

static_assert(kElementQuad4 == kDbQuad4 && kElementShell16 == kDbShell16 && kElementHexa8 == kDbHexa8);

enum class ShapeFamily : int32_t {
  Line,
  Quadrilateral,
  Triangle,
  Tetrahedron,
  Hexahedron,
  TriangleShell,
  QuadrilateralShell,
  NodePatch,
};

struct ElementTypeInfo {
  ElementTypeCode code;
  const char* name;
  int32_t nodeCount;  // 0 for the node patch (any count)
  ShapeFamily family;
  // Nodes per direction of the tensor types (0 for the others).
  int32_t nodesPerDirection;
  // Whether the system has shape functions for the type.
  bool hasShapeFunctions;
};

// Tensor directions of a family's parametric space: 1 for lines, 2 for quadrilaterals (also
// shells), 3 for hexahedra, 0 for the families without a tensor rule.
int32_t parametricDimension(ShapeFamily family);

// The row of a code from 2 to 24; null for any other code.
const ElementTypeInfo* elementTypeInfo(ElementTypeCode code);
// Codes 18 to 23.
constexpr bool isShellType(ElementTypeCode code) { return code >= kElementShell3 && code <= kElementShell16; }
// Natural coordinates (three values, unused ones 0) of a node of a type with shape functions;
// false for a type without them or a node outside the type.
bool elementNodeNaturalCoordinates(ElementTypeCode code, int32_t node, double* xi);

// ---- Descriptors ----

inline constexpr int32_t kDescriptorMaxLinePoints = 4;
inline constexpr int32_t kDescriptorMaxLineNodes = 4;
inline constexpr int32_t kDescriptorMaxSurfacePoints = 16;
inline constexpr int32_t kDescriptorMaxSurfaceNodes = 16;

// Line rule of a beam descriptor: point-major arrays, weights summing to 2.
struct LineRuleBlock {
  double N[kDescriptorMaxLinePoints][kDescriptorMaxLineNodes] = {};
  double dN[kDescriptorMaxLinePoints][kDescriptorMaxLineNodes] = {};
  double w[kDescriptorMaxLinePoints] = {};
  int32_t linePointCount = 0;
};

// Surface rule of a shell descriptor: dN[p][a][n] for the surface coordinates a = xi, eta;
// weights sum to the reference area (0.5 for triangles, 4 for quadrilaterals).
struct SurfaceRuleBlock {
  double N[kDescriptorMaxSurfacePoints][kDescriptorMaxSurfaceNodes] = {};
  double dN[kDescriptorMaxSurfacePoints][2][kDescriptorMaxSurfaceNodes] = {};
  double w[kDescriptorMaxSurfacePoints] = {};
  int32_t surfacePointCount = 0;
};

struct ElementTypeDescriptor {
  int32_t typeCode = 0;
  int32_t nodeCount = 0;
  int32_t dimension = 0;   // 1 beam descriptors, 3 shell descriptors
  int32_t pointCount = 0;
  int32_t rule = 0;        // integration keyword, negated: always -default
  LineRuleBlock line;      // beam descriptors
  SurfaceRuleBlock surface;  // shell descriptors
};

// The initialisers, one per instance: each writes the header and fills the block.
void initBeamDescriptor1(ElementTypeDescriptor& d);
void initBeamDescriptor2(ElementTypeDescriptor& d);
void initBeam3Descriptor2(ElementTypeDescriptor& d);
void initBeam3Descriptor3(ElementTypeDescriptor& d);
void initBeam4Descriptor(ElementTypeDescriptor& d);
void initShell3Descriptor(ElementTypeDescriptor& d);
void initShell6Descriptor(ElementTypeDescriptor& d);
void initShell4Descriptor(ElementTypeDescriptor& d);
void initShell4ReducedDescriptor(ElementTypeDescriptor& d);
void initShell9Descriptor(ElementTypeDescriptor& d);
void initShell16Descriptor(ElementTypeDescriptor& d);

// The eleven process-wide instances. Each is filled on first use (thread-safe) and never
// changed afterwards, so readers on any thread need no lock.
enum class DescriptorInstance : int32_t {
  Beam1,
  Beam2,
  Beam3Points2,
  Beam3Points3,
  Beam4,
  Shell3,
  Shell6,
  Shell4,
  Shell4Reduced,
  Shell9,
  Shell16,
};
inline constexpr int32_t kDescriptorInstanceCount = 11;
const ElementTypeDescriptor& elementDescriptor(DescriptorInstance instance);

// The side rule of a triangle of 3 or 6 nodes (the faces of tetra4 and tetra10, the surfaces of
// shell3 and shell6) for its loads: the seven-point rule of degree five, exact for the product of
// two quadratic shape functions on a flat face and of a quadratic one with the area element of a
// curved six-node face, and for a linear field to the fourth power times a linear shape function
// (the radiation of a three-node face). Shape values and derivatives in the shell descriptors'
// node order; weights sum to 0.5. Filled on first use, never changed afterwards. Any other node
// count gets a block without points.
const SurfaceRuleBlock& triangleSideRule(int32_t nodeCount);

}  // namespace vorbix
