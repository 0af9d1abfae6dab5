#include "elements/shell/flat_shell_corotational.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/element_types.h"
#include "core/numerics/vector_ops.h"
#include "elements/common/element_context.h"
#include "elements/common/pass_shape.h"
#include "elements/shell/flat_shell_facet.h"

namespace vorbix {

namespace {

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

// The edges of the slot positions x that the frame's spin levers and their change take: r21 =
// x_2 - x_1 and the diagonals r31, r42, the length of n = r31 x r42, r21.e3 and the length of p,
// the part of r21 normal to e3.
struct FacetEdges {
  double r21[3], r31[3], r42[3];
  double nLength, r21e3, pLength;
};

FacetEdges facetEdges(const double (*x)[3], const double* e3) {
  FacetEdges edges;
  double n[3];
  subtractVectors(x[1], x[0], edges.r21, 3);
  subtractVectors(x[2], x[0], edges.r31, 3);
  subtractVectors(x[3], x[1], edges.r42, 3);
  crossProduct(edges.r31, edges.r42, n);
  edges.nLength = vectorNorm(n, 3);
  edges.r21e3 = dotProduct(edges.r21, e3, 3);
  double p[3];
  axpy(edges.r21, e3, p, -edges.r21e3, 3);
  edges.pLength = vectorNorm(p, 3);
  return edges;
}

// The spin of the facet frame (rows e1, e2, e3 of the slot positions x) under a motion of the
// slots: delta omega = sum_J G_J delta x_J, G_J 3 x 3 row by row. With n = r31 x r42 and p the
// part of r21 normal to e3: omega.e1 = -e2.delta n/|n|, omega.e2 = e1.delta n/|n| and
// omega.e3 = (e2.delta r21 + (r21.e3) omega.e1)/|p|.
void frameSpinLevers(const double (*x)[3], const double* frame, double (*G)[9]) {
  const double* e1 = frame;
  const double* e2 = frame + 3;
  const double* e3 = frame + 6;
  const FacetEdges edges = facetEdges(x, e3);
  const double *r31 = edges.r31, *r42 = edges.r42;
  const double nLength = edges.nLength, r21e3 = edges.r21e3, pLength = edges.pLength;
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

// The change of G_J^T h (h held; G_J the spin levers of frameSpinLevers) under the slot motion
// dx with the frame's spin dOmega, for every slot J. With h_k = e_k.h, s = (r21.e3)/|p| and
// w = h_2 e1 - (h_1 + s h_3) e2: G_3^T h = r42 x w/|n| (slot 3), G_4^T h = w x r31/|n|,
// G_1^T h = -G_3^T h - h_3 e2/|p| and G_2^T h = -G_4^T h + h_3 e2/|p| (slots 1 to 4).
void spinLeverChange(const double (*x)[3], const double* frame, const double* h, const double (*dx)[3],
                     const double* dOmega, double (*dV)[3]) {
  const double* e1 = frame;
  const double* e2 = frame + 3;
  const double* e3 = frame + 6;
  const FacetEdges edges = facetEdges(x, e3);
  const double *r21 = edges.r21, *r31 = edges.r31, *r42 = edges.r42;
  const double nLength = edges.nLength, r21e3 = edges.r21e3, pLength = edges.pLength;
  double dr21[3], dr31[3], dr42[3];
  subtractVectors(dx[1], dx[0], dr21, 3);
  subtractVectors(dx[2], dx[0], dr31, 3);
  subtractVectors(dx[3], dx[1], dr42, 3);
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

}  // namespace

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

}  // namespace vorbix
