#include "elements/shell/flat_shell.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/element_types.h"
#include "core/numerics/vector_ops.h"
#include "elements/common/element_context.h"
#include "elements/common/pass_shape.h"
#include "elements/shell/shell_directors.h"
#include "elements/kinematics/strain_operators.h"

namespace vorbix {

namespace {

constexpr double kHourglassBase[kShellSlots] = {1.0, -1.0, 1.0, -1.0};

// Slot pair (beta_x, beta_y) and sign: slots 1 and 3 take (beta1, beta2), slots 2 and 4
// (beta3, beta4); slots 3 and 4 the negative.
void slotProjections(const double* beta, int32_t slot, double* bx, double* by, double* sign) {
  const int32_t pair = slot % 2;
  *bx = beta[2 * pair];
  *by = beta[2 * pair + 1];
  *sign = slot < 2 ? 1.0 : -1.0;
}

// Centre derivatives of the slots from the projections and the area.
void centreDerivatives(const double* beta, double area, double* bx, double* by) {
  for (int32_t I = 0; I < kShellSlots; ++I) {
    double px = 0.0, py = 0.0, s = 0.0;
    slotProjections(beta, I, &px, &py, &s);
    bx[I] = s * px / area;
    by[I] = s * py / area;
  }
}

// Components of a global vector along the rows of a frame.
void toFrame(const double* frame, const double* v, double* local) {
  for (int32_t i = 0; i < 3; ++i) local[i] = dotProduct(frame + 3 * i, v, 3);
}

// The global vector of local components: the rows of the frame weighted by them.
void fromFrame(const double* frame, const double* local, double* v) {
  for (int32_t i = 0; i < 3; ++i) v[i] = frame[i] * local[0] + frame[3 + i] * local[1] + frame[6 + i] * local[2];
}

// Finite rotations. 3 x 3 matrices are nine doubles row by row; [v] is the cross-product matrix
// of v ([v] w = v x w). The exponential of a rotation vector theta (angle phi = |theta|) is
// exp(theta) = I + sin(phi)/phi [theta] + a [theta]^2 with a = (1 - cos phi)/phi^2; its
// tangent map T(theta) = I + a [theta] + b [theta]^2, b = (phi - sin phi)/phi^3, turns a change
// of theta into the spin of the rotation (d exp(theta) = [T(theta) d theta] exp(theta)), and
// T^-1(theta) = I - [theta]/2 + c [theta]^2, c = (1 - (phi/2) cot(phi/2))/phi^2. The primed
// coefficients are the derivatives by phi divided by phi.
struct RotationCoefficients {
  double sinc = 1.0;  // sin(phi)/phi
  double a = 0.5, b = 1.0 / 6.0, c = 1.0 / 12.0;
  double aPrime = -1.0 / 12.0, bPrime = -1.0 / 60.0, cPrime = 1.0 / 360.0;
};

RotationCoefficients rotationCoefficients(const double* theta) {
  RotationCoefficients k;
  const double p2 = dotProduct(theta, theta, 3);
  const double phi = std::sqrt(p2);
  if (phi < 0.3) {
    // Taylor series (the closed forms lose digits to cancellation near 0).
    const double p4 = p2 * p2, p6 = p4 * p2, p8 = p4 * p4;
    k.sinc = 1.0 - p2 / 6.0 + p4 / 120.0 - p6 / 5040.0 + p8 / 362880.0;
    k.a = 0.5 - p2 / 24.0 + p4 / 720.0 - p6 / 40320.0 + p8 / 3628800.0;
    k.b = 1.0 / 6.0 - p2 / 120.0 + p4 / 5040.0 - p6 / 362880.0 + p8 / 39916800.0;
    k.c = 1.0 / 12.0 + p2 / 720.0 + p4 / 30240.0 + p6 / 1209600.0 + p8 / 47900160.0;
    k.aPrime = -1.0 / 12.0 + p2 / 180.0 - p4 / 6720.0 + p6 / 453600.0;
    k.bPrime = -1.0 / 60.0 + p2 / 1260.0 - p4 / 60480.0 + p6 / 4989600.0;
    k.cPrime = 1.0 / 360.0 + p2 / 7560.0 + p4 / 201600.0 + p6 / 5987520.0;
    return k;
  }
  const double s = std::sin(phi), co = std::cos(phi);
  const double half = 0.5 * phi, sh = std::sin(half);
  const double cotHalf = std::cos(half) / sh;
  k.sinc = s / phi;
  k.a = (1.0 - co) / p2;
  k.b = (phi - s) / (p2 * phi);
  k.c = (1.0 - half * cotHalf) / p2;
  k.aPrime = (phi * s + 2.0 * co - 2.0) / (p2 * p2);
  k.bPrime = (3.0 * s - phi * co - 2.0 * phi) / (p2 * p2 * phi);
  k.cPrime = -2.0 / (p2 * p2) + 1.0 / (4.0 * p2 * sh * sh) + cotHalf / (2.0 * p2 * phi);
  return k;
}

void crossMatrix(const double* v, double* S) {
  S[0] = 0.0, S[1] = -v[2], S[2] = v[1];
  S[3] = v[2], S[4] = 0.0, S[5] = -v[0];
  S[6] = -v[1], S[7] = v[0], S[8] = 0.0;
}

// out = A B (3 x 3); out may not be A or B.
void multiply3(const double* A, const double* B, double* out) {
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      out[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
    }
  }
}

// out = A v and out = A^T v (3 x 3).
void apply3(const double* A, const double* v, double* out) {
  for (int32_t i = 0; i < 3; ++i) out[i] = A[3 * i] * v[0] + A[3 * i + 1] * v[1] + A[3 * i + 2] * v[2];
}
void applyTransposed3(const double* A, const double* v, double* out) {
  for (int32_t i = 0; i < 3; ++i) out[i] = A[i] * v[0] + A[3 + i] * v[1] + A[6 + i] * v[2];
}

// I + x [theta] + y [theta]^2.
void rotationSeries(const double* theta, double x, double y, double* out) {
  double S[9], S2[9];
  crossMatrix(theta, S);
  multiply3(S, S, S2);
  for (int32_t i = 0; i < 9; ++i) out[i] = x * S[i] + y * S2[i];
  out[0] += 1.0, out[4] += 1.0, out[8] += 1.0;
}

void rotationExponential(const double* theta, double* Q) {
  const RotationCoefficients k = rotationCoefficients(theta);
  rotationSeries(theta, k.sinc, k.a, Q);
}

// The rotation vector of a rotation matrix (angle below pi).
void rotationLogarithm(const double* Q, double* theta) {
  const double v[3] = {0.5 * (Q[7] - Q[5]), 0.5 * (Q[2] - Q[6]), 0.5 * (Q[3] - Q[1])};
  const double sine = vectorNorm(v, 3);
  const double cosine = std::clamp(0.5 * (Q[0] + Q[4] + Q[8] - 1.0), -1.0, 1.0);
  const double phi = std::atan2(sine, cosine);
  const double factor = sine > 1e-8 ? phi / sine : 1.0 + phi * phi / 6.0;
  for (int32_t i = 0; i < 3; ++i) theta[i] = factor * v[i];
}

// d/d theta of T(theta)^T mu, or with inverse of T^-1(theta)^T mu (mu held), 3 x 3 row by row.
// T^T mu = mu - a theta x mu + b theta x (theta x mu); T^-T mu = mu + theta x mu / 2 + c theta x
// (theta x mu); d(theta x (theta x mu)) = ((theta.mu) I + theta mu^T - 2 mu theta^T) d theta.
void tangentTransposeDerivative(const double* theta, const double* mu, bool inverse, double* D) {
  const RotationCoefficients k = rotationCoefficients(theta);
  double txm[3], txtxm[3];
  crossProduct(theta, mu, txm);
  crossProduct(theta, txm, txtxm);
  const double tm = dotProduct(theta, mu, 3);
  const double first = inverse ? -0.5 : k.a;          // coefficient of [mu]
  const double firstPrime = inverse ? 0.0 : -k.aPrime;  // of (theta x mu) theta^T
  const double second = inverse ? k.c : k.b;
  const double secondPrime = inverse ? k.cPrime : k.bPrime;
  double M[9];
  crossMatrix(mu, M);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      D[3 * i + j] = first * M[3 * i + j] + firstPrime * txm[i] * theta[j] + secondPrime * txtxm[i] * theta[j] +
                     second * ((i == j ? tm : 0.0) + theta[i] * mu[j] - 2.0 * mu[i] * theta[j]);
    }
  }
}

