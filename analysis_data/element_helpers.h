#pragma once
// Small vector helpers shared by the element procedures. Points and vectors are three doubles.

#include <cstdint>

namespace vorbix {

// Unit normal of a shell element from its corner nodes (coordinates, 3 per node, in element
// order): shell3 (x1 - x0) x (x2 - x0); shell6 with corners 0, 2, 5; the quadrilateral shells
// with corners c0..c3 (first and last node of the first and of the last row):
// ((c1 + c3) - (c0 + c2)) x ((c2 + c3) - (c0 + c1)). Also copied to `copy` (when not null).
// Other types leave the outputs unchanged and return false.
bool shellNormalFromCorners(int32_t type, const double* coordinates, double* normal, double* copy);
// frame holds the vectors A and B; with the rows A, B, C of M, a non-zero direction replaces
// v by M v, a zero direction by M^T v.
void transformByFrame(const double* frame, const double* c, double* v, int32_t direction);
void copyVector3(double* target, const double* source);
// 3 when 1 - |v . (1, 0, 0)| < 1e-4, else 0.
int32_t xAxisParallelCode(const double* v);
// sum = sum over i of weights[i] * vectors[3 i ..]; zero for n <= 0.
void weightedNodalSum(const double* weights, const double* vectors, int32_t n, double* sum);
// Copies the vector into each of n node slots of out (3 doubles each).
void fillNodeVectors(int32_t n, const double* vector, double* out);

}  // namespace vorbix
