#pragma once
// The steps of the flat shell's facet that its small-rotation and its corotational forms share:
// the facet's frame and projections, the slots' centre derivatives, the centre strains, the B
// matrices, the hourglass rates and the triangle's assumed transverse shear (flat_shell.h
// describes the element).

#include <cstdint>

#include "elements/shell/shell_workspace.h"

namespace vorbix {

inline constexpr double kHourglassBase[kShellSlots] = {1.0, -1.0, 1.0, -1.0};

// Slot pair (beta_x, beta_y) and sign: slots 1 and 3 take (beta1, beta2), slots 2 and 4
// (beta3, beta4); slots 3 and 4 the negative.
void slotProjections(const double* beta, int32_t slot, double* bx, double* by, double* sign);

// Centre derivatives of the slots from the projections and the area.
void centreDerivatives(const double* beta, double area, double* bx, double* by);

// Components of a global vector along the rows of a frame.
void toFrame(const double* frame, const double* v, double* local);

// The global vector of local components: the rows of the frame weighted by them.
void fromFrame(const double* frame, const double* local, double* v);

// The centre strain increments from the slots' centre derivatives (b_x, b_y) and their local
// deformation (u, v, w, theta_x, theta_y per slot).
void centreStrains(ShellWorkspace& ws, const double* bx, const double* by, const double (*local)[5]);

// The B matrices from the slots' centre derivatives.
void fillBMatrices(ShellWorkspace& ws, const double* ex, const double* ey);

// The hourglass vector of the facet with the projections beta (ws.hourglassX, Y set) and the
// hourglass rates of the slots' local deformation.
void hourglassVectorAndRates(ShellWorkspace& ws, const double* beta, const double (*local)[5]);

// The assumed transverse shear of a triangle (slots 0 to 2; slot 3 repeats slot 2 and gets no
// columns) in a configuration (slot positions, frame rows e1, e2, e3, thickness h): rows gamma_xz,
// gamma_yz over the columns w, theta_x, theta_y of each slot (local components), at the centre
// and, when deviation is given, minus the centre's at the three points of the triangle. The
// three-node shell's assumed strains, with the frame's normal as every node's director, give the
// change from the point's own shear w,x + theta_y, w,y - theta_x; the director end of a node
// moves by h/2 theta x e3 = h/2 (theta_y e1 - theta_x e2).
void triangleShear(const double (*x)[3], const double* frame, double h, double (*centre)[12],
                   double (*deviation)[2][12]);

// The linear part of a triangle's assumed transverse shear: the stiffness S_G/3 sum_p D_p^T D_p
// (D_p the deviation at the triangle's point p) to the local matrix, and its forces, from the
// slots' deformation in the end frame, to the slots.
void addTriangleShearDeviation(ShellWorkspace& ws, double (*K)[kShellLocalOrder], const double* deformation,
                               double* forces);

// The centre's transverse shear of a triangle from its assumed field, in place of the
// quadrilateral's centre terms: the slots' local deformation (u, v, w, theta_x, theta_y) in the
// configuration x with frame rows.
void triangleCentreShear(ShellWorkspace& ws, const double (*x)[3], const double* frame, const double (*local)[5]);

// The frame (rows e1, e2, e3), the projections and the area of four slot positions. False when
// the diagonals are parallel, an edge vanishes or the area is not above 0.
bool shellFacetGeometry(const double (*x)[3], double* frame, double* beta, double* area);

}  // namespace vorbix
