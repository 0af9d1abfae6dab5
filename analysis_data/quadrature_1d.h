#pragma once
// One-dimensional building blocks of the tensor-product rules and shape functions on [-1, 1],
// and the two tensor rules built from them for the element type descriptors.
// The weights of both rules are halved: each rule's weights sum to 1 over the interval; double
// them for the weights of the interval of length 2. Points run in increasing order.

#include <cstdint>

namespace vorbix {

inline constexpr int32_t kMaxRulePoints = 5;

// Gauss-Legendre rule of n points (1 to 5): returns 1; any other n writes nothing and returns 0.
int32_t gaussPoints(int32_t n, double* points, double* weights);
// Gauss-Lobatto rule of n points (1 to 4); every other n gives the five-point rule. Returns 1.
int32_t lobattoWeights(int32_t n, double* points, double* weights);
// Equally spaced node positions of the Lagrange element of n nodes (1 to 5; n = 1: 0): returns
// 1; other n write nothing and return 0.
int32_t lagrangeNodePositions(int32_t n, double* positions);
// The n Lagrange shape functions at x (n from 1 to 5), and their derivatives.
void lagrangeShapeValues(double x, int32_t n, double* values);
void lagrangeShapeDerivatives(double x, int32_t n, double* values, double* derivatives);

// Gauss rule of n points along a line with the m Lagrange values and derivatives per point
// (point-major, rows of rowLength values); weights are the full ones (they sum to 2).
void buildLineRule(double* values, double* derivatives, double* weights, int32_t n, int32_t m, int32_t rowLength);
// Gauss rule of (a - r) by (b - r) points over a quadrilateral surface with a by b nodes in
// tensor order: values[p][node], derivatives[p][2][node] (rows of rowLength values), weights
// 4 times the product of the halved ones. Point index i + (a - r) j. Returns the point count.
int32_t buildSurfaceRule(double* values, double* derivatives, double* weights, int32_t a, int32_t b,
                         int32_t nodeCount, int32_t reduction, int32_t rowLength);

}  // namespace vorbix