// The spin of the facet frame (rows e1, e2, e3 of the slot positions x) under a motion of the
// slots: delta omega = sum_J G_J delta x_J, G_J 3 x 3 row by row. With n = r31 x r42 and p the
// part of r21 normal to e3: omega.e1 = -e2.delta n/|n|, omega.e2 = e1.delta n/|n| and
// omega.e3 = (e2.delta r21 + (r21.e3) omega.e1)/|p|.
void frameSpinLevers(const double (*x)[3], const double* frame, double (*G)[9]) {
  const double* e1 = frame;
  const double* e2 = frame + 3;
  const double* e3 = frame + 6;
  double r21[3], r31[3], r42[3], n[3];
  subtractVectors(x[1], x[0], r21, 3);
  subtractVectors(x[2], x[0], r31, 3);
  subtractVectors(x[3], x[1], r42, 3);
  crossProduct(r31, r42, n);
  const double nLength = vectorNorm(n, 3);
  const double r21e3 = dotProduct(r21, e3, 3);
  double p[3];
  axpy(r21, e3, p, -r21e3, 3);
  const double pLength = vectorNorm(p, 3);
  // Gradients of omega.e1 and omega.e2 by r31 and r42.
  double g1r31[3], g1r42[3], g2r31[3], g2r42[3];
  crossProduct(r42, e2, g1r31);
  crossProduct(e2, r31, g1r42);
  crossProduct(r42, e1, g2r31);
  crossProduct(e1, r31, g2r42);
  double g[3][kShellSlots][3] = {};  // g[k][J]: gradient of omega.e_k by x_J
  for (int32_t i = 0; i < 3; ++i) {
    const double a1 = -g1r31[i] / nLength, b1 = -g1r42[i] / nLength;
    const double a2 = g2r31[i] / nLength, b2 = g2r42[i] / nLength;
    g[0][0][i] = -a1, g[0][2][i] = a1, g[0][1][i] = -b1, g[0][3][i] = b1;
    g[1][0][i] = -a2, g[1][2][i] = a2, g[1][1][i] = -b2, g[1][3][i] = b2;
    for (int32_t J = 0; J < kShellSlots; ++J) g[2][J][i] = r21e3 * g[0][J][i] / pLength;
    g[2][1][i] += e2[i] / pLength;
    g[2][0][i] -= e2[i] / pLength;
  }
  for (int32_t J = 0; J < kShellSlots; ++J) {
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) G[J][3 * i + j] = e1[i] * g[0][J][j] + e2[i] * g[1][J][j] + e3[i] * g[2][J][j];
    }
  }
}

// Drilling tied to the membrane rotation: the penalty G h (theta_z - omega)^2 over the facet
// with 2 x 2 points, omega = (dv/dx - du/dy)/2 of the bilinear in-plane displacements and
// theta_z the bilinear rotation about the normal. The facet's slots at local in-plane
// coordinates (xl, yl) and their local deformation d (6 per slot); adds its stiffness to the
// local matrix and its forces to the local slot forces f. Without it the nodal rotation about a
// curved shell's normal is held only by the tiny drilling penalty, and a faceted curved shell
// is far too flexible.
void addMembraneDrilling(const ShellWorkspace& ws, double (*K)[kShellLocalOrder], const double* xl, const double* yl,
                         const double* d, double* f) {
  static constexpr double kCornerXi[kShellSlots] = {-1.0, 1.0, 1.0, -1.0};
  static constexpr double kCornerEta[kShellSlots] = {-1.0, -1.0, 1.0, 1.0};
  const double g = 1.0 / std::sqrt(3.0);
  for (int32_t q = 0; q < 4; ++q) {
    const double xi = kCornerXi[q] * g, eta = kCornerEta[q] * g;
    double N[kShellSlots], dXi[kShellSlots], dEta[kShellSlots];
    for (int32_t I = 0; I < kShellSlots; ++I) {
      N[I] = 0.25 * (1.0 + kCornerXi[I] * xi) * (1.0 + kCornerEta[I] * eta);
      dXi[I] = 0.25 * kCornerXi[I] * (1.0 + kCornerEta[I] * eta);
      dEta[I] = 0.25 * kCornerEta[I] * (1.0 + kCornerXi[I] * xi);
    }
    double J11 = 0.0, J12 = 0.0, J21 = 0.0, J22 = 0.0;
    for (int32_t I = 0; I < kShellSlots; ++I) {
      J11 += dXi[I] * xl[I], J12 += dXi[I] * yl[I];
      J21 += dEta[I] * xl[I], J22 += dEta[I] * yl[I];
    }
    const double det = J11 * J22 - J12 * J21;
    if (!(det > 0.0)) continue;
    double row[kShellLocalOrder] = {};
    for (int32_t I = 0; I < kShellSlots; ++I) {
      const double dx = (J22 * dXi[I] - J12 * dEta[I]) / det;
      const double dy = (J11 * dEta[I] - J21 * dXi[I]) / det;
      row[6 * I + 0] = 0.5 * dy;
      row[6 * I + 1] = -0.5 * dx;
      row[6 * I + 5] = N[I];
    }
    const double c = ws.G * ws.h * det;
    double strain = 0.0;
    for (int32_t a = 0; a < kShellLocalOrder; ++a) strain += row[a] * d[a];
    for (int32_t a = 0; a < kShellLocalOrder; ++a) {
      if (row[a] == 0.0) continue;
      f[a] -= c * row[a] * strain;
      for (int32_t b = 0; b < kShellLocalOrder; ++b) K[a][b] += c * row[a] * row[b];
    }
  }
}

// The centre strain increments from the slots' centre derivatives (b_x, b_y) and their local
// deformation (u, v, w, theta_x, theta_y per slot).
void centreStrains(ShellWorkspace& ws, const double* bx, const double* by, const double (*local)[5]) {
  double* s = ws.strain;
  std::fill(s, s + 6, 0.0);
  ws.gammaYz = ws.gammaXz = 0.0;
  for (int32_t I = 0; I < kShellSlots; ++I) {
    const double u = local[I][0], v = local[I][1], w = local[I][2], tx = local[I][3], ty = local[I][4];
    s[0] += bx[I] * u;
    s[1] += by[I] * v;
    s[2] += by[I] * u + bx[I] * v;
    s[3] += bx[I] * ty;
    s[4] += by[I] * tx;
    s[5] += by[I] * ty - bx[I] * tx;
    ws.gammaYz += by[I] * w - 0.25 * tx;
    ws.gammaXz += bx[I] * w + 0.25 * ty;
  }
}

// The B matrices from the slots' centre derivatives.
void fillBMatrices(ShellWorkspace& ws, const double* ex, const double* ey) {
  for (int32_t I = 0; I < kShellSlots; ++I) {
    ws.Bm[0][2 * I] = ex[I];
    ws.Bm[1][2 * I + 1] = ey[I];
    ws.Bm[2][2 * I] = ey[I];
    ws.Bm[2][2 * I + 1] = ex[I];
    ws.Bb[0][2 * I + 1] = ex[I];
    ws.Bb[1][2 * I] = -ey[I];
    ws.Bb[2][2 * I] = -ex[I];
    ws.Bb[2][2 * I + 1] = ey[I];
    ws.Bs[0][3 * I] = ex[I];
    ws.Bs[0][3 * I + 2] = 0.25;
    ws.Bs[1][3 * I] = ey[I];
    ws.Bs[1][3 * I + 1] = -0.25;
  }
}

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
// The hourglass vector of the facet with the projections beta (ws.hourglassX, Y set) and the
// hourglass rates of the slots' local deformation.
void hourglassVectorAndRates(ShellWorkspace& ws, const double* beta, const double (*local)[5]) {
  for (int32_t I = 0; I < 2; ++I) {
    ws.hourglass[I] = kHourglassBase[I] - ws.hourglassX * beta[2 * I] - ws.hourglassY * beta[2 * I + 1];
  }
  ws.hourglass[2] = 2.0 - ws.hourglass[0];
  ws.hourglass[3] = -2.0 - ws.hourglass[1];
  for (int32_t m = 0; m < 5; ++m) {
    double sum = 0.0;
    for (int32_t I = 0; I < kShellSlots; ++I) sum += ws.hourglass[I] * local[I][m];
    ws.hourglassRate[m] = sum;
  }
}

