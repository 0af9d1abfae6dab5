#pragma once
// Shell directors: at every node of a shell with rotations a unit vector across the shell that
// turns with the node's rotations. Building a node's director frame, updating the directors from
// the rotations of the step, the directors' share of a point's Jacobian, the penalty stiffness
// against rotation about the director (drilling), and the two block products of a shell
// point's rotation terms.
//
// Director frame of a director d: (V_b, V_a), 6 doubles, V_a = normalize(d x a) and
// V_b = normalize(V_a x d), with the auxiliary axis a = (1, 0, 0), or (0, 1, 0) when d lies
// along x (xAxisParallelCode). (V_b, V_a, d) is right-handed. Local components of a rotation
// vector theta: (theta.V_b, theta.V_a, theta.d). Arrays hold 3 doubles (directors) or 6
// (frames) per node in element node order.

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

struct ElementPassLayout;

// mode 1: frame of d, and vector = d + rho[1] V_b - rho[0] V_a (d after the small rotation
// rho[0] about V_b and rho[1] about V_a); mode 2: the frame of the vector given in vector.
void buildDirectorFrame(double* frame, const double* d, double* vector, const double* rho, int32_t mode);
// d turned by the rotation vector s[0] V_b + s[1] V_a (V_b, V_a the frame of d): with
// phi = |s|, cos(phi) d + sin(phi)/phi (s[1] V_b - s[0] V_a), normalised; d unchanged when
// phi <= 1e-30.
void rotateDirector(double* out, const double* d, const double* s);

// The directors of the step's end from the nodes' rotations (rotation group of the value
// records, valuesPerNode per node): under the linear formulation from the total rotation
// (small rotation of the current director), otherwise the committed director turned by the
// rotation increment. frames receives the frame of each node (current director under linear,
// reference director under total_lagrangian, the previous content of newDirectors under
// updated_lagrangian).
void updateShellDirectors(const ElementPassLayout& layout, int32_t nodeCount, KeywordCode formulation,
                          const double* committedValues, const double* currentValues,
                          const double* currentDirectors, const double* referenceDirectors, double* frames,
                          const double* committedDirectors, double* newDirectors);

// Director part of a point's Jacobian J (3 x 3 row by row): rows 1 and 2 get
// zeta t/2 dN_i/dxi d_i and zeta t/2 dN_i/deta d_i, row 3 gets t/2 N_i d_i (the position is
// x = sum N_i (x_i + zeta t/2 d_i)). dN holds the two rows of derivatives, rowStride apart
// (the node count when 0).
void addShellDirectorJacobian(int32_t nodeCount, double* J, const double* directors, const double* dN,
                              const double* N, double zeta, double thickness, int32_t rowStride = 0);

// Drilling penalty of every node (element matrix of order nodeCount x variablesPerNode): with
// s the sum of the node's three rotational diagonal entries, c = 1e-6 s under the linear
// formulation and 1e-5 s otherwise, the block T = c d d^T goes to the node's rotational block,
// its diagonal to the diagonal vector, -T omega (omega the node's current rotational velocity)
// to the residual and, with secondFlag, 1e-50 T to the second matrix.
void addDrillingStiffness(const ElementPassLayout& layout, double* matrix, double* second, double* residual,
                          double* diagonal, const double* currentValues, const double* frames,
                          const double* directors, int32_t nodeCount, KeywordCode formulation, bool secondFlag);

// Block products of a shell point's array P (node count rows of 9: the gradient of zeta N_k,
// then two director differences), only with the displacement group: for i, j below dimension,
// target[(displacement start + i) + j stride] += sum_k P[k][j] P[k][3 + i] (the second form
// takes P[k][6 + i]).
void accumulateShellStiffness(const ElementPassLayout& layout, const double* P, double* target, int32_t dimension,
                              int32_t nodeCount, int32_t stride);
void accumulateShellStiffness2(const ElementPassLayout& layout, const double* P, double* target, int32_t dimension,
                               int32_t nodeCount, int32_t stride);

}  // namespace vorbix
