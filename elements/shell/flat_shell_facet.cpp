/*
 * Builds the flat shell facet's shared geometry and centre kinematics. shellFacetGeometry turns
 * four slot positions into an orthonormal frame stored as rows e1, e2, e3, plus the projections
 * beta and the area. centreDerivatives turns beta and the area into the per-slot derivatives that
 * centreStrains and fillBMatrices consume. hourglassVectorAndRates uses beta together with
 * ws.hourglassX and ws.hourglassY. For triangles, triangleShear evaluates the assumed transverse
 * shear, whose centre rows triangleCentreShear uses and whose deviations addTriangleShearDeviation
 * turns into stiffness and forces.
 */
#include "elements/shell/flat_shell_facet.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/element_types.h"
#include "core/numerics/vector_ops.h"
#include "elements/common/strain_rows.h"
#include "elements/shell/assumed_strains.h"

namespace vorbix {

// slot % 2 picks the pair, so slot 2 reuses slot 0's pair with the sign flipped.
void slotProjections(const double* beta, int32_t slot, double* bx, double* by, double* sign) {
  const int32_t pair = slot % 2;
  *bx = beta[2 * pair];
  *by = beta[2 * pair + 1];
  *sign = slot < 2 ? 1.0 : -1.0;
}

void centreDerivatives(const double* beta, double area, double* bx, double* by) {
  for (int32_t I = 0; I < kShellSlots; ++I) {
    double px = 0.0, py = 0.0, s = 0.0;
    slotProjections(beta, I, &px, &py, &s);
    // For the unit square (0,0), (1,0), (1,1), (0,1), beta is (-0.5, -0.5, 0.5, -0.5) and the area
    // is 1. This gives bx = (-0.5, 0.5, 0.5, -0.5) and by = (-0.5, -0.5, 0.5, 0.5), the bilinear
    // shape-function gradients at the centre.
    bx[I] = s * px / area;
    by[I] = s * py / area;
  }
}

void toFrame(const double* frame, const double* v, double* local) {
  // local = R v with the frame's rows as R. fromFrame applies the transpose, which undoes this for
  // an orthonormal frame.
  for (int32_t i = 0; i < 3; ++i) local[i] = dotProduct(frame + 3 * i, v, 3);
}

void fromFrame(const double* frame, const double* local, double* v) {
  for (int32_t i = 0; i < 3; ++i) v[i] = frame[i] * local[0] + frame[3 + i] * local[1] + frame[6 + i] * local[2];
}

void centreStrains(ShellWorkspace& ws, const double* bx, const double* by, const double (*local)[5]) {
  double* s = ws.strain;
  std::fill(s, s + 6, 0.0);
  // The transverse shears are accumulated separately from the six membrane and bending entries, so
  // they are zeroed here too.
  ws.gammaYz = ws.gammaXz = 0.0;
  for (int32_t I = 0; I < kShellSlots; ++I) {
    const double u = local[I][0], v = local[I][1], w = local[I][2], tx = local[I][3], ty = local[I][4];
    s[0] += bx[I] * u;
    s[1] += by[I] * v;
    s[2] += by[I] * u + bx[I] * v;
    s[3] += bx[I] * ty;
    s[4] += by[I] * tx;
    s[5] += by[I] * ty - bx[I] * tx;
    // 0.25 is each of the four slots' shape-function value at the centre, so the rotation term is
    // the average slot rotation.
    ws.gammaYz += by[I] * w - 0.25 * tx;
    ws.gammaXz += bx[I] * w + 0.25 * ty;
  }
}

// Writes only the non-zero entries; all other entries of Bm, Bb and Bs keep whatever ws already
// holds. Bs uses the same coefficients as the shear sums in centreStrains.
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

void hourglassVectorAndRates(ShellWorkspace& ws, const double* beta, const double (*local)[5]) {
  for (int32_t I = 0; I < 2; ++I) {
    ws.hourglass[I] = kHourglassBase[I] - ws.hourglassX * beta[2 * I] - ws.hourglassY * beta[2 * I + 1];
  }
  // Components 2 and 3 follow from components 0 and 1 rather than from beta.
  ws.hourglass[2] = 2.0 - ws.hourglass[0];
  ws.hourglass[3] = -2.0 - ws.hourglass[1];
  for (int32_t m = 0; m < 5; ++m) {
    double sum = 0.0;
    // Rate m is the hourglass vector dotted with component m (u, v, w, theta_x, theta_y) over the
    // four slots.
    for (int32_t I = 0; I < kShellSlots; ++I) sum += ws.hourglass[I] * local[I][m];
    ws.hourglassRate[m] = sum;
  }
}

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
    // For the triangle (0,0), (1,0), (0,1), twiceArea is 1 and slot 0 gets bx = -1, by = -1. The
    // sign of twiceArea follows the slot order.
    bx[k] = (yl[a] - yl[b]) / twiceArea;
    by[k] = (xl[b] - xl[a]) / twiceArea;
  }
  // The three points of the triangle, then its centre (natural coordinates, N = xi, eta,
  // 1 - xi - eta).
  constexpr int32_t kPoints = 4;
  // Each point takes three coordinates, the third always 0. The points are (1/6,1/6), (2/3,1/6),
  // (1/6,2/3) and then the centre (1/3,1/3).
  const double natural[3 * kPoints] = {1.0 / 6.0, 1.0 / 6.0, 0.0, 2.0 / 3.0, 1.0 / 6.0, 0.0,
                                       1.0 / 6.0, 2.0 / 3.0, 0.0, 1.0 / 3.0, 1.0 / 3.0, 0.0};
  // Indexed as ((6p + row) * 3 + k) * 6. The first three entries pair with the node's translation,
  // the last three with its rotation.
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
          // f is the weight of global strain row (i, j) in the shear along a. It is skipped when
          // 0, for example for every in-plane row when e3 is a global axis.
          double f = a[i] * e3[j];
          if (i != j) f += a[j] * e3[i];
          f *= 2.0;
          if (f == 0.0) continue;
          const double* c = correction + ((6 * p + row) * 3 + k) * 6;
          out[0] += f * dotProduct(e3, c, 3);
          // The director end moves by h/2 (theta_y e1 - theta_x e2). So the rotation part's e2
          // component enters theta_x with a minus sign, and its e1 component enters theta_y.
          out[1] -= f * 0.5 * h * dotProduct(e2, c + 3, 3);
          out[2] += f * 0.5 * h * dotProduct(e1, c + 3, 3);
        }
      }
    }
  }
  // Copies the centre point's two rows of 12 columns.
  std::copy(&rows[3][0][0], &rows[3][0][0] + 24, &centre[0][0]);
  if (deviation == nullptr) return;
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 12; ++c) deviation[p][r][c] = rows[p][r][c] - rows[3][r][c];
}