void triangleShear(const double (*x)[3], const double* frame, double h, double (*centre)[12],
                   double (*deviation)[2][12]);
void triangleCentreShear(ShellWorkspace& ws, const double (*x)[3], const double* frame, const double (*local)[5]);

bool prepareCorotationalGeometry(ShellWorkspace& ws, const ElementPassLayout& L, const double* nodeValues,
                                 const double* committedValues) {
  const PassShape shape = passShape(L, ws.nodeCount);
  const int32_t displacement = L.groupStart(kGroupDisplacement);
  ws.corotational = true;
  double committed[kShellSlots][3];
  for (int32_t I = 0; I < kShellSlots; ++I) {
    const std::size_t node = static_cast<std::size_t>(ws.slotNode[I]) * shape.valuesPerNode;
    for (int32_t i = 0; i < 3; ++i) {
      double moved = ws.displacementIncrement[I][i];
      if (displacement >= 0 && committedValues != nullptr) {
        const std::size_t at = node + shape.valueIndex(displacement, i);
        moved = nodeValues[at] - committedValues[at];
      }
      committed[I][i] = ws.x[I][i] - moved;
      ws.x[I][i] = committed[I][i] + ws.displacementIncrement[I][i];
    }
  }
  if (!shellFacetGeometry(committed, ws.committedFrame, ws.committedBeta, &ws.committedArea)) return false;
  double endArea = 0.0;
  if (!shellFacetGeometry(ws.x, ws.endFrame, ws.endBeta, &endArea)) return false;
  double committedCentre[3] = {};
  std::fill(ws.centre, ws.centre + 3, 0.0);
  for (int32_t I = 0; I < kShellSlots; ++I) {
    for (int32_t i = 0; i < 3; ++i) {
      committedCentre[i] += 0.25 * committed[I][i];
      ws.centre[i] += 0.25 * ws.x[I][i];
    }
  }
  double local[kShellSlots][5];
  for (int32_t I = 0; I < kShellSlots; ++I) {
    double r[3], now[3];
    subtractVectors(committed[I], committedCentre, r, 3);
    toFrame(ws.committedFrame, r, ws.committedLocal[I]);
    subtractVectors(ws.x[I], ws.centre, r, 3);
    toFrame(ws.endFrame, r, now);
    // R^T exp(dtheta) R_n: rows of the current frame times exp times the committed frame's columns.
    std::copy(ws.rotationIncrement[I], ws.rotationIncrement[I] + 3, ws.stepRotation[I]);
    // The node's rotation relative to the frame at the start of the step is exp(theta_n) of
    // the committed record's relative rotation theta_n (0 in the first step, where the nodes
    // have not turned), so that its relative rotation now is log(R^T exp(dtheta) R_n
    // exp(theta_n)), and the step's local rotation the change from theta_n: the rotations of a
    // step that bends a turned node about another axis do not commute with its turn.
    double E[9], ER[9], ERC[9], C[9], Q[9], Rn[9];
    rotationExponential(ws.stepRotation[I], E);
    rotationExponential(ws.committedRotation[I], C);
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) Rn[3 * i + j] = ws.committedFrame[3 * j + i];
    }
    multiply3(E, Rn, ER);
    multiply3(ER, C, ERC);
    multiply3(ws.endFrame, ERC, Q);
    double* d = ws.localDeformation[I];
    for (int32_t i = 0; i < 3; ++i) d[i] = now[i] - ws.committedLocal[I][i];
    rotationLogarithm(Q, ws.totalRotation[I]);
    for (int32_t i = 0; i < 3; ++i) d[3 + i] = ws.totalRotation[I][i] - ws.committedRotation[I][i];
    for (int32_t m = 0; m < 5; ++m) local[I][m] = d[m];
  }
  const double A = ws.committedArea;
  double bx[kShellSlots], by[kShellSlots];
  centreDerivatives(ws.committedBeta, A, bx, by);
  centreStrains(ws, bx, by, local);
  fillBMatrices(ws, bx, by);
  if (ws.nodeCount == 3) {
    // The triangle's assumed shear on the committed facet, in its own frame.
    static constexpr double kAxes[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    triangleCentreShear(ws, ws.committedLocal, kAxes, local);
    triangleShear(ws.committedLocal, kAxes, ws.h, ws.Bs, ws.shearDeviation);
  }
  double hx = 0.0, hy = 0.0;
  for (int32_t I = 0; I < kShellSlots; ++I) {
    hx += kHourglassBase[I] * ws.committedLocal[I][0];
    hy += kHourglassBase[I] * ws.committedLocal[I][1];
  }
  ws.hourglassX = hx / A;
  ws.hourglassY = hy / A;
  hourglassVectorAndRates(ws, ws.committedBeta, local);
  ws.area = A;
  ws.halfThickness = 0.5 * ws.h;
  ws.thicknessAreaEighth = ws.h * A / 8.0;
  return true;
}

// The change of G_J^T h (h held; G_J the spin levers of frameSpinLevers) under the slot motion
// dx with the frame's spin dOmega, for every slot J. With h_k = e_k.h, s = (r21.e3)/|p| and
// w = h_2 e1 - (h_1 + s h_3) e2: G_3^T h = r42 x w/|n| (slot 3), G_4^T h = w x r31/|n|,
// G_1^T h = -G_3^T h - h_3 e2/|p| and G_2^T h = -G_4^T h + h_3 e2/|p| (slots 1 to 4).
void spinLeverChange(const double (*x)[3], const double* frame, const double* h, const double (*dx)[3],
                     const double* dOmega, double (*dV)[3]) {
  const double* e1 = frame;
  const double* e2 = frame + 3;
  const double* e3 = frame + 6;
  double r21[3], r31[3], r42[3], dr21[3], dr31[3], dr42[3], n[3];
  subtractVectors(x[1], x[0], r21, 3);
  subtractVectors(x[2], x[0], r31, 3);
  subtractVectors(x[3], x[1], r42, 3);
  subtractVectors(dx[1], dx[0], dr21, 3);
  subtractVectors(dx[2], dx[0], dr31, 3);
  subtractVectors(dx[3], dx[1], dr42, 3);
  crossProduct(r31, r42, n);
  const double nLength = vectorNorm(n, 3);
  const double r21e3 = dotProduct(r21, e3, 3);
  double p[3];
  axpy(r21, e3, p, -r21e3, 3);
  const double pLength = vectorNorm(p, 3);
  const double s = r21e3 / pLength;
  const double h1 = dotProduct(e1, h, 3), h2 = dotProduct(e2, h, 3), h3 = dotProduct(e3, h, 3);
  double de1[3], de2[3], de3[3];
  crossProduct(dOmega, e1, de1);
  crossProduct(dOmega, e2, de2);
  crossProduct(dOmega, e3, de3);
  const double dh1 = dotProduct(de1, h, 3), dh2 = dotProduct(de2, h, 3), dh3 = dotProduct(de3, h, 3);
  double dn[3], t1[3], t2[3];
  crossProduct(dr31, r42, t1);
  crossProduct(r31, dr42, t2);
  addVectors(t1, t2, dn, 3);
  const double dnLength = dotProduct(e3, dn, 3);
  const double dr21e3 = dotProduct(dr21, e3, 3) + dotProduct(r21, de3, 3);
  const double dpLength = dotProduct(e1, dr21, 3) - r21e3 * dotProduct(e1, de3, 3);
  const double ds = dr21e3 / pLength - r21e3 * dpLength / (pLength * pLength);
  double w[3], dw[3];
  const double a = h1 + s * h3, da = dh1 + ds * h3 + s * dh3;
  for (int32_t i = 0; i < 3; ++i) {
    w[i] = h2 * e1[i] - a * e2[i];
    dw[i] = dh2 * e1[i] + h2 * de1[i] - da * e2[i] - a * de2[i];
  }
  double V3[3], V4[3], dV3[3], dV4[3];
  crossProduct(r42, w, V3);
  crossProduct(w, r31, V4);
  crossProduct(dr42, w, t1);
  crossProduct(r42, dw, t2);
  for (int32_t i = 0; i < 3; ++i) dV3[i] = (t1[i] + t2[i] - V3[i] * dnLength / nLength) / nLength;
  crossProduct(dw, r31, t1);
  crossProduct(w, dr31, t2);
  for (int32_t i = 0; i < 3; ++i) dV4[i] = (t1[i] + t2[i] - V4[i] * dnLength / nLength) / nLength;
  for (int32_t i = 0; i < 3; ++i) {
    const double q = h3 * e2[i] / pLength;
    const double dq = (dh3 * e2[i] + h3 * de2[i]) / pLength - q * dpLength / pLength;
    dV[2][i] = dV3[i];
    dV[3][i] = dV4[i];
    dV[0][i] = -dV3[i] - dq;
    dV[1][i] = -dV4[i] + dq;
  }
}

