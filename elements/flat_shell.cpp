#include "elements/flat_shell.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/element_types.h"
#include "core/numerics/vector_ops.h"
#include "elements/element_context.h"
#include "elements/shell_directors.h"
#include "elements/strain_operators.h"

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

// Drilling tied to the membrane rotation: the penalty G h (theta_z - omega)^2 over the facet
// with 2 x 2 points, omega = (dv/dx - du/dy)/2 of the bilinear in-plane displacements and
// theta_z the bilinear rotation about the normal (end-of-step frame and geometry). Adds its
// stiffness to the local matrix and its forces, from the slots' deformation, to the slots.
// Without it the nodal rotation about a curved shell's normal is held only by the tiny
// drilling penalty, and a faceted curved shell is far too flexible.
void addMembraneDrilling(ShellWorkspace& ws, double (*K)[kShellLocalOrder]) {
  const double* e1 = ws.endFrame;
  const double* e2 = ws.endFrame + 3;
  double centre[3] = {};
  for (int32_t I = 0; I < kShellSlots; ++I) {
    for (int32_t k = 0; k < 3; ++k) centre[k] += 0.25 * ws.x[I][k];
  }
  double xl[kShellSlots], yl[kShellSlots];
  for (int32_t I = 0; I < kShellSlots; ++I) {
    double r[3];
    subtractVectors(ws.x[I], centre, r, 3);
    xl[I] = dotProduct(e1, r, 3);
    yl[I] = dotProduct(e2, r, 3);
  }
  // The slots' deformation in the end frame, 6 per slot.
  double d[kShellLocalOrder];
  for (int32_t I = 0; I < kShellSlots; ++I) {
    toFrame(ws.endFrame, ws.deformation[I], d + 6 * I);
    toFrame(ws.endFrame, ws.deformation[I] + 3, d + 6 * I + 3);
  }
  double f[kShellLocalOrder] = {};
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
  for (int32_t I = 0; I < kShellSlots; ++I) {
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t k = 0; k < 3; ++k) {
        ws.force[I][i] += ws.endFrame[3 * k + i] * f[6 * I + k];
        ws.moment[I][i] += ws.endFrame[3 * k + i] * f[6 * I + 3 + k];
      }
    }
  }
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
void addTriangleShearDeviation(ShellWorkspace& ws, double (*K)[kShellLocalOrder]) {
  const auto dof = [](int32_t c) { return 6 * (c / 3) + 2 + c % 3; };  // w, theta_x, theta_y
  double d[12];
  for (int32_t I = 0; I < 3; ++I) {
    double u[3], r[3];
    toFrame(ws.endFrame, ws.deformation[I], u);
    toFrame(ws.endFrame, ws.deformation[I] + 3, r);
    d[3 * I] = u[2], d[3 * I + 1] = r[0], d[3 * I + 2] = r[1];
  }
  const double c = ws.shearSum / 3.0;
  double f[12] = {};
  for (int32_t p = 0; p < 3; ++p) {
    for (int32_t r = 0; r < 2; ++r) {
      const double* D = ws.shearDeviation[p][r];
      double strain = 0.0;
      for (int32_t a = 0; a < 9; ++a) strain += D[a] * d[a];
      for (int32_t a = 0; a < 9; ++a) {
        if (D[a] == 0.0) continue;
        f[a] -= c * D[a] * strain;
        for (int32_t b = 0; b < 9; ++b) K[dof(a)][dof(b)] += c * D[a] * D[b];
      }
    }
  }
  for (int32_t I = 0; I < 3; ++I) {
    for (int32_t i = 0; i < 3; ++i) {
      ws.force[I][i] += ws.endFrame[6 + i] * f[3 * I];
      ws.moment[I][i] += ws.endFrame[i] * f[3 * I + 1] + ws.endFrame[3 + i] * f[3 * I + 2];
    }
  }
}

}  // namespace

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
  const int32_t V = L.valuesPerNode;
  const int32_t t = L.valuesPerVariable;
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
    const double* values = nodeValues + static_cast<std::size_t>(node) * V;
    for (int32_t i = 0; i < 3; ++i) {
      ws.x[I][i] = coordinates[3 * node + i];
      ws.displacementIncrement[I][i] = velocity >= 0 ? dt * values[velocity + i * t] : 0.0;
      ws.rotation[I][i] = rotation >= 0 ? values[rotation + i * t] : 0.0;
      ws.rotationIncrement[I][i] = rotationalVelocity >= 0 ? dt * values[rotationalVelocity + i * t] : 0.0;
      ws.force[I][i] = 0.0;
      ws.moment[I][i] = 0.0;
      ws.deformation[I][i] = ws.displacementIncrement[I][i];
      ws.deformation[I][3 + i] = ws.rotationIncrement[I][i];
      if (totals) {
        const double* committed = committedValues + static_cast<std::size_t>(node) * V;
        if (displacement >= 0) ws.deformation[I][i] += committed[displacement + i * t];
        if (rotation >= 0) ws.deformation[I][3 + i] += committed[rotation + i * t];
      }
    }
    ws.slotThickness[I] = thickness;
  }

  // 2. Cleared sums.
  std::fill(&ws.Bm[0][0], &ws.Bm[0][0] + 24, 0.0);
  std::fill(&ws.Bb[0][0], &ws.Bb[0][0] + 24, 0.0);
  std::fill(&ws.Bs[0][0], &ws.Bs[0][0] + 24, 0.0);
  std::fill(ws.hourglassForce, ws.hourglassForce + 5, 0.0);
  ws.Mxx = ws.Myy = ws.Mxy = ws.Nxx = ws.Nyy = ws.Nxy = ws.Qyz = ws.Qxz = ws.Sy = ws.Sx = 0.0;
  std::fill(&ws.Cm[0][0], &ws.Cm[0][0] + 9, 0.0);
  std::fill(&ws.Cc[0][0], &ws.Cc[0][0] + 9, 0.0);
  std::fill(&ws.Cb[0][0], &ws.Cb[0][0] + 9, 0.0);
  ws.shearSum = 0.0;
  ws.thicknessStrainSum = 0.0;
  ws.h = thickness;

  // 3. Mid-step configuration.
  double mid[kShellSlots][3];
  for (int32_t I = 0; I < kShellSlots; ++I) {
    for (int32_t i = 0; i < 3; ++i) mid[I][i] = ws.x[I][i] - (linear ? 0.0 : 0.5 * ws.displacementIncrement[I][i]);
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
  if (triangle) {
    double centre[2][12];
    triangleShear(mid, ws.midFrame, ws.h, centre, nullptr);
    ws.gammaXz = ws.gammaYz = 0.0;
    for (int32_t I = 0; I < 3; ++I) {
      for (int32_t m = 0; m < 3; ++m) {
        ws.gammaXz += centre[0][3 * I + m] * local[I][2 + m];
        ws.gammaYz += centre[1][3 * I + m] * local[I][2 + m];
      }
    }
  }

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
  if (triangle) triangleShear(ws.x, ws.endFrame, ws.h, ws.Bs, ws.shearDeviation);

  // 7. Hourglass vector and rates.
  for (int32_t I = 0; I < 2; ++I) {
    ws.hourglass[I] =
        kHourglassBase[I] - ws.hourglassX * ws.endBeta[2 * I] - ws.hourglassY * ws.endBeta[2 * I + 1];
  }
  ws.hourglass[2] = 2.0 - ws.hourglass[0];
  ws.hourglass[3] = -2.0 - ws.hourglass[1];
  for (int32_t m = 0; m < 5; ++m) {
    double sum = 0.0;
    for (int32_t I = 0; I < kShellSlots; ++I) sum += ws.hourglass[I] * deformed[I][m];
    ws.hourglassRate[m] = sum;
  }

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

void computeShellMatrices(ShellWorkspace& ws, const ElementPassLayout& L, double* matrix, double* diagonal,
                          double* residual, double dt) {
  // 1. Thickness after the step.
  if (ws.formulation != -kKwLinear && ws.thicknessChange) ws.h *= 1.0 + ws.thicknessStrainSum;
  const double h = ws.h;
  const double A = ws.area;
  const double* beta = ws.endBeta;

  // 2. Hourglass coefficients and forces.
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
    ws.hourglassForce[m] += ws.hourglassCoefficient[m] * ws.hourglassRate[m];
  }
  const double* Q = ws.hourglassForce;

  // 3. Nodal forces, turned to global axes.
  const double* e1 = ws.endFrame;
  const double* e2 = ws.endFrame + 3;
  const double* e3 = ws.endFrame + 6;
  for (int32_t I = 0; I < kShellSlots; ++I) {
    double bx = 0.0, by = 0.0, s = 0.0;
    slotProjections(beta, I, &bx, &by, &s);
    const double g = ws.hourglass[I];
    const double fx = -s * (bx * ws.Nxx + by * ws.Nxy) - g * Q[0];
    const double fy = -s * (by * ws.Nyy + bx * ws.Nxy) - g * Q[1];
    double fz = -s * (bx * ws.Qxz + by * ws.Qyz) - g * Q[2];
    double mx = s * (by * ws.Myy + bx * ws.Mxy) - ws.Sy - g * Q[3];
    double my = -s * (bx * ws.Mxx + by * ws.Mxy) - ws.Sx - g * Q[4];
    if (ws.nodeCount == 3) {
      // A triangle's shear resultants act through its assumed shear, -A Bs^T Q, in place of the
      // centre terms of the quadrilateral (a triangle has no hourglass forces).
      const double* xz = ws.Bs[0] + 3 * I;
      const double* yz = ws.Bs[1] + 3 * I;
      fz = -A * (xz[0] * ws.Qxz + yz[0] * ws.Qyz);
      mx = s * (by * ws.Myy + bx * ws.Mxy) - A * (xz[1] * ws.Qxz + yz[1] * ws.Qyz);
      my = -s * (bx * ws.Mxx + by * ws.Mxy) - A * (xz[2] * ws.Qxz + yz[2] * ws.Qyz);
    }
    for (int32_t i = 0; i < 3; ++i) {
      ws.force[I][i] += fx * e1[i] + fy * e2[i] + fz * e3[i];
      ws.moment[I][i] += mx * e1[i] + my * e2[i];
    }
  }

  // 4. Local stiffness in slot order.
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
  addMembraneDrilling(ws, K);
  if (ws.nodeCount == 3) addTriangleShearDeviation(ws, K);
  for (int32_t I = 0; I < kShellSlots; ++I) {
    for (int32_t J = 0; J < kShellSlots; ++J) {
      for (int32_t m = 0; m < 5; ++m) {
        K[6 * I + m][6 * J + m] += ws.hourglass[I] * ws.hourglass[J] * ws.hourglassCoefficient[m];
      }
    }
  }

  // 5. Global axes (T^T K T per 3 x 3 block, T the end frame) and assembly.
  const int32_t U = L.variablesPerNode;
  const int32_t order = ws.nodeCount * U;
  const int32_t velocity = L.groupVariable(kGroupVelocity);
  const int32_t rotational = L.groupVariable(kGroupRotationalVelocity);
  if (velocity < 0 || rotational < 0) return;
  const double* T = ws.endFrame;
  const auto row = [&](int32_t slot, int32_t dof) {
    return ws.slotNode[slot] * U + (dof < 3 ? velocity + dof : rotational + dof - 3);
  };
  for (int32_t I = 0; I < kShellSlots; ++I) {
    for (int32_t i = 0; i < 3; ++i) {
      residual[row(I, i)] += ws.force[I][i];
      residual[row(I, 3 + i)] += ws.moment[I][i];
    }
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
            const int32_t rr = row(I, 3 * a + i);
            for (int32_t j = 0; j < 3; ++j) {
              double sum = 0.0;
              for (int32_t p = 0; p < 3; ++p) sum += T[3 * p + i] * KT[p][j];
              const int32_t cc = row(J, 3 * b + j);
              matrix[static_cast<std::size_t>(rr) * order + cc] += dt * sum;
              if (rr == cc) diagonal[rr] += dt * sum;
            }
          }
        }
      }
    }
  }
}

}  // namespace vorbix