void addTriangleShearDeviation(ShellWorkspace& ws, double (*K)[kShellLocalOrder], const double* deformation,
                               double* forces) {
  // Maps column c to slot c/3's local order. For example, c = 4 becomes 6 * 1 + 2 + 1 = 9, slot
  // 1's theta_x.
  const auto dof = [](int32_t c) { return 6 * (c / 3) + 2 + c % 3; };  // w, theta_x, theta_y
  double d[12];
  for (int32_t I = 0; I < 3; ++I) {
    d[3 * I] = deformation[6 * I + 2], d[3 * I + 1] = deformation[6 * I + 3], d[3 * I + 2] = deformation[6 * I + 4];
  }
  // The three points are weighted equally.
  const double c = ws.shearSum / 3.0;
  double f[12] = {};
  for (int32_t p = 0; p < 3; ++p) {
    for (int32_t r = 0; r < 2; ++r) {
      const double* D = ws.shearDeviation[p][r];
      // The corotational form's deviation is the point's total, as the drilling strain.
      double strain = ws.corotational ? ws.committedShearDeviation[2 * p + r] : 0.0;
      // Only the first nine columns are used, so slot 3 gets no terms.
      for (int32_t a = 0; a < 9; ++a) strain += D[a] * d[a];
      // Only the corotational form keeps the total; the small-rotation form stores 0.
      ws.totalShearDeviation[2 * p + r] = ws.corotational ? strain : 0.0;
      for (int32_t a = 0; a < 9; ++a) {
        if (D[a] == 0.0) continue;
        // The force is minus the stiffness term times the strain, and K gains c D^T D at each
        // point.
        f[a] -= c * D[a] * strain;
        for (int32_t b = 0; b < 9; ++b) K[dof(a)][dof(b)] += c * D[a] * D[b];
      }
    }
  }
  for (int32_t a = 0; a < 9; ++a) forces[dof(a)] += f[a];
}

void triangleCentreShear(ShellWorkspace& ws, const double (*x)[3], const double* frame, const double (*local)[5]) {
  double centre[2][12];
  triangleShear(x, frame, ws.h, centre, nullptr);
  ws.gammaXz = ws.gammaYz = 0.0;
  for (int32_t I = 0; I < 3; ++I) {
    for (int32_t m = 0; m < 3; ++m) {
      // Overwrites the shear sums centreStrains formed, using columns w, theta_x, theta_y of slots
      // 0 to 2 only.
      ws.gammaXz += centre[0][3 * I + m] * local[I][2 + m];
      ws.gammaYz += centre[1][3 * I + m] * local[I][2 + m];
    }
  }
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
  // The negated comparisons also reject NaN. The normal is tested relative to the longer
  // diagonal's squared length.
  if (!(normalLength > 1e-12 * scale) || !(scale > 0.0)) return false;
  scaleVector(e3, e3, 1.0 / normalLength, 3);
  // e1 is edge 1 to 2 with its part along the normal removed.
  axpy(r21, e3, e1, -dotProduct(r21, e3, 3), 3);
  const double edge = vectorNorm(e1, 3);
  // The in-plane edge is compared with the longer diagonal's length.
  if (!(edge > 1e-12 * std::sqrt(scale))) return false;
  scaleVector(e1, e1, 1.0 / edge, 3);
  crossProduct(e3, e1, e2);
  beta[0] = 0.5 * (dotProduct(e2, r21, 3) - dotProduct(e2, r41, 3));
  beta[1] = -0.5 * (dotProduct(e1, r21, 3) - dotProduct(e1, r41, 3));
  beta[2] = 0.5 * dotProduct(e2, r31, 3);
  beta[3] = -0.5 * dotProduct(e1, r31, 3);
  *area = 2.0 * (beta[0] * beta[3] - beta[1] * beta[2]);
  // Frame and beta are already written when this returns false.
  return *area > 0.0;
}

}  // namespace vorbix