// The slots' quantities of the corotational form's global terms (see corotationalGlobal): the
// frame's spin levers G_J, and per slot T_I = T(dtheta_I), H_I = T^-1(theta_I), r_I = x_I - c, the
// internal force n_I = R f_I and moment mu_I = R H_I^T m_I (global axes), Z_I the derivative of
// H^T m_I by theta and D_I that of T^T mu_I by dtheta.
struct CorotationalSlots {
  double G[kShellSlots][9];
  double T[kShellSlots][9];
  double H[kShellSlots][9];
  double r[kShellSlots][3];
  double n[kShellSlots][3];
  double mu[kShellSlots][3];
  double Z[kShellSlots][9];
  double D[kShellSlots][9];
};

void corotationalSlots(const ShellWorkspace& ws, const double* local, CorotationalSlots& slots) {
  const double* F = ws.endFrame;
  frameSpinLevers(ws.x, F, slots.G);
  for (int32_t I = 0; I < kShellSlots; ++I) {
    const double* theta = ws.totalRotation[I];
    const RotationCoefficients step = rotationCoefficients(ws.stepRotation[I]);
    rotationSeries(ws.stepRotation[I], step.a, step.b, slots.T[I]);
    const RotationCoefficients rel = rotationCoefficients(theta);
    rotationSeries(theta, -0.5, rel.c, slots.H[I]);
    subtractVectors(ws.x[I], ws.centre, slots.r[I], 3);
    // Internal forces are minus the residual's.
    const double f[3] = {-local[6 * I], -local[6 * I + 1], -local[6 * I + 2]};
    const double m[3] = {-local[6 * I + 3], -local[6 * I + 4], -local[6 * I + 5]};
    fromFrame(F, f, slots.n[I]);
    double Hm[3];
    applyTransposed3(slots.H[I], m, Hm);
    fromFrame(F, Hm, slots.mu[I]);
    tangentTransposeDerivative(theta, m, true, slots.Z[I]);
    tangentTransposeDerivative(ws.stepRotation[I], slots.mu[I], false, slots.D[I]);
  }
}

// P: delta u_I = R^T (delta x_I - delta c + r_I x delta omega), delta theta_I = H_I R^T (T_I
// delta dtheta_I - delta omega) (rows: local slot degrees of freedom; columns: global ones).
void corotationalMap(const ShellWorkspace& ws, const CorotationalSlots& slots,
                     double (*P)[kShellLocalOrder]) {
  const double* F = ws.endFrame;
  for (int32_t I = 0; I < kShellSlots; ++I) {
    double Rr[9], HF[9], HFT[9];
    crossMatrix(slots.r[I], Rr);
    multiply3(slots.H[I], F, HF);
    multiply3(HF, slots.T[I], HFT);
    for (int32_t J = 0; J < kShellSlots; ++J) {
      double RG[9], FRG[9], HFG[9];
      multiply3(Rr, slots.G[J], RG);
      multiply3(F, RG, FRG);
      multiply3(HF, slots.G[J], HFG);
      for (int32_t a = 0; a < 3; ++a) {
        for (int32_t j = 0; j < 3; ++j) {
          P[6 * I + a][6 * J + j] = ((I == J ? 1.0 : 0.0) - 0.25) * F[3 * a + j] + FRG[3 * a + j];
          P[6 * I + 3 + a][6 * J + j] = -HFG[3 * a + j];
          if (I == J) P[6 * I + 3 + a][6 * J + 3 + j] = HFT[3 * a + j];
        }
      }
    }
  }
}

// global = P^T K P: the local stiffness carried to global axes.
void corotationalMaterialStiffness(const ShellWorkspace& ws, const double (*P)[kShellLocalOrder],
                                   double (*global)[kShellLocalOrder]) {
  double KP[kShellLocalOrder][kShellLocalOrder];
  for (int32_t a = 0; a < kShellLocalOrder; ++a) {
    for (int32_t b = 0; b < kShellLocalOrder; ++b) {
      double sum = 0.0;
      for (int32_t c = 0; c < kShellLocalOrder; ++c) sum += ws.K[a][c] * P[c][b];
      KP[a][b] = sum;
    }
  }
  for (int32_t a = 0; a < kShellLocalOrder; ++a) {
    for (int32_t b = 0; b < kShellLocalOrder; ++b) {
      double sum = 0.0;
      for (int32_t c = 0; c < kShellLocalOrder; ++c) sum += P[c][a] * KP[c][b];
      global[a][b] = sum;
    }
  }
}

// global += sym(d(P^T) f): the change of the internal forces n_J - sum_I n_I/4 - G_J^T h and
// T_J^T mu_J with P^T held at the element's forces (geometric stiffness), one column per global
// degree of freedom, its symmetric part against rounding.
void addCorotationalGeometricStiffness(const ShellWorkspace& ws, const CorotationalSlots& slots,
                                       double (*global)[kShellLocalOrder]) {
  const double* F = ws.endFrame;
  double geometric[kShellLocalOrder][kShellLocalOrder];
  double h[3] = {};
  for (int32_t I = 0; I < kShellSlots; ++I) {
    double moment[3];
    crossProduct(slots.r[I], slots.n[I], moment);
    addToVector(moment, h, 3);
    addToVector(slots.mu[I], h, 3);
  }
  for (int32_t column = 0; column < kShellLocalOrder; ++column) {
    const int32_t J = column / 6, j = column % 6;
    const bool position = j < 3;
    double dOmega[3] = {}, dCentre[3] = {};
    if (position) {
      for (int32_t i = 0; i < 3; ++i) dOmega[i] = slots.G[J][3 * i + j];
      dCentre[j] = 0.25;
    }
    double dN[kShellSlots][3], dMu[kShellSlots][3], dH[3] = {}, sumDN[3] = {};
    for (int32_t I = 0; I < kShellSlots; ++I) {
      double spin[3];
      for (int32_t i = 0; i < 3; ++i) spin[i] = (!position && I == J ? slots.T[I][3 * i + j - 3] : 0.0) - dOmega[i];
      double localSpin[3], dTheta[3], zd[3], rzd[3];
      toFrame(F, spin, localSpin);
      apply3(slots.H[I], localSpin, dTheta);
      apply3(slots.Z[I], dTheta, zd);
      fromFrame(F, zd, rzd);
      crossProduct(dOmega, slots.n[I], dN[I]);
      crossProduct(dOmega, slots.mu[I], dMu[I]);
      addToVector(rzd, dMu[I], 3);
      double dr[3], term[3];
      for (int32_t i = 0; i < 3; ++i) dr[i] = (position && I == J && i == j ? 1.0 : 0.0) - dCentre[i];
      crossProduct(dr, slots.n[I], term);
      addToVector(term, dH, 3);
      crossProduct(slots.r[I], dN[I], term);
      addToVector(term, dH, 3);
      addToVector(dMu[I], dH, 3);
      addToVector(dN[I], sumDN, 3);
    }
    double dV[kShellSlots][3] = {};
    if (position) {
      double dx[kShellSlots][3] = {};
      dx[J][j] = 1.0;
      spinLeverChange(ws.x, F, h, dx, dOmega, dV);
    }
    for (int32_t K = 0; K < kShellSlots; ++K) {
      double gh[3], td[3];
      applyTransposed3(slots.G[K], dH, gh);
      for (int32_t i = 0; i < 3; ++i) gh[i] += dV[K][i];
      applyTransposed3(slots.T[K], dMu[K], td);
      for (int32_t i = 0; i < 3; ++i) {
        geometric[6 * K + i][column] = dN[K][i] - 0.25 * sumDN[i] - gh[i];
        geometric[6 * K + 3 + i][column] = td[i] + (!position && K == J ? slots.D[K][3 * i + j - 3] : 0.0);
      }
    }
  }
  for (int32_t a = 0; a < kShellLocalOrder; ++a) {
    for (int32_t b = 0; b < kShellLocalOrder; ++b) global[a][b] += 0.5 * (geometric[a][b] + geometric[b][a]);
  }
}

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
                        double (*global)[kShellLocalOrder]) {
  CorotationalSlots slots;
  corotationalSlots(ws, local, slots);
  double P[kShellLocalOrder][kShellLocalOrder] = {};
  corotationalMap(ws, slots, P);
  // force = P^T f.
  for (int32_t b = 0; b < kShellLocalOrder; ++b) {
    double sum = 0.0;
    for (int32_t a = 0; a < kShellLocalOrder; ++a) sum += P[a][b] * local[a];
    force[b] = sum;
  }
  corotationalMaterialStiffness(ws, P, global);
  addCorotationalGeometricStiffness(ws, slots, global);
}

