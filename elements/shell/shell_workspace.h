#pragma once
// The flat shell's sizes and the scratch of one worker for the flat shells it computes
// (flat_shell.h describes the element).

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

inline constexpr int32_t kShellSlots = 4;
inline constexpr int32_t kShellLocalOrder = 24;
inline constexpr int32_t kShellDeviationValues = 6;
// The element's total state carried from step to step under the finite-rotation formulations:
// hourglass forces, shear deviations and the slots' relative rotations.
inline constexpr int32_t kShellTotalStateValues = 5 + kShellDeviationValues + 3 * kShellSlots;

// One worker's scratch for the flat shells it computes; nothing is kept from one element to the
// next (prepareShellGeometry clears what it accumulates; the committed state is set before
// it). The member defaults are the defaults of an element pass.
struct ShellWorkspace {
  // Node slots: current coordinates, displacement increment of the step, nodal force (global
  // axes), thickness; rotation, rotation increment, nodal moment.
  double x[kShellSlots][3] = {};
  double displacementIncrement[kShellSlots][3] = {};
  double force[kShellSlots][3] = {};
  double slotThickness[kShellSlots] = {};
  int32_t slotNode[kShellSlots] = {0, 1, 3, 2};  // element node (0-based) of each slot
  double rotation[kShellSlots][3] = {};
  double rotationIncrement[kShellSlots][3] = {};
  double moment[kShellSlots][3] = {};
  // What the hourglass and drilling forces act on (global axes, displacement then rotation):
  // under the linear formulation the slot's total displacement and rotation, otherwise the
  // increments of the step.
  double deformation[kShellSlots][6] = {};

  int32_t hourglassKind = 0;  // 0 stiffness, 1 viscous, 2 both averaged
  double shearFactor = 1.0;   // k_s
  double gammaYz = 0.0, gammaXz = 0.0;  // transverse shear strain increments at the centre
  double endFrame[9] = {};    // rows e1, e2, e3 of the end-of-step frame
  double endBeta[4] = {};
  double hourglassX = 0.0, hourglassY = 0.0;  // h.x/A_m, h.y/A_m (h = 1, -1, 1, -1)
  // Resultants: moments, forces, shear forces (per unit length) and the shear-moment terms.
  double Mxx = 0.0, Myy = 0.0, Mxy = 0.0, Nxx = 0.0, Nyy = 0.0, Nxy = 0.0, Qyz = 0.0, Qxz = 0.0;
  double Sy = 0.0, Sx = 0.0;
  double hourglass[kShellSlots] = {};  // gamma_I
  double hourglassRate[5] = {};        // u, v, w, theta_x, theta_y
  // B matrices: membrane (columns u, v of each slot), bending (theta_x, theta_y of each slot),
  // transverse shear (rows gamma_xz, gamma_yz; columns w, theta_x, theta_y of each slot).
  double Bm[3][8] = {};
  double Bb[3][8] = {};
  double Bs[2][12] = {};
  double hourglassCoefficient[5] = {};
  double Cm[3][3] = {}, Cc[3][3] = {}, Cb[3][3] = {};  // membrane, coupling, bending moduli
  double shearSum = 0.0;                                // S_G
  double K[kShellLocalOrder][kShellLocalOrder] = {};    // local stiffness in slot order
  double hourglassForce[5] = {};
  // The corotational form's hourglass forces of the stiffness kind are those of the element's
  // total hourglass deformation: the total at the start of the step (local components, from the
  // element's committed state record; 0 in its first step) grows by c_m q_m of the step, and
  // the total at the end of the step is kept for the next record.
  double committedHourglassForce[5] = {};
  double totalHourglassForce[5] = {};
  // In the same way a triangle's assumed-shear deviation at its three points (gamma_xz,
  // gamma_yz of each) is that of the total state: the committed totals plus the step's change;
  // the totals at the end of the iteration are kept for the next record (0 under the linear
  // formulation, whose terms act on the nodes' totals).
  double committedShearDeviation[kShellDeviationValues] = {};
  double totalShearDeviation[kShellDeviationValues] = {};
  // Each slot's rotation relative to the element's frame (the rotation vector of R^T Q_I R_0
  // with Q_I the node's rotation and R, R_0 the current and the initial frame, columns e1, e2,
  // e3), at the start of the step and now.
  double committedRotation[kShellSlots][3] = {};
  double totalRotation[kShellSlots][3] = {};
  double hourglassRatio = 1.25;  // r_h
  double area = 0.0;             // mid-step area while the strains are formed, then end-of-step
  double h = 0.0;                // thickness
  double thicknessStrainSum = 0.0;
  double z = 0.0;                // height of the last thickness point
  double pointThicknessStrain = 0.0;
  double halfThickness = 0.0;
  double thicknessAreaEighth = 0.0;  // h A / 8
  KeywordCode formulation = -kKwLinear;  // negated
  int32_t nodeCount = 4;
  // From the last material point (rho from the caller).
  double E = 0.0, G = 0.0, rho = 0.0, nu = 0.0, Dxx = 0.0, Dxxyy = 0.0;
  bool thicknessChange = true;
  double midFrame[9] = {};
  double midBeta[4] = {};
  // Strain increments at the centre: eps_x, eps_y, gamma_xy, kappa_x, kappa_y, kappa_xy.
  double strain[6] = {};

  // The corotational form of the formulations other than linear (see prepareShellGeometry):
  // the committed (start-of-step) frame, rows e1, e2, e3, and the projections, area and local
  // slot coordinates of the committed facet the element is built on within the step; the
  // current centre, the slots' rotation increments of the step (global axes) and their local
  // deformation increments u, v, w, theta_x, theta_y, theta_z (the rotation relative to the
  // frame, log(R^T exp(dtheta) R_n)).
  bool corotational = false;
  double committedFrame[9] = {};
  double committedBeta[4] = {};
  double committedArea = 0.0;
  double committedLocal[kShellSlots][3] = {};
  double centre[3] = {};
  double stepRotation[kShellSlots][3] = {};
  double localDeformation[kShellSlots][6] = {};
  // Triangles: the assumed transverse shear at the three points of the triangle minus its value
  // at the centre (the configuration the element is built on; rows gamma_xz, gamma_yz over the columns of Bs).
  double shearDeviation[3][2][12] = {};
};

}  // namespace vorbix
