#pragma once
// The least-squares face conditions: the far-field and magnet conditions of the magnetic field
// (bc_em_farfield, bc_em_magnethc) and the inflow and outflow conditions of the flow field
// (bc_inflow, bc_outflow). Each side point of such a condition writes it as a few linear
// equations in the element's nodal unknowns, evaluated at the points of an element rule, and
// adds their scaled normal equations to the element matrix and residual.

#include <cstdint>
#include <vector>

#include "core/store/keyword_code.h"

namespace vorbix {

// The element rule of the face conditions: per point the shape values (one per node), natural
// and global derivatives (dimension rows of the node count), weight and position.
struct FaceConditionRule {
  int32_t dimension = 0;
  int32_t nodeCount = 0;
  int32_t pointCount = 0;
  int32_t pointsPerDirection = 0;
  std::vector<double> N;        // pointCount x nodeCount
  std::vector<double> natural;  // pointCount x dimension x nodeCount
  std::vector<double> dN;       // pointCount x dimension x nodeCount
  std::vector<double> weight;   // pointCount
  std::vector<double> x;        // pointCount x 3
  const double* shape(int32_t p) const { return &N[static_cast<std::size_t>(p) * nodeCount]; }
  // Row k of the global derivatives at point p.
  const double* derivative(int32_t p, int32_t k) const {
    return &dN[(static_cast<std::size_t>(p) * dimension + k) * nodeCount];
  }
};

// Builds the rule for the element (coordinates: dimension values per node) and its loaded side.
// A type without a rule reports database 25 for the element and stops the run; a tensor rule of
// more than 28 points stops it with "Error! Integration order too large!". Returns false for
// shells, whose rules have no thickness direction (the caller skips them).
bool faceQuadratureRule(int32_t element, int32_t type, int32_t dimension, const double* coordinates, int32_t side,
                        bool axisymmetric, FaceConditionRule& rule);

// One side point of a condition, added to the element matrix (order nodeCount x
// variablesPerNode) and residual vector. nodalValues: valuesPerNode values per node.
// The magnet condition adds nothing here: its sides carry the magnet's sheet current into the
// curl rows of the magnet's elements through the interpolated magnetisation of magnet_layers.h
// (the side weight, the side Jacobian and the thickness serve only that condition and go unread).
void integrateFaceLoad(int32_t element, int32_t type, int32_t material, int32_t nodeCount, int32_t ownNodeCount,
                       const int32_t* nodes, const double* coordinates, const double* nodalValues, double* matrix,
                       double* residual, double* work, KeywordCode conditionType, KeywordCode axisymmetricWord,
                       int32_t side, int32_t sideNodeCount, const int32_t* sideNodes, const double* sidePoint,
                       const double* conditionVector, double sideWeight, double loadFactor, const double* normal,
                       double sideJacobian, double thickness);

}  // namespace vorbix