// The assumed transverse shear of a triangle (slots 0 to 2; slot 3 repeats slot 2 and gets no
// columns) in a configuration (slot positions, frame rows e1, e2, e3, thickness h): rows gamma_xz,
// gamma_yz over the columns w, theta_x, theta_y of each slot (local components), at the centre
// and, when deviation is given, minus the centre's at the three points of the triangle. The
// three-node shell's assumed strains, with the frame's normal as every node's director, give the
// change from the point's own shear w,x + theta_y, w,y - theta_x; the director end of a node
// moves by h/2 theta x e3 = h/2 (theta_y e1 - theta_x e2).
void triangleShear(const double (*x)[3], const double* frame, double h, double (*centre)[12],
                   double (*deviation)[2][12]) {
  const double* e1 = frame;
  const double* e2 = frame + 3;
  const double* e3 = frame + 6;
  double xs[9], directors[9], xl[3], yl[3];
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t i = 0; i < 3; ++i) {
      xs[3 * k + i] = x[k][i];
      directors[3 * k + i] = e3[i];
    }
    xl[k] = dotProduct(e1, x[k], 3);
    yl[k] = dotProduct(e2, x[k], 3);
  }
  // Gradients of the linear shape functions in the frame.
  const double twiceArea = (xl[1] - xl[0]) * (yl[2] - yl[0]) - (xl[2] - xl[0]) * (yl[1] - yl[0]);
  double bx[3], by[3];
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t a = (k + 1) % 3, b = (k + 2) % 3;
    bx[k] = (yl[a] - yl[b]) / twiceArea;
    by[k] = (xl[b] - xl[a]) / twiceArea;
  }
  // The three points of the triangle, then its centre (natural coordinates, N = xi, eta,
  // 1 - xi - eta).
  constexpr int32_t kPoints = 4;
  const double natural[3 * kPoints] = {1.0 / 6.0, 1.0 / 6.0, 0.0, 2.0 / 3.0, 1.0 / 6.0, 0.0,
                                       1.0 / 6.0, 2.0 / 3.0, 0.0, 1.0 / 3.0, 1.0 / 3.0, 0.0};
  double correction[kPoints * 6 * 3 * 6];
  shellAssumedStrains(kElementShell3, 3, xs, directors, h, kPoints, natural, correction);
  double rows[kPoints][2][12] = {};
  for (int32_t p = 0; p < kPoints; ++p) {
    const double N[3] = {natural[3 * p], natural[3 * p + 1], 1.0 - natural[3 * p] - natural[3 * p + 1]};
    for (int32_t r = 0; r < 2; ++r) {
      // gamma_xz = 2 e1.eps.e3, gamma_yz = 2 e2.eps.e3 from the rows of the global tensor.
      const double* a = r == 0 ? e1 : e2;
      for (int32_t k = 0; k < 3; ++k) {
        double* out = rows[p][r] + 3 * k;
        out[0] = r == 0 ? bx[k] : by[k];
        if (r == 0) out[2] = N[k];
        if (r == 1) out[1] = -N[k];
        for (int32_t row = 0; row < 6; ++row) {
          const int32_t i = kStrainRowFirst[row], j = kStrainRowSecond[row];
          double f = a[i] * e3[j];
          if (i != j) f += a[j] * e3[i];
          f *= 2.0;
          if (f == 0.0) continue;
          const double* c = correction + ((6 * p + row) * 3 + k) * 6;
          out[0] += f * dotProduct(e3, c, 3);
          out[1] -= f * 0.5 * h * dotProduct(e2, c + 3, 3);
          out[2] += f * 0.5 * h * dotProduct(e1, c + 3, 3);
        }
      }
    }
  }
  std::copy(&rows[3][0][0], &rows[3][0][0] + 24, &centre[0][0]);
  if (deviation == nullptr) return;
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 12; ++c) deviation[p][r][c] = rows[p][r][c] - rows[3][r][c];
}

// The linear part of a triangle's assumed transverse shear: the stiffness S_G/3 sum_p D_p^T D_p
// (D_p the deviation at the triangle's point p) to the local matrix, and its forces, from the
// slots' deformation in the end frame, to the slots.
void addTriangleShearDeviation(ShellWorkspace& ws, double (*K)[kShellLocalOrder], const double* deformation,
                               double* forces) {
  const auto dof = [](int32_t c) { return 6 * (c / 3) + 2 + c % 3; };  // w, theta_x, theta_y
  double d[12];
  for (int32_t I = 0; I < 3; ++I) {
    d[3 * I] = deformation[6 * I + 2], d[3 * I + 1] = deformation[6 * I + 3], d[3 * I + 2] = deformation[6 * I + 4];
  }
  const double c = ws.shearSum / 3.0;
  double f[12] = {};
  for (int32_t p = 0; p < 3; ++p) {
    for (int32_t r = 0; r < 2; ++r) {
      const double* D = ws.shearDeviation[p][r];
      // The corotational form's deviation is the point's total, as the drilling strain.
      double strain = ws.corotational ? ws.committedShearDeviation[2 * p + r] : 0.0;
      for (int32_t a = 0; a < 9; ++a) strain += D[a] * d[a];
      ws.totalShearDeviation[2 * p + r] = ws.corotational ? strain : 0.0;
      for (int32_t a = 0; a < 9; ++a) {
        if (D[a] == 0.0) continue;
        f[a] -= c * D[a] * strain;
        for (int32_t b = 0; b < 9; ++b) K[dof(a)][dof(b)] += c * D[a] * D[b];
      }
    }
  }
  for (int32_t a = 0; a < 9; ++a) forces[dof(a)] += f[a];
}

// The centre's transverse shear of a triangle from its assumed field, in place of the
// quadrilateral's centre terms: the slots' local deformation (u, v, w, theta_x, theta_y) in the
// configuration x with frame rows.
void triangleCentreShear(ShellWorkspace& ws, const double (*x)[3], const double* frame, const double (*local)[5]) {
  double centre[2][12];
  triangleShear(x, frame, ws.h, centre, nullptr);
  ws.gammaXz = ws.gammaYz = 0.0;
  for (int32_t I = 0; I < 3; ++I) {
    for (int32_t m = 0; m < 3; ++m) {
      ws.gammaXz += centre[0][3 * I + m] * local[I][2 + m];
      ws.gammaYz += centre[1][3 * I + m] * local[I][2 + m];
    }
  }
}

}  // namespace

void setShellCommittedState(ShellWorkspace& ws, const double* values) {
  double* out[3] = {ws.committedHourglassForce, ws.committedShearDeviation, &ws.committedRotation[0][0]};
  const int32_t sizes[3] = {5, kShellDeviationValues, 3 * kShellSlots};
  for (int32_t k = 0, at = 0; k < 3; at += sizes[k], ++k) {
    for (int32_t i = 0; i < sizes[k]; ++i) out[k][i] = values != nullptr ? values[at + i] : 0.0;
  }
}

void getShellTotalState(const ShellWorkspace& ws, double* values) {
  const double* in[3] = {ws.totalHourglassForce, ws.totalShearDeviation, &ws.totalRotation[0][0]};
  const int32_t sizes[3] = {5, kShellDeviationValues, 3 * kShellSlots};
  for (int32_t k = 0, at = 0; k < 3; at += sizes[k], ++k) std::copy(in[k], in[k] + sizes[k], values + at);
}

