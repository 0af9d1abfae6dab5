#pragma once
// What the continuum kernel does for a point of a hyperelastic law under the total Lagrangian
// formulation beyond the law itself, so that its stiffness is the derivative of its internal
// force and Newton's method converges quadratically:
//
// - Kinematics. An element with an extra centre point blends its strain operator: the rate of
//   the normal strains holds the share e = (1 - m)/3 of the volume rate at the centre in place
//   of the point's own (m the B-bar blending parameter). The deformation whose rate that
//   operator is exactly is Fbar = s F on the blended directions (all three in 3-D and in plane
//   strain, whose out-of-plane stretch is 1 at the point; the plane in plane stress), s = (Jc / J)^e, J and Jc the volume ratios of the exact F at the point and at the
//   centre. The point takes Fbar in place of the deformation of its blended gradients.
// - Stress and tangent. The internal force is that of the energy W(Fbar) per reference volume:
//   the stress the point carries is tau(Fbar) / J (the Kirchhoff stress of Fbar over the
//   point's own volume ratio; the Cauchy stress wherever the deformation is uniform) and its
//   tangent the law's spatial tangent times det Fbar / J.
// - Initial stress. The stiffness of that stress turning and stretching with the element, which
//   a stage that forms no geometric matrix (static and dynamic ones) otherwise lacks: with
//   g_a = dN_a/dx at the point, h_a at the centre, q_a = h_a - g_a and sigma the point's stress,
//   the block of nodes a, b, directions i, j (blended directions only in the terms of e) is
//     delta_ij g_a . sigma g_b + 2e [q_b,j (sigma g_a)_i + q_a,i (sigma g_b)_j]
//     + 2e^2 q_a,i q_b,j tr sigma + e tr sigma (g_a,j g_b,i - h_a,j h_b,i),
//   tr over the blended directions.
//
// A point of any other law under the total Lagrangian formulation (biot in the call: the strain
// U - I, the stress R sigma(U) R^T that the kernel carries as it is, not scaled) takes the same
// kinematics; its initial stress and the rest of its tangent are the kernel's own.
//
// An axisymmetric point takes them where its element blends: its deformation holds the hoop
// stretch (u_r / r at the current radius, at the point and at the centre), all three directions
// are blended, and its initial stress takes the hoop terms (hyperelastic_point.cpp). Points of
// shells, of axisymmetric elements that do not blend, of elements with rotational freedoms and
// of the least-squares form are left to the kernel as it is (active stays false: their own
// kinematics, no initial stress added).

#include <cstdint>

#include "elements/common/element_context.h"
#include "elements/kinematics/point_kinematics.h"

namespace vorbix {

struct HyperelasticPoint {
  bool active = false;         // the point takes the kinematics and terms above
  int32_t blended = 0;         // directions of the blend (0 without blending)
  double share = 0.0;          // e
  double volumeScale = 1.0;    // det Fbar / J = s^blended (1 for a Biot point)
  bool biot = false;           // a point of a law other than the hyperelastic and Hencky ones
  bool stressTerms = true;     // a Biot point: the kernel adds its initial stress
  // A Biot point's exact decomposition F = R U: the axes of U (its eigenvectors, in columns) and
  // its stretches, kept for the tangent (axesKnown false until the decomposition is made).
  bool axesKnown = false;
  double stretchAxes[9] = {};
  double stretches[3] = {};
  // A Biot point's tangent is already in the global frame (turned by R with its rate terms).
  bool tangentTurned = false;
};

// What the kernel does for the point (active false: nothing beyond the law). When the element
// blends, the deformation gradient, the total strain (U - I of Fbar = R U), the strain increment
// and the rotation Rt of k are replaced with those of Fbar, and the point's stored rotation is
// updated.
// logarithmic: a point of a plasticity law on the Hencky strain takes the same kinematics, its
// strain ln U of Fbar = R U.
// exactDecompositionFollows: the caller decomposes k.F itself; only k.F is replaced (by Fbar).
HyperelasticPoint hyperelasticPointKinematics(const ElementPointContext& c, const double* totalStrainOld,
                                              PointKinematicsResult& k, bool logarithmic = false,
                                              bool biot = false, bool exactDecompositionFollows = false);

// Adds the initial-stress block above for the point's stress (9 values, global frame) to the
// point stiffness Kp (ndof x ndof, ndof = n d, node-major).
void addHyperelasticInitialStress(const ElementPointContext& c, const HyperelasticPoint& h, const double* stress,
                                  double* Kp);

}  // namespace vorbix
