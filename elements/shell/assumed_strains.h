#pragma once
// The assumed strains of the director shells and the rotation at an element's centre, both on
// the centre basis of the element's map (shell_directors.h holds the directors themselves).

#include <cstdint>

#include "analysis_data/element_types.h"

namespace vorbix {

// Assumed strains of the director shells: fully integrated, shell9 and shell6 lock in membrane
// and transverse shear once they are thin (and curved, for the membrane). The components of the
// strain in the basis of the element's centre (the rows of the Jacobian there, so that a
// constant strain stays constant on any mesh) are taken at tying points and interpolated to the
// integration point; the strain across the shell stays the point's own.
// - shell9, with its 3 x 3 in-plane points: xi xi and xi zeta from the 2 x 3 points
//   (+-1/sqrt 3 / 0, +-sqrt 0.6), eta eta and eta zeta from the 3 x 2 points, xi eta from the
//   2 x 2 points +-1/sqrt 3 (linear through two points, quadratic through three).
// - shell6: the membrane strain is a linear field, the transverse shear a linear field plus the
//   rotational part (eta q, -xi q) with q linear; both fixed by their tangential components along
//   the edges at the edges' two Gauss points and by their values at the centre.
// - shell3: the transverse shear alone (its membrane strain is constant), a constant field plus the
//   rotational part (eta q, -xi q) with q constant, fixed by its tangential components at the
//   midpoints of the edges, taken by the flat triangle (prepareShellGeometry).
// Whether a director shell takes them: shell9 with 3 x 3 in-plane points (not reduced), shell6.
bool shellHasAssumedStrains(ElementTypeCode type, int32_t nodeCount, int32_t pointsAcross, int32_t pointsAlong);
// For every point p (natural coordinates 3 per point; points of one thickness coordinate follow
// each other) the change of its strain from the assumed components, as rows over the nodal
// quantities: correction[((6 p + r) n + k) 6 + m], r the strain row xx, xy, xz, yy, yz, zz
// (tensor components, the shear ones not doubled), m the node's displacement u_k (3) then the
// displacement of its director end delta_k (3): the point's displacement is
// sum N_k (u_k + zeta delta_k). x the node coordinates and d the directors of the configuration.
//
// With the nodal quantities q of a motion from the configuration (6 per node as above, or null),
// the components are the Green-Lagrange strains of the moved configuration (which a finite rigid
// rotation leaves without strain): correction holds their derivatives by q there, and change
// (9 per point, the 3 x 3 tensor row by row) the change of each point's strain itself.
//
// hessian (or null) receives their second derivatives, the same for every motion: per point and
// strain row r (as above) a symmetric matrix over the nodal quantities taken per direction,
// hessian[((6 p + r) 2 n + 2 k + t) 2 n + 2 l + s] = d2 eps_r / d q_k,t,i d q_l,s,i (t, s: 0 the
// displacement u, 1 the director end's delta; i any direction, the same on both sides; the
// derivative by two different directions is 0).
void shellAssumedStrains(ElementTypeCode type, int32_t nodeCount, const double* x, const double* d, double thickness,
                         int32_t points, const double* natural, double* correction, const double* q = nullptr,
                         double* change = nullptr, double* hessian = nullptr);

// The rotation R (3 x 3 row by row) of the polar decomposition of the deformation gradient at
// the element's centre, from the configuration X with directors d0 to x with directors d (both
// 3 per node); the identity and false when the map there is singular or inverted.
bool shellCentreRotation(ElementTypeCode type, int32_t nodeCount, const double* x, const double* d, const double* X,
                         const double* d0, double thickness, double* R);

}  // namespace vorbix