bool shellFacetGeometry(const double (*x)[3], double* frame, double* beta, double* area) {
  double r21[3], r31[3], r41[3], r42[3];
  subtractVectors(x[1], x[0], r21, 3);
  subtractVectors(x[2], x[0], r31, 3);
  subtractVectors(x[3], x[0], r41, 3);
  subtractVectors(x[3], x[1], r42, 3);
  double* e1 = frame;
  double* e2 = frame + 3;
  double* e3 = frame + 6;
  crossProduct(r31, r42, e3);
  const double normalLength = vectorNorm(e3, 3);
  const double scale = std::max(dotProduct(r31, r31, 3), dotProduct(r42, r42, 3));
  if (!(normalLength > 1e-12 * scale) || !(scale > 0.0)) return false;
  scaleVector(e3, e3, 1.0 / normalLength, 3);
  axpy(r21, e3, e1, -dotProduct(r21, e3, 3), 3);
  const double edge = vectorNorm(e1, 3);
  if (!(edge > 1e-12 * std::sqrt(scale))) return false;
  scaleVector(e1, e1, 1.0 / edge, 3);
  crossProduct(e3, e1, e2);
  beta[0] = 0.5 * (dotProduct(e2, r21, 3) - dotProduct(e2, r41, 3));
  beta[1] = -0.5 * (dotProduct(e1, r21, 3) - dotProduct(e1, r41, 3));
  beta[2] = 0.5 * dotProduct(e2, r31, 3);
  beta[3] = -0.5 * dotProduct(e1, r31, 3);
  *area = 2.0 * (beta[0] * beta[3] - beta[1] * beta[2]);
  return *area > 0.0;
}

bool prepareShellGeometry(ShellWorkspace& ws, const ElementPassLayout& L, const double* coordinates,
                          const double* nodeValues, double thickness, double dt, KeywordCode formulation,
                          int32_t nodeCount, const double* committedValues) {
  const PassShape shape = passShape(L, nodeCount);
  const int32_t velocity = L.groupStart(kGroupVelocity);
  const int32_t rotation = L.groupStart(kGroupRotation);
  const int32_t rotationalVelocity = L.groupStart(kGroupRotationalVelocity);
  const int32_t displacement = L.groupStart(kGroupDisplacement);
  const bool linear = formulation == -kKwLinear;
  const bool totals = linear && committedValues != nullptr;
  ws.nodeCount = nodeCount;
  ws.formulation = formulation;
  const bool triangle = nodeCount == 3;
  ws.slotNode[0] = 0;
  ws.slotNode[1] = 1;
  ws.slotNode[2] = triangle ? 2 : 3;
  ws.slotNode[3] = 2;

  // 1. Slots.
  for (int32_t I = 0; I < kShellSlots; ++I) {
    const int32_t node = ws.slotNode[I];
    const double* values = nodeValues + static_cast<std::size_t>(node) * shape.valuesPerNode;
    for (int32_t i = 0; i < 3; ++i) {
      ws.x[I][i] = coordinates[3 * node + i];
      ws.displacementIncrement[I][i] = velocity >= 0 ? dt * values[shape.valueIndex(velocity, i)] : 0.0;
      ws.rotation[I][i] = rotation >= 0 ? values[shape.valueIndex(rotation, i)] : 0.0;
      ws.rotationIncrement[I][i] =
          rotationalVelocity >= 0 ? dt * values[shape.valueIndex(rotationalVelocity, i)] : 0.0;
      ws.force[I][i] = 0.0;
      ws.moment[I][i] = 0.0;
      ws.deformation[I][i] = ws.displacementIncrement[I][i];
      ws.deformation[I][3 + i] = ws.rotationIncrement[I][i];
      if (totals) {
        const double* committed = committedValues + static_cast<std::size_t>(node) * shape.valuesPerNode;
        if (displacement >= 0) ws.deformation[I][i] += committed[shape.valueIndex(displacement, i)];
        if (rotation >= 0) ws.deformation[I][3 + i] += committed[shape.valueIndex(rotation, i)];
      }
    }
    ws.slotThickness[I] = thickness;
  }

  // 2. Cleared sums.
  std::fill(&ws.Bm[0][0], &ws.Bm[0][0] + 24, 0.0);
  std::fill(&ws.Bb[0][0], &ws.Bb[0][0] + 24, 0.0);
  std::fill(&ws.Bs[0][0], &ws.Bs[0][0] + 24, 0.0);
  std::fill(ws.hourglassForce, ws.hourglassForce + 5, 0.0);
  std::fill(ws.totalHourglassForce, ws.totalHourglassForce + 5, 0.0);
  std::fill(ws.totalShearDeviation, ws.totalShearDeviation + kShellDeviationValues, 0.0);
  std::fill(&ws.totalRotation[0][0], &ws.totalRotation[0][0] + 3 * kShellSlots, 0.0);
  ws.Mxx = ws.Myy = ws.Mxy = ws.Nxx = ws.Nyy = ws.Nxy = ws.Qyz = ws.Qxz = ws.Sy = ws.Sx = 0.0;
  std::fill(&ws.Cm[0][0], &ws.Cm[0][0] + 9, 0.0);
  std::fill(&ws.Cc[0][0], &ws.Cc[0][0] + 9, 0.0);
  std::fill(&ws.Cb[0][0], &ws.Cb[0][0] + 9, 0.0);
  ws.shearSum = 0.0;
  ws.thicknessStrainSum = 0.0;
  ws.h = thickness;
  ws.corotational = false;
  if (!linear) return prepareCorotationalGeometry(ws, L, nodeValues, committedValues);

  // 3. Mid-step configuration: the coordinates themselves under the linear formulation.
  double mid[kShellSlots][3];
  for (int32_t I = 0; I < kShellSlots; ++I) {
    for (int32_t i = 0; i < 3; ++i) mid[I][i] = ws.x[I][i];
  }
  double midArea = 0.0;
  if (!shellFacetGeometry(mid, ws.midFrame, ws.midBeta, &midArea)) return false;
  ws.area = midArea;

  // 4. Strain increments in the mid-step frame.
  double bx[kShellSlots], by[kShellSlots];
  centreDerivatives(ws.midBeta, midArea, bx, by);
  double local[kShellSlots][5], deformed[kShellSlots][5];
  for (int32_t I = 0; I < kShellSlots; ++I) {
    double u[3], r[3];
    toFrame(ws.midFrame, ws.displacementIncrement[I], u);
    toFrame(ws.midFrame, ws.rotationIncrement[I], r);
    local[I][0] = u[0], local[I][1] = u[1], local[I][2] = u[2];
    local[I][3] = r[0], local[I][4] = r[1];
    toFrame(ws.midFrame, ws.deformation[I], u);
    toFrame(ws.midFrame, ws.deformation[I] + 3, r);
    deformed[I][0] = u[0], deformed[I][1] = u[1], deformed[I][2] = u[2];
    deformed[I][3] = r[0], deformed[I][4] = r[1];
  }
  centreStrains(ws, bx, by, local);
  if (triangle) triangleCentreShear(ws, mid, ws.midFrame, local);

  // 5. End-of-step configuration.
  double endArea = 0.0;
  if (!shellFacetGeometry(ws.x, ws.endFrame, ws.endBeta, &endArea)) return false;
  double hx = 0.0, hy = 0.0;
  for (int32_t I = 0; I < kShellSlots; ++I) {
    hx += kHourglassBase[I] * dotProduct(ws.endFrame, ws.x[I], 3);
    hy += kHourglassBase[I] * dotProduct(ws.endFrame + 3, ws.x[I], 3);
  }
  ws.hourglassX = hx / midArea;
  ws.hourglassY = hy / midArea;

  // 6. B matrices at the end of the step.
  double ex[kShellSlots], ey[kShellSlots];
  centreDerivatives(ws.endBeta, endArea, ex, ey);
  fillBMatrices(ws, ex, ey);
  if (triangle) triangleShear(ws.x, ws.endFrame, ws.h, ws.Bs, ws.shearDeviation);

  // 7. Hourglass vector and rates.
  hourglassVectorAndRates(ws, ws.endBeta, deformed);

  ws.area = endArea;
  ws.halfThickness = 0.5 * ws.h;
  ws.thicknessAreaEighth = ws.h * endArea / 8.0;
  return true;
}

