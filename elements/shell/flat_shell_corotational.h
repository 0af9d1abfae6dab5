#pragma once
// The corotational form of the flat shell under the finite-rotation formulations: the facet of
// the start-of-step positions in its own frame, deformed by what the step's motion leaves once
// the frame's turn is taken out, and the global forces and exact tangent of its local terms
// (flat_shell.h describes the element).

#include "elements/shell/shell_workspace.h"

namespace vorbix {

struct ElementPassLayout;

// The corotational form of the formulations other than linear. Within a step the element is
// the facet of the committed (start-of-step) positions in its own frame, and its deformation is
// what the motion of the step leaves once the frame's turn is taken out: each slot's local
// displacement increment R^T (x - c) - R_n^T (x_n - c_n) and its local rotation increment
// log(R^T exp(dtheta) R_n) (R, R_n the current and committed frames as columns, c the centres,
// dtheta the slot's rotation increment of the step, applied to the start-of-step rotation). The
// strain increments are linear in these, so a step's strains are the exact difference of two
// states and the element's forces derive from its energy: computeShellMatrices forms their exact
// derivative, material and geometric (the turn of the frame and of the nodes). The current
// positions are the committed ones moved by dt times the velocities, the unknowns Newton's
// iteration linearises about (the first iteration's predicted node positions may differ).
bool prepareCorotationalGeometry(ShellWorkspace& ws, const ElementPassLayout& L, const double* nodeValues,
                                 const double* committedValues);

// The corotational form's global slot forces and tangent (per slot x, y, z and the three
// components of the rotation increment, global axes; see prepareCorotationalGeometry). With R the
// current frame (columns e1, e2, e3), r_I = x_I - c, delta omega = sum_J G_J delta x_J the frame's
// spin, T_I = T(dtheta_I) and H_I = T^-1(theta_I) of the local rotation theta_I, the local
// deformation changes by
//   delta u_I = R^T (delta x_I - delta c + r_I x delta omega),
//   delta theta_I = H_I R^T (T_I delta dtheta_I - delta omega);
// with this map P the forces are P^T f (f the local slot forces) and the tangent P^T K P plus the
// change of P^T at the element's internal forces held (geometric stiffness): with n_I = R f_I,
// mu_I = R H_I^T m_I (f_I, m_I the internal force and moment of slot I) and
// h = sum_I (r_I x n_I + mu_I), the internal forces are n_J - sum_I n_I/4 - G_J^T h on the
// positions and T_J^T mu_J on the rotations, and their change follows from delta n_I =
// delta omega x n_I, delta mu_I = delta omega x mu_I + R Z_I delta theta_I (Z_I the derivative of
// H^T m_I by theta), the change of G_J^T h (spinLeverChange; h is not 0: the local forces
// balance on the start-of-step facet, not on the current one) and the derivative D_J of T^T mu_J
// by dtheta. The forces derive from the element's energy, so this tangent is symmetric; its
// symmetric part is taken against rounding (the element matrices are stored symmetric).
void corotationalGlobal(const ShellWorkspace& ws, const double* local, double* force,
                        double (*global)[kShellLocalOrder]);

}  // namespace vorbix
