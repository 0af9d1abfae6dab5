/*
 * Keeps the constant per-type table that elementTypeInfo indexes by code, the natural coordinates
 * of the nodes of the types with shape functions, and the beam and shell integration descriptors.
 * The descriptors are built once, on the first call to elementDescriptor, by running each
 * instance's initialiser into static storage. The tensor types go through fillBeam or
 * fillQuadShell, which write the header and let the quadrature builders fill the rule block. The
 * triangle shells write their shape values by hand. triangleSideRule builds its seven-point blocks
 * the same way, on first use, and returns references to them from then on.
 */
#include "analysis_data/element_types.h"

#include <cmath>

#include "analysis_data/quadrature_1d.h"

namespace vorbix {

namespace {

// One row per code from kElementRod to kElementNodePatch, in code order and with no gaps, because
// elementTypeInfo reads kTypes[code - kElementRod]. Inserting or moving a row shifts every later
// type. The fifth field is the nodes per direction, which is 0 for simplex and patch types. The
// last field says whether shape functions exist.
constexpr ElementTypeInfo kTypes[] = {
    {kElementRod, "rod", 2, ShapeFamily::Line, 2, true},
    {kElementBeam, "beam", 2, ShapeFamily::Line, 2, true},
    {kElementBeam3, "beam3", 3, ShapeFamily::Line, 3, true},
    {kElementBeam4, "beam4", 4, ShapeFamily::Line, 4, true},
    {kElementQuad4, "quad4", 4, ShapeFamily::Quadrilateral, 2, true},
    {kElementQuad9, "quad9", 9, ShapeFamily::Quadrilateral, 3, true},
    {kElementQuad16, "quad16", 16, ShapeFamily::Quadrilateral, 4, true},
    {kElementTri3, "tri3", 3, ShapeFamily::Triangle, 0, true},
    {kElementTri6, "tri6", 6, ShapeFamily::Triangle, 0, true},
    {kElementTri10, "tri10", 10, ShapeFamily::Triangle, 0, false},
    {kElementTetra4, "tetra4", 4, ShapeFamily::Tetrahedron, 0, true},
    {kElementTetra10, "tetra10", 10, ShapeFamily::Tetrahedron, 0, true},
    {kElementTetra20, "tetra20", 20, ShapeFamily::Tetrahedron, 0, false},
    {kElementHexa8, "hexa8", 8, ShapeFamily::Hexahedron, 2, true},
    {kElementHexa27, "hexa27", 27, ShapeFamily::Hexahedron, 3, true},
    {kElementHexa64, "hexa64", 64, ShapeFamily::Hexahedron, 4, true},
    {kElementShell3, "shell3", 3, ShapeFamily::TriangleShell, 0, true},
    {kElementShell6, "shell6", 6, ShapeFamily::TriangleShell, 0, true},
    {kElementShell10, "shell10", 10, ShapeFamily::TriangleShell, 0, false},
    {kElementShell4, "shell4", 4, ShapeFamily::QuadrilateralShell, 2, true},
    {kElementShell9, "shell9", 9, ShapeFamily::QuadrilateralShell, 3, true},
    {kElementShell16, "shell16", 16, ShapeFamily::QuadrilateralShell, 4, true},
    {kElementNodePatch, "", 0, ShapeFamily::NodePatch, 0, false},
};

// Triangle nodes in the order of the shell descriptors' shape functions (a, ab, b, ca, bc, c with
// c = 1 - a - b). Node 0 is where a = 1, and the last node is where c = 1. Each six-node mid-side
// node sits halfway between the two corners named by its product.
constexpr double kTri3Nodes[3][2] = {{1.0, 0.0}, {0.0, 1.0}, {0.0, 0.0}};
constexpr double kTri6Nodes[6][2] = {{1.0, 0.0}, {0.5, 0.5}, {0.0, 1.0}, {0.5, 0.0}, {0.0, 0.5}, {0.0, 0.0}};
constexpr double kTetra4Nodes[4][3] = {{1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}};
// Tetra10 runs layer by layer in z, each layer row by row in y with x rising, starting at the
// origin: (0,0,0), (0.5,0,0), (1,0,0), then (0,0.5,0), and so on.
constexpr double kTetra10Nodes[10][3] = {{0.0, 0.0, 0.0}, {0.5, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.5, 0.0},
                                         {0.5, 0.5, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.5}, {0.5, 0.0, 0.5},
                                         {0.0, 0.5, 0.5}, {0.0, 0.0, 1.0}};


// Header shared by every descriptor. The rule block is left for the caller to fill.
void writeHeader(ElementTypeDescriptor& d, ElementTypeCode code, int32_t nodes, int32_t dimension, int32_t points) {
  d.typeCode = code;
  d.nodeCount = nodes;
  d.dimension = dimension;
  d.pointCount = points;
  d.rule = -kKwDefault;
}

// Beam descriptors are one-dimensional. buildLineRule fills points × nodes shape values and
// derivatives plus the weights, with rows strided by kDescriptorMaxLineNodes so they fit the
// fixed-size block.
void fillBeam(ElementTypeDescriptor& d, ElementTypeCode code, int32_t nodes, int32_t points) {
  writeHeader(d, code, nodes, 1, points);
  buildLineRule(&d.line.N[0][0], &d.line.dN[0][0], d.line.w, points, nodes, kDescriptorMaxLineNodes);
  d.line.linePointCount = points;
}

// A quadrilateral shell with p nodes per direction gets a rule of (p - reduction)² points. Shell4
// gives 4, reduced shell4 gives (2 - 1)² = 1, shell9 gives 9, and shell16 gives 16, which is the
// block's limit kDescriptorMaxSurfacePoints.
void fillQuadShell(ElementTypeDescriptor& d, ElementTypeCode code, int32_t perDirection, int32_t reduction) {
  const int32_t nodes = perDirection * perDirection;
  const int32_t points = (perDirection - reduction) * (perDirection - reduction);
  writeHeader(d, code, nodes, 3, points);
  buildSurfaceRule(&d.surface.N[0][0], &d.surface.dN[0][0][0], d.surface.w, perDirection, perDirection, nodes,
                   reduction, kDescriptorMaxSurfaceNodes);
  d.surface.surfacePointCount = points;
}

}  // namespace

// elementNodeNaturalCoordinates uses this as the number of tensor digits to take off a node index.
// Triangles, tetrahedra and patches give 0 and are handled there separately.
int32_t parametricDimension(ShapeFamily family) {
  switch (family) {
    case ShapeFamily::Line:
      return 1;
    case ShapeFamily::Quadrilateral:
    case ShapeFamily::QuadrilateralShell:
      return 2;
    case ShapeFamily::Hexahedron:
      return 3;
    default:
      return 0;
  }
}

// The only check is the code range, so the codes 2 to 24 and the rows of kTypes must stay in step.
const ElementTypeInfo* elementTypeInfo(ElementTypeCode code) {
  if (code < kElementRod || code > kElementNodePatch) return nullptr;
  return &kTypes[code - kElementRod];
}

bool elementNodeNaturalCoordinates(ElementTypeCode code, int32_t node, double* xi) {
  const ElementTypeInfo* info = elementTypeInfo(code);
  if (!info || !info->hasShapeFunctions || node < 0 || node >= info->nodeCount) return false;
  // All three are cleared, so a lower-dimensional type leaves its unused coordinates at 0.
  xi[0] = xi[1] = xi[2] = 0.0;
  switch (info->family) {
    case ShapeFamily::Triangle:
    case ShapeFamily::TriangleShell: {
      // Only three- and six-node triangles get here, because the ten-node triangle and shell have
      // no shape functions and fail the check above.
      const double(*table)[2] = info->nodeCount == 3 ? kTri3Nodes : kTri6Nodes;
      xi[0] = table[node][0];
      xi[1] = table[node][1];
      return true;
    }
    case ShapeFamily::Tetrahedron: {
      // Tetra20 has no shape functions, so only four- and ten-node tetrahedra get here.
      const double* row = info->nodeCount == 4 ? kTetra4Nodes[node] : kTetra10Nodes[node];
      xi[0] = row[0], xi[1] = row[1], xi[2] = row[2];
      return true;
    }
    // Tensor families read the node index as base-b digits, lowest first. Example: quad9 (b = 3),
    // node 5. 5 % 3 = 2 gives xi = positions[2], and 5 / 3 = 1 gives eta = positions[1]. With
    // positions -1, 0, 1 that is (1, 0).
    default: {
      const int32_t b = info->nodesPerDirection;
      double positions[5];
      lagrangeNodePositions(b, positions);
      int32_t rest = node;
      for (int32_t a = 0; a < parametricDimension(info->family); ++a) {
        xi[a] = positions[rest % b];
        rest /= b;
      }
      return true;
    }
  }
}

// Beam with two nodes and one or two points, then beam3 with two or three points.
void initBeamDescriptor1(ElementTypeDescriptor& d) { fillBeam(d, kElementBeam, 2, 1); }
void initBeamDescriptor2(ElementTypeDescriptor& d) { fillBeam(d, kElementBeam, 2, 2); }
void initBeam3Descriptor2(ElementTypeDescriptor& d) { fillBeam(d, kElementBeam3, 3, 2); }
void initBeam3Descriptor3(ElementTypeDescriptor& d) { fillBeam(d, kElementBeam3, 3, 3); }
// The four-node edge integrates with three points.
void initBeam4Descriptor(ElementTypeDescriptor& d) { fillBeam(d, kElementBeam4, 4, 3); }

// Linear triangle shell: one point at the centroid, where each shape value is 1/3. The derivatives
// are constant, and the single weight 0.5 is the reference area.
void initShell3Descriptor(ElementTypeDescriptor& d) {
  writeHeader(d, kElementShell3, 3, 3, 1);
  const double third = 1.0 / 3.0;
  const double dXi[3] = {1.0, 0.0, -1.0};
  const double dEta[3] = {0.0, 1.0, -1.0};
  for (int32_t n = 0; n < 3; ++n) {
    d.surface.N[0][n] = third;
    d.surface.dN[0][0][n] = dXi[n];
    d.surface.dN[0][1][n] = dEta[n];
  }
  d.surface.w[0] = 0.5;
  d.surface.surfacePointCount = 1;
}

void initShell6Descriptor(ElementTypeDescriptor& d) {
  writeHeader(d, kElementShell6, 6, 3, 4);
  // Four-point triangle rule: the centroid plus three interior points.
  const double points[4][2] = {{1.0 / 3.0, 1.0 / 3.0}, {0.6, 0.2}, {0.2, 0.6}, {0.2, 0.2}};
  for (int32_t p = 0; p < 4; ++p) {
    const double a = points[p][0];
    const double b = points[p][1];
    const double c = 1.0 - a - b;
    // Values in the (a, ab, b, ca, bc, c) order. Since c = 1 - a - b, d/dxi of c is -1. For
    // example, the last node (2c - 1)c has derivative (4c - 1)(-1) = 1 - 4c.
    const double N[6] = {(2 * a - 1) * a, 4 * a * b, (2 * b - 1) * b, 4 * c * a, 4 * b * c, (2 * c - 1) * c};
    const double dXi[6] = {4 * a - 1, 4 * b, 0.0, 4 * c - 4 * a, -4 * b, 1 - 4 * c};
    const double dEta[6] = {0.0, 4 * a, 4 * b - 1, -4 * a, 4 * c - 4 * b, 1 - 4 * c};
    for (int32_t n = 0; n < 6; ++n) {
      d.surface.N[p][n] = N[n];
      d.surface.dN[p][0][n] = dXi[n];
      d.surface.dN[p][1][n] = dEta[n];
    }
    // The centroid weight is negative. -0.5625 + 3 × 0.520833… = 1, and halving gives the
    // reference area 0.5.
    d.surface.w[p] = (p == 0 ? -0.5625 : 0.520833333333333) * 0.5;
  }
  d.surface.surfacePointCount = 4;
}

void initShell4Descriptor(ElementTypeDescriptor& d) { fillQuadShell(d, kElementShell4, 2, 0); }
void initShell4ReducedDescriptor(ElementTypeDescriptor& d) { fillQuadShell(d, kElementShell4, 2, 1); }
void initShell9Descriptor(ElementTypeDescriptor& d) { fillQuadShell(d, kElementShell9, 3, 0); }
void initShell16Descriptor(ElementTypeDescriptor& d) { fillQuadShell(d, kElementShell16, 4, 0); }

// The lambda runs once, under the language's one-time static initialisation, and fills every
// instance. Later calls only index the storage. inits[i] must fill the instance whose
// DescriptorInstance value is i.
const ElementTypeDescriptor& elementDescriptor(DescriptorInstance instance) {
  using Init = void (*)(ElementTypeDescriptor&);
  static const ElementTypeDescriptor* const instances = [] {
    static ElementTypeDescriptor storage[kDescriptorInstanceCount];
    static constexpr Init inits[kDescriptorInstanceCount] = {
        initBeamDescriptor1,  initBeamDescriptor2,  initBeam3Descriptor2,        initBeam3Descriptor3,
        initBeam4Descriptor,  initShell3Descriptor, initShell6Descriptor,        initShell4Descriptor,
        initShell4ReducedDescriptor, initShell9Descriptor, initShell16Descriptor};
    for (int32_t i = 0; i < kDescriptorInstanceCount; ++i) inits[i](storage[i]);
    return storage;
  }();
  return instances[static_cast<int32_t>(instance)];
}

namespace {

// Triangle shape values and derivatives at (a, b), c = 1 - a - b: three nodes (a, b, c) or six
// (a, ab, b, ca, bc, c), as the shell descriptors order them.
void triangleShapes(int32_t nodeCount, double a, double b, double* N, double* dXi, double* dEta) {
  // With three nodes the values are a, b, c and the derivatives are constant. With six nodes the
  // formulas match initShell6Descriptor.
  const double c = 1.0 - a - b;
  if (nodeCount == 3) {
    const double n[3] = {a, b, c}, x[3] = {1.0, 0.0, -1.0}, e[3] = {0.0, 1.0, -1.0};
    for (int32_t k = 0; k < 3; ++k) N[k] = n[k], dXi[k] = x[k], dEta[k] = e[k];
    return;
  }
  const double n[6] = {(2 * a - 1) * a, 4 * a * b, (2 * b - 1) * b, 4 * c * a, 4 * b * c, (2 * c - 1) * c};
  const double x[6] = {4 * a - 1, 4 * b, 0.0, 4 * c - 4 * a, -4 * b, 1 - 4 * c};
  const double e[6] = {0.0, 4 * a, 4 * b - 1, -4 * a, 4 * c - 4 * b, 1 - 4 * c};
  for (int32_t k = 0; k < 6; ++k) N[k] = n[k], dXi[k] = x[k], dEta[k] = e[k];
}

// Each point is (a, b, weight): the centroid with 9/40, then two orbits of three points. 9/40 +
// 3(155 - √15)/1200 + 3(155 + √15)/1200 = 0.225 + 0.775 = 1, and the factor 0.5 scales that to the
// triangle's area.
SurfaceRuleBlock degreeFiveTriangle(int32_t nodeCount) {
  SurfaceRuleBlock r;
  const double root = std::sqrt(15.0);
  const double p1 = (6.0 - root) / 21.0, p2 = (6.0 + root) / 21.0;
  const double w1 = (155.0 - root) / 1200.0, w2 = (155.0 + root) / 1200.0;
  const double points[7][3] = {{1.0 / 3.0, 1.0 / 3.0, 9.0 / 40.0}, {p1, p1, w1}, {1.0 - 2.0 * p1, p1, w1},
                               {p1, 1.0 - 2.0 * p1, w1},          {p2, p2, w2}, {1.0 - 2.0 * p2, p2, w2},
                               {p2, 1.0 - 2.0 * p2, w2}};
  for (int32_t p = 0; p < 7; ++p) {
    triangleShapes(nodeCount, points[p][0], points[p][1], r.N[p], r.dN[p][0], r.dN[p][1]);
    r.w[p] = 0.5 * points[p][2];
  }
  r.surfacePointCount = 7;
  return r;
}

}  // namespace

// Both blocks are built by the first call and never changed. Any other node count gets the default
// block, whose surfacePointCount is 0, so a loop over its points does nothing.
const SurfaceRuleBlock& triangleSideRule(int32_t nodeCount) {
  static const SurfaceRuleBlock three = degreeFiveTriangle(3);
  static const SurfaceRuleBlock six = degreeFiveTriangle(6);
  static const SurfaceRuleBlock none;
  return nodeCount == 3 ? three : nodeCount == 6 ? six : none;
}

}  // namespace vorbix