void shellMaterialPointTerms(ShellWorkspace& ws, int32_t, double* e, const double* oldStrain, double* newStrain,
                             double zeta) {
  const double z = zeta * ws.h / 2.0;
  ws.z = z;
  const double* s = ws.strain;
  std::fill(e, e + 9, 0.0);
  e[0] = s[0] + z * s[3];
  e[4] = s[1] - z * s[4];
  e[1] = e[3] = 0.5 * (s[2] + z * s[5]);
  e[2] = e[6] = 0.5 * ws.gammaXz;
  e[5] = e[7] = 0.5 * ws.gammaYz;
  for (int32_t i = 0; i < 9; ++i) newStrain[i] = oldStrain[i] + e[i];
}

void shellIntegrationPointTerms(ShellWorkspace& ws, int32_t, const double* tangent, double* stress,
                                const double* oldStress, const double*, const double* newStrain, double w) {
  // Tangent entries (xx,xx), (xx,yy) and (xy,xy) in the row-packed order.
  const double Dxx = tangent[0 * 6 + 0];
  const double Dxxyy = tangent[0 * 6 + 3];
  const double G = tangent[1 * 6 + 1];
  ws.Dxx = Dxx;
  ws.Dxxyy = Dxxyy;
  ws.G = G;
  // 1. Constants of the hourglass control.
  ws.nu = Dxx != 0.0 ? Dxxyy / Dxx : 0.0;
  ws.E = 2.0 * (1.0 + ws.nu) * G;
  // 2. The point's stress: the in-plane components as the material update returned them (on
  // its yield surface when the point flows), the transverse shear from the shear modulus and
  // the shear factor, no normal stress across the shell.
  stress[2] = stress[6] = oldStress[2] + ws.shearFactor * G * ws.gammaXz;
  stress[5] = stress[7] = oldStress[5] + ws.shearFactor * G * ws.gammaYz;
  stress[3] = stress[1];
  stress[8] = 0.0;
  // 3. Thickness change.
  if (ws.formulation != -kKwLinear && ws.thicknessChange) {
    ws.pointThicknessStrain = newStrain[8];
    ws.thicknessStrainSum += w * newStrain[8];
  }
  // 4. Resultants and moduli.
  const double C = w * ws.h;
  const double A = ws.area;
  const double z = ws.z;
  // The in-plane block of the tangent (rows sigma_x, sigma_y, tau_xy; columns eps_x, eps_y,
  // gamma_xy), made symmetric: of the isotropic form [[Dxx, Dxxyy, 0], [Dxxyy, Dxx, 0],
  // [0, 0, G]] while the point is elastic, anisotropic when it flows (or is orthotropic).
  static constexpr int32_t kInPlane[3] = {0, 3, 1};  // xx, yy, xy in the row-packed order
  double Dm[3][3];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      Dm[i][j] = 0.5 * (tangent[kInPlane[i] * 6 + kInPlane[j]] + tangent[kInPlane[j] * 6 + kInPlane[i]]);
    }
  }
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      ws.Cm[i][j] += C * A * Dm[i][j];
      ws.Cc[i][j] += z * C * A * Dm[i][j];
      ws.Cb[i][j] += z * z * C * A * Dm[i][j];
    }
  }
  ws.shearSum += C * A * G;
  ws.Nxx += C * stress[0];
  ws.Nyy += C * stress[4];
  ws.Nxy += C * stress[1];
  ws.Mxx += z * C * stress[0];
  ws.Myy += z * C * stress[4];
  ws.Mxy += z * C * stress[1];
  ws.Qyz += C * stress[5];
  ws.Qxz += C * stress[2];
  ws.Sy -= w * (ws.h * A / 4.0) * stress[5];
  ws.Sx += w * (ws.h * A / 4.0) * stress[2];
}

void getShellNormal(const ShellWorkspace& ws, double* normal) { std::copy(ws.endFrame + 6, ws.endFrame + 9, normal); }

void getShellFrames(const ShellWorkspace& ws, double* frames, double* normal) {
  for (int32_t k = 0; k < ws.nodeCount; ++k) {
    std::copy(ws.endFrame, ws.endFrame + 6, frames + 6 * k);
  }
  getShellNormal(ws, normal);
}

namespace {

// Hourglass coefficients and forces: c_m from r E Bp/80, r G h^2 Bp/(120 A), r E h^2 Bp/1920 and
// the viscous sqrt(A) rho r sqrt(rho/G) h; Q_m += c_m qdot_m (corotational: the stiffness kind's total).
void computeHourglassForces(ShellWorkspace& ws, const double* beta, double h, double A) {
  const double r = ws.nodeCount == 3 ? 0.0 : 0.25 * ws.hourglassRatio;
  const double betaSquares = beta[0] * beta[0] + beta[1] * beta[1] + beta[2] * beta[2] + beta[3] * beta[3];
  const double Bp = 2.0 * betaSquares * h / A;
  double stiffness[5], viscous[5];
  stiffness[0] = stiffness[1] = r * ws.E * Bp / 80.0;
  stiffness[2] = r * ws.G * h * h * Bp / (120.0 * A);
  stiffness[3] = stiffness[4] = r * ws.E * h * h * Bp / 1920.0;
  const double cv = ws.G > 0.0 ? std::sqrt(A) * ws.rho * r * std::sqrt(ws.rho / ws.G) * h : 0.0;
  viscous[0] = viscous[1] = viscous[2] = cv;
  viscous[3] = viscous[4] = 0.01 * h * h * cv;
  for (int32_t m = 0; m < 5; ++m) {
    if (ws.hourglassKind == 1) {
      ws.hourglassCoefficient[m] = viscous[m];
    } else if (ws.hourglassKind == 2) {
      ws.hourglassCoefficient[m] = 0.5 * (stiffness[m] + viscous[m]);
    } else {
      ws.hourglassCoefficient[m] = stiffness[m];
    }
    if (!ws.corotational) {
      ws.hourglassForce[m] += ws.hourglassCoefficient[m] * ws.hourglassRate[m];
      ws.totalHourglassForce[m] = 0.0;
      continue;
    }
    // The stiffness kind's force of the total hourglass deformation; the viscous kind's of the
    // step's rate.
    const double total = ws.committedHourglassForce[m] + stiffness[m] * ws.hourglassRate[m];
    const double rate = viscous[m] * ws.hourglassRate[m];
    ws.totalHourglassForce[m] = ws.hourglassKind == 1 ? 0.0 : total;
    ws.hourglassForce[m] = ws.hourglassKind == 1 ? rate : ws.hourglassKind == 2 ? 0.5 * (total + rate) : total;
  }
}

// Nodal forces in the element's frame, 6 per slot: f = -s B^T (N, Q, M) - g_I Q_hourglass (the
// drilling moment is added with the drilling stiffness).
void localNodalForces(const ShellWorkspace& ws, const double* beta, double A, double* local) {
  const double* Q = ws.hourglassForce;
  for (int32_t I = 0; I < kShellSlots; ++I) {
    double bx = 0.0, by = 0.0, s = 0.0;
    slotProjections(beta, I, &bx, &by, &s);
    const double g = ws.hourglass[I];
    double* f = local + 6 * I;
    f[0] = -s * (bx * ws.Nxx + by * ws.Nxy) - g * Q[0];
    f[1] = -s * (by * ws.Nyy + bx * ws.Nxy) - g * Q[1];
    f[2] = -s * (bx * ws.Qxz + by * ws.Qyz) - g * Q[2];
    f[3] = s * (by * ws.Myy + bx * ws.Mxy) - ws.Sy - g * Q[3];
    f[4] = -s * (bx * ws.Mxx + by * ws.Mxy) - ws.Sx - g * Q[4];
    if (ws.nodeCount == 3) {
      // A triangle's shear resultants act through its assumed shear, -A Bs^T Q, in place of the
      // centre terms of the quadrilateral (a triangle has no hourglass forces).
      const double* xz = ws.Bs[0] + 3 * I;
      const double* yz = ws.Bs[1] + 3 * I;
      f[2] = -A * (xz[0] * ws.Qxz + yz[0] * ws.Qyz);
      f[3] = s * (by * ws.Myy + bx * ws.Mxy) - A * (xz[1] * ws.Qxz + yz[1] * ws.Qyz);
      f[4] = -s * (bx * ws.Mxx + by * ws.Mxy) - A * (xz[2] * ws.Qxz + yz[2] * ws.Qyz);
    }
  }
}

// Local stiffness in slot order: K = Bm^T Cm Bm + Bm^T Cc Bb + Bb^T Cc^T Bm + Bb^T Cb Bb
// + shearSum Bs^T Bs, the drilling penalty and g_I g_J c_m of the hourglass modes.
void localStiffness(ShellWorkspace& ws, double* local) {
  double (*K)[kShellLocalOrder] = ws.K;
  std::fill(&K[0][0], &K[0][0] + kShellLocalOrder * kShellLocalOrder, 0.0);
  const auto membraneDof = [](int32_t c) { return 6 * (c / 2) + c % 2; };       // u, v
  const auto bendingDof = [](int32_t c) { return 6 * (c / 2) + 3 + c % 2; };    // theta_x, theta_y
  const auto shearDof = [](int32_t c) { return 6 * (c / 3) + 2 + c % 3; };      // w, theta_x, theta_y
  double CmBm[3][8], CcBb[3][8], CcBm[3][8], CbBb[3][8];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t c = 0; c < 8; ++c) {
      double a = 0.0, b = 0.0, cc = 0.0, d = 0.0;
      for (int32_t k = 0; k < 3; ++k) {
        a += ws.Cm[i][k] * ws.Bm[k][c];
        b += ws.Cc[i][k] * ws.Bb[k][c];
        cc += ws.Cc[k][i] * ws.Bm[k][c];
        d += ws.Cb[i][k] * ws.Bb[k][c];
      }
      CmBm[i][c] = a, CcBb[i][c] = b, CcBm[i][c] = cc, CbBb[i][c] = d;
    }
  }
  for (int32_t a = 0; a < 8; ++a) {
    for (int32_t b = 0; b < 8; ++b) {
      double mm = 0.0, mb = 0.0, bm = 0.0, bb = 0.0;
      for (int32_t i = 0; i < 3; ++i) {
        mm += ws.Bm[i][a] * CmBm[i][b];
        mb += ws.Bm[i][a] * CcBb[i][b];
        bm += ws.Bb[i][a] * CcBm[i][b];
        bb += ws.Bb[i][a] * CbBb[i][b];
      }
      K[membraneDof(a)][membraneDof(b)] += mm;
      K[membraneDof(a)][bendingDof(b)] += mb;
      K[bendingDof(a)][membraneDof(b)] += bm;
      K[bendingDof(a)][bendingDof(b)] += bb;
    }
  }
  for (int32_t a = 0; a < 12; ++a) {
    for (int32_t b = 0; b < 12; ++b) {
      const double sum = ws.Bs[0][a] * ws.Bs[0][b] + ws.Bs[1][a] * ws.Bs[1][b];
      K[shearDof(a)][shearDof(b)] += ws.shearSum * sum;
    }
  }
  {
    // The drilling penalty on the committed facet and the local deformation (corotational
    // form), else on the end-of-step facet and the slots' deformation in its frame.
    double xl[kShellSlots], yl[kShellSlots], d[kShellLocalOrder];
    double centre[3] = {};
    for (int32_t I = 0; I < kShellSlots; ++I) {
      for (int32_t k = 0; k < 3; ++k) centre[k] += 0.25 * ws.x[I][k];
    }
    for (int32_t I = 0; I < kShellSlots; ++I) {
      if (ws.corotational) {
        xl[I] = ws.committedLocal[I][0];
        yl[I] = ws.committedLocal[I][1];
        std::copy(ws.localDeformation[I], ws.localDeformation[I] + 6, d + 6 * I);
        continue;
      }
      double rI[3];
      subtractVectors(ws.x[I], centre, rI, 3);
      xl[I] = dotProduct(ws.endFrame, rI, 3);
      yl[I] = dotProduct(ws.endFrame + 3, rI, 3);
      toFrame(ws.endFrame, ws.deformation[I], d + 6 * I);
      toFrame(ws.endFrame, ws.deformation[I] + 3, d + 6 * I + 3);
    }
    addMembraneDrilling(ws, K, xl, yl, d, local);
    if (ws.nodeCount == 3) addTriangleShearDeviation(ws, K, d, local);
  }
  for (int32_t I = 0; I < kShellSlots; ++I) {
    for (int32_t J = 0; J < kShellSlots; ++J) {
      for (int32_t m = 0; m < 5; ++m) {
        K[6 * I + m][6 * J + m] += ws.hourglass[I] * ws.hourglass[J] * ws.hourglassCoefficient[m];
      }
    }
  }
}

