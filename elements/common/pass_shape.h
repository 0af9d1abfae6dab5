#pragma once
// The sizes an element call works in, by name: the pass's nodal layout (dimension, unknowns,
// values) and the element's nodes. Kernels take one in place of copying the layout and the
// context into loose locals.
//
// Element vectors and matrices have a row per unknown of a node: row(j, u) = j U + u for node j
// and unknown u, order() = n U rows (U = unknownsPerNode, n = nodeCount). Value vectors are in
// the nodal value layout: the component c of a group whose first value is s sits at
// valueIndex(s, c) = s + c t (t = valuesPerVariable), V = valuesPerNode values in all.

#include <cstdint>

#include "elements/common/element_context.h"

namespace vorbix {

struct PassShape {
  int32_t dimension = 3;          // d: space dimension of the model
  int32_t unknownsPerNode = 0;    // U: unknowns (nodal variables) of a node
  int32_t valuesPerNode = 0;      // V: values of a node in the nodal value layout
  int32_t valuesPerVariable = 1;  // t: values of one variable
  int32_t nodeCount = 0;          // n: nodes of the element
  int32_t dofPerNode = 3;         // columns of the strain rows per node

  // Rows of the element vectors, order of the element matrices: n U.
  int32_t order() const { return nodeCount * unknownsPerNode; }
  // Columns of the strain rows: n dofPerNode.
  int32_t strainColumns() const { return nodeCount * dofPerNode; }
  // Element row of unknown u of node j.
  int32_t row(int32_t node, int32_t unknown) const { return node * unknownsPerNode + unknown; }
  // Position of component c of the group whose first value is at groupStart.
  int32_t valueIndex(int32_t groupStart, int32_t component) const {
    return groupStart + component * valuesPerVariable;
  }
};

// The shape of the pass for an element of nodeCount nodes.
inline PassShape passShape(const ElementPassLayout& layout, int32_t nodeCount, int32_t dofPerNode = 3) {
  PassShape s;
  s.dimension = layout.dimension;
  s.unknownsPerNode = layout.variablesPerNode;
  s.valuesPerNode = layout.valuesPerNode;
  s.valuesPerVariable = layout.valuesPerVariable;
  s.nodeCount = nodeCount;
  s.dofPerNode = dofPerNode;
  return s;
}

// The shape of a kernel's call.
inline PassShape passShape(const ElementPointContext& c) { return passShape(*c.layout, c.nodeCount, c.dofPerNode); }

}  // namespace vorbix
