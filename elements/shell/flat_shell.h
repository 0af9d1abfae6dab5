#pragma once
// The flat shell: the four-node facet (shell4, and shell3 as a quadrilateral whose last corner
// is repeated) with six degrees of freedom per node, one in-plane point at the centre, several
// points through the thickness, a corotational frame rebuilt from the current nodes and
// hourglass control. Membrane strains, curvatures and transverse shear strains are taken at the
// centre from the nodal increments of the step; the through-thickness points turn them into
// stresses (the continuum material update runs in between, in the element's frame) that sum
// into force, moment and shear resultants; these give the nodal forces, and the
// through-thickness moduli the 24 x 24 stiffness. The rotation about the normal (drilling) is
// tied to the membrane rotation by a penalty G h (theta_z - omega)^2: without it a faceted
// curved shell keeps a nearly free rotation about its normal at every node and is far too
// flexible. The per-element procedure adds the small drilling penalty of the directors besides
// (addDrillingStiffness). Under the linear formulation the hourglass and drilling forces act on
// the nodes' total displacements and rotations (a run of several steps ends where one step
// ends). Under the other formulations the hourglass forces of the stiffness kind and a
// triangle's assumed-shear deviation forces are those of the total state: the element's
// hourglass forces and shear deviations at the start of the step (kept in its state record)
// plus those of the step's deformation, whose derivative is their stiffness. The drilling
// forces act on the increments of the step: theta_z - omega of a node that has turned about
// two axes relative to two neighbouring facets differs between them to second order in the
// turns (about the product of the turns, however a rotation is split), so a total of it would
// gather that difference into drilling moments the penalty G h makes large (a strip one
// element wide with nu 0.3 rolled up by an end moment then stops converging part way).
//
// Under the finite-rotation formulations (total_lagrangian, updated_lagrangian) the element is
// corotational: within a step it is the facet of the start-of-step positions in its own frame,
// deformed by what the step's motion leaves once the turn of the frame is taken out (local
// displacement increments, and each node's rotation increment, applied to its start-of-step
// rotation, relative to the frame's turn). The strain increments are linear in these, so the
// element's forces derive from its energy and its tangent is their exact derivative: the
// material stiffness carried through the frame's turn, and the geometric stiffness of the
// turning frame and nodes at the element's forces (a strip rolled up by an end moment converges
// quadratically). The linear formulation keeps the small-rotation form above.
//
// Slots: the element's nodes in the order 1, 2, 4, 3 (shell4 nodes are in tensor order, so the
// slots go round the facet); a triangle 1, 2, 3, 3. Local degrees of freedom of a slot: u, v,
// w, theta_x, theta_y, theta_z along the frame e1, e2, e3.
//
// The triangle's transverse shear is not the centre value of its linear deflections and
// rotations (that constant field locks: a thin plate of triangles is many times too stiff) but
// the assumed field of the three-node shell (shellAssumedStrains): a constant plus a rotational
// part, fixed by the tangential shear at the midpoints of the edges. Its centre value is the
// shear of the thickness points and of the resultants; its linear part, integrated with the
// three points of the triangle, adds a stiffness of its own whose forces act on the slots'
// deformation (as the drilling's do).
//
// Facet geometry of a configuration (x_1 .. x_4 the slots, r_ij = x_i - x_j): e3 along the
// diagonals' cross product r31 x r42, e1 the part of r21 normal to e3, e2 = e3 x e1;
// beta1 = (e2.r21 - e2.r41)/2, beta2 = -(e1.r21 - e1.r41)/2, beta3 = e2.r31/2,
// beta4 = -e1.r31/2; area A = 2 (beta1 beta4 - beta2 beta3); centre derivatives of the slots
// b_x = (beta1, beta3, -beta1, -beta3)/A, b_y = (beta2, beta4, -beta2, -beta4)/A.
//
// Tensors are nine doubles row by row; the point tangent is 6 x 6 in the row-packed order
// xx, xy, xz, yy, yz, zz (as the continuum material update gives it).

#include <cstdint>

#include "core/store/keyword_code.h"
#include "elements/shell/shell_workspace.h"

namespace vorbix {

struct ElementPassLayout;
struct ElementPointContext;

// The element's committed total state (kShellTotalStateValues values of the start-of-step
// record, or null: the state of an element that has not moved), set before prepareShellGeometry;
// and the totals at the end of the iteration, after computeShellMatrices, for the new record.
void setShellCommittedState(ShellWorkspace& ws, const double* values);
void getShellTotalState(const ShellWorkspace& ws, double* values);

// Fills the slots from the element's nodes (coordinates 3 per node; node values valuesPerNode
// per node, of which the velocity, rotation and rotational-velocity groups are read) and forms
// the centre strain increments, the end-of-step frame, the B matrices and the hourglass rates.
// Increments are dt times the velocities. committedValues (the nodes' values at the start of
// the step, or null) give the totals on which the linear formulation's hourglass and drilling
// forces act, and the start-of-step positions of the finite-rotation formulations' corotational
// form (whose current positions are those plus dt times the velocities). False for a
// degenerate facet (of either configuration under the corotational form).
bool prepareShellGeometry(ShellWorkspace& ws, const ElementPassLayout& layout, const double* coordinates,
                          const double* nodeValues, double thickness, double dt, KeywordCode formulation,
                          int32_t nodeCount, const double* committedValues = nullptr);
// The strain increment of thickness point k at its thickness coordinate zeta (the local frame)
// and the new total strain = old + increment.
void shellMaterialPointTerms(ShellWorkspace& ws, int32_t k, double* strainIncrement, const double* oldStrain,
                             double* newStrain, double zeta);
// After the point's material update: the point's stress (stress holds the material update's
// stress on entry: its in-plane components stay, the transverse shear comes from the old stress,
// the tangent's shear modulus and the shear factor, the normal stress across the shell is 0),
// and its share (weight w of the thickness, the weights of a shell's points sum to 1) of the
// resultants and of the moduli: the in-plane block of the tangent, made symmetric (the element
// matrices are stored symmetric; a flowing point's tangent from differences is not quite).
void shellIntegrationPointTerms(ShellWorkspace& ws, int32_t k, const double* tangent, double* stress,
                                const double* oldStress, const double* strainIncrement, const double* newStrain,
                                double w);
// e3 of the end-of-step frame.
void getShellNormal(const ShellWorkspace& ws, double* normal);
// e1 then e2 of the end-of-step frame for each of the element's nodes (6 values per node), and e3.
void getShellFrames(const ShellWorkspace& ws, double* frames, double* normal);
// Nodal forces and the stiffness into the element arrays (order nodeCount x variablesPerNode):
// forces to the residual rows of the nodes' velocity and rotational-velocity variables, dt times
// the stiffness to the matrix and its diagonal entries to the diagonal vector. Besides the
// membrane, bending, shear and hourglass terms, the rotation about the normal is tied to the
// membrane rotation: a penalty G h (theta_z - omega)^2 over the facet, 2 x 2 points. Under the
// corotational form the element's local forces and stiffness are carried to the nodes by the
// derivative of the local deformation, and the geometric stiffness is added.
void computeShellMatrices(ShellWorkspace& ws, const ElementPassLayout& layout, double* matrix, double* diagonal,
                          double* residual, double dt);

}  // namespace vorbix