// Global axes of the local forces and stiffness: f_g = T^T f, K_g = T^T K T by 3 x 3 blocks (T the
// end frame), or the corotational form's transformation with its geometric stiffness.
void toGlobalAxes(ShellWorkspace& ws, const double* local, double* globalForce,
                  double (*global)[kShellLocalOrder]) {
  double (*K)[kShellLocalOrder] = ws.K;
  if (ws.corotational) {
    corotationalGlobal(ws, local, globalForce, global);
  } else {
    const double* T = ws.endFrame;
    for (int32_t I = 0; I < kShellSlots; ++I) {
      fromFrame(T, local + 6 * I, globalForce + 6 * I);
      fromFrame(T, local + 6 * I + 3, globalForce + 6 * I + 3);
    }
    for (int32_t I = 0; I < kShellSlots; ++I) {
      for (int32_t J = 0; J < kShellSlots; ++J) {
        for (int32_t a = 0; a < 2; ++a) {
          for (int32_t b = 0; b < 2; ++b) {
            double KT[3][3];
            for (int32_t p = 0; p < 3; ++p) {
              for (int32_t j = 0; j < 3; ++j) {
                double sum = 0.0;
                for (int32_t q = 0; q < 3; ++q) sum += K[6 * I + 3 * a + p][6 * J + 3 * b + q] * T[3 * q + j];
                KT[p][j] = sum;
              }
            }
            for (int32_t i = 0; i < 3; ++i) {
              for (int32_t j = 0; j < 3; ++j) {
                double sum = 0.0;
                for (int32_t p = 0; p < 3; ++p) sum += T[3 * p + i] * KT[p][j];
                global[6 * I + 3 * a + i][6 * J + 3 * b + j] = sum;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace

void computeShellMatrices(ShellWorkspace& ws, const ElementPassLayout& L, double* matrix, double* diagonal,
                          double* residual, double dt) {
  // 1. Thickness after the step.
  if (ws.formulation != -kKwLinear && ws.thicknessChange) ws.h *= 1.0 + ws.thicknessStrainSum;
  const double h = ws.h;
  const double A = ws.area;
  // The projections the element is built on: the committed facet's in the corotational form.
  const double* beta = ws.corotational ? ws.committedBeta : ws.endBeta;

  // 2. Hourglass coefficients and forces.
  computeHourglassForces(ws, beta, h, A);

  // 3. Nodal forces in the element's frame.
  double local[kShellLocalOrder] = {};
  localNodalForces(ws, beta, A, local);

  // 4. Local stiffness in slot order.
  localStiffness(ws, local);

  // 5. Global axes and assembly.
  const PassShape shape = passShape(L, ws.nodeCount);
  const int32_t order = shape.order();
  const int32_t velocity = L.groupVariable(kGroupVelocity);
  const int32_t rotational = L.groupVariable(kGroupRotationalVelocity);
  double global[kShellLocalOrder][kShellLocalOrder];
  double globalForce[kShellLocalOrder];
  toGlobalAxes(ws, local, globalForce, global);
  for (int32_t I = 0; I < kShellSlots; ++I) {
    for (int32_t i = 0; i < 3; ++i) {
      ws.force[I][i] += globalForce[6 * I + i];
      ws.moment[I][i] += globalForce[6 * I + 3 + i];
    }
  }
  if (velocity < 0 || rotational < 0) return;
  const auto row = [&](int32_t slot, int32_t dof) {
    return shape.row(ws.slotNode[slot], dof < 3 ? velocity + dof : rotational + dof - 3);
  };
  for (int32_t I = 0; I < kShellSlots; ++I) {
    for (int32_t i = 0; i < 3; ++i) {
      residual[row(I, i)] += ws.force[I][i];
      residual[row(I, 3 + i)] += ws.moment[I][i];
    }
  }
  for (int32_t a = 0; a < kShellLocalOrder; ++a) {
    const int32_t rr = row(a / 6, a % 6);
    for (int32_t b = 0; b < kShellLocalOrder; ++b) {
      const int32_t cc = row(b / 6, b % 6);
      matrix[static_cast<std::size_t>(rr) * order + cc] += dt * global[a][b];
      if (rr == cc) diagonal[rr] += dt * global[a][b];
    }
  }
}

}  // namespace vorbix
