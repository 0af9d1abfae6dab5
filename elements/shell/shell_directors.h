#pragma once
// Shell directors: at every node of a shell with rotations a unit vector across the shell that
// turns with the node's rotations. Building a node's director frame, updating the directors from
// the rotations of the step, the penalty stiffness against rotation about the director
// (drilling), and the two block products of a shell point's rotation terms. The directors' share
// of a point's Jacobian is in kinematics/point_kinematics.h.
//
// Director frame of a director d: (V_b, V_a), 6 doubles, V_a = normalize(d x a) and
// V_b = normalize(V_a x d), with the auxiliary axis a = (1, 0, 0), or (0, 1, 0) when d lies
// along x (xAxisParallelCode). (V_b, V_a, d) is right-handed. Local components of a rotation
// vector theta: (theta.V_b, theta.V_a, theta.d). Arrays hold 3 doubles (directors) or 6
// (frames) per node in element node order.

#include <cstdint>

#include "analysis_data/element_types.h"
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
// The map M (3 x 3 row by row) from a change of a node's rotation increment Delta theta (global
// axes) to the spin of the director that the finite-rotation formulations turn it to: with d_n
// the committed director, P = I - d_n d_n^T and theta = P Delta theta (the part that turns d_n,
// rotateDirector), the director is exp(theta) d_n and its change is (M delta Delta theta) x d,
// M = T(theta) P, T(theta) = I + a [theta] + b [theta]^2 the tangent map of the exponential
// (a = (1 - cos phi)/phi^2, b = (phi - sin phi)/phi^3, phi = |theta|).
void directorRotationMap(const double* committedDirector, const double* increment, double* M);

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

// The unit normal of a shell element's surface at its node: the cross product of the natural
// tangents x,xi and x,eta there (x: 3 coordinates per node). False for a type without shape
// functions or a degenerate surface.
bool shellNodeNormal(ElementTypeCode type, int32_t nodeCount, const double* x, int32_t node, double* normal);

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
