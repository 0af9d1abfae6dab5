/*
 * Builds the fourteen side integration rules once and hands out references to them. The first
 * eleven are copied from the element type descriptors, taking the line or the surface rule by the
 * descriptor's dimension. Two triangle rules come from triangleSideRule blocks, and the last is a
 * four-point Gauss rule for a four-node edge. The storage order must match the SideRuleKind
 * enumerators, because sideRule indexes by the enumerator's value.
 */
#include "elements/loads/face_rules.h"

#include "analysis_data/element_types.h"
#include "analysis_data/quadrature_1d.h"

namespace vorbix {

namespace {

SideRule fromDescriptor(DescriptorInstance instance) {
  const ElementTypeDescriptor& d = elementDescriptor(instance);
  SideRule r;
  r.nodeCount = d.nodeCount;
  r.line = d.dimension == 1;
  // A line descriptor fills only the first derivative direction, so dN[p][1] stays zero.
  if (r.line) {
    r.pointCount = d.line.linePointCount;
    for (int32_t p = 0; p < r.pointCount; ++p) {
      r.w[p] = d.line.w[p];
      for (int32_t n = 0; n < r.nodeCount; ++n) {
        r.N[p][n] = d.line.N[p][n];
        r.dN[p][0][n] = d.line.dN[p][n];
      }
    }
  } else {
    r.pointCount = d.surface.surfacePointCount;
    for (int32_t p = 0; p < r.pointCount; ++p) {
      r.w[p] = d.surface.w[p];
      for (int32_t n = 0; n < r.nodeCount; ++n) {
        r.N[p][n] = d.surface.N[p][n];
        r.dN[p][0][n] = d.surface.dN[p][0][n];
        r.dN[p][1][n] = d.surface.dN[p][1][n];
      }
    }
  }
  return r;
}

SideRule fromSurface(const SurfaceRuleBlock& block, int32_t nodeCount) {
  SideRule r;
  r.nodeCount = nodeCount;
  r.pointCount = block.surfacePointCount;
  for (int32_t p = 0; p < r.pointCount; ++p) {
    r.w[p] = block.w[p];
    for (int32_t n = 0; n < nodeCount; ++n) {
      r.N[p][n] = block.N[p][n];
      r.dN[p][0][n] = block.dN[p][0][n];
      r.dN[p][1][n] = block.dN[p][1][n];
    }
  }
  return r;
}

// Gauss rule of `points` points over an edge of `nodes` nodes.
SideRule gaussLine(int32_t points, int32_t nodes) {
  SideRule r;
  r.nodeCount = nodes;
  r.line = true;
  r.pointCount = points;
  // The scratch arrays are 5 x 5, so this helper serves at most five points and five nodes;
  // buildLineRule receives that bound as its last argument.
  double N[5][5] = {}, dN[5][5] = {}, w[5] = {};
  buildLineRule(&N[0][0], &dN[0][0], w, points, nodes, 5);
  for (int32_t p = 0; p < points; ++p) {
    r.w[p] = w[p];
    for (int32_t n = 0; n < nodes; ++n) {
      r.N[p][n] = N[p][n];
      r.dN[p][0][n] = dN[p][n];
    }
  }
  return r;
}

}  // namespace

const SideRule& sideRule(SideRuleKind kind) {
  // The lambda runs once, on the first call; C++ makes that initialization thread-safe, and
  // afterwards every caller reads the same array.
  static const SideRule* const rules = [] {
    constexpr int32_t kCount = 11;
    static SideRule storage[kCount + 3];
    const DescriptorInstance order[kCount] = {
        DescriptorInstance::Beam1,  DescriptorInstance::Beam2,         DescriptorInstance::Beam3Points2,
        DescriptorInstance::Beam3Points3, DescriptorInstance::Beam4,   DescriptorInstance::Shell3,
        DescriptorInstance::Shell6, DescriptorInstance::Shell4,        DescriptorInstance::Shell4Reduced,
        DescriptorInstance::Shell9, DescriptorInstance::Shell16};
    // Indices 0 to 10 follow order[], which lists the descriptors in the sequence of the first
    // eleven SideRuleKind values; the next three fill Triangle3Points7, Triangle6Points7 and
    // Line4Points4.
    for (int32_t i = 0; i < kCount; ++i) storage[i] = fromDescriptor(order[i]);
    storage[kCount] = fromSurface(triangleSideRule(3), 3);
    storage[kCount + 1] = fromSurface(triangleSideRule(6), 6);
    storage[kCount + 2] = gaussLine(4, 4);
    return storage;
  }();
  return rules[static_cast<int32_t>(kind)];
}

}  // namespace vorbix
