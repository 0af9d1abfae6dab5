#include "elements/shell/flat_shell.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/element_types.h"
#include "core/numerics/vector_ops.h"
#include "elements/common/element_context.h"
#include "elements/common/pass_shape.h"
#include "elements/shell/flat_shell_corotational.h"
#include "elements/shell/flat_shell_facet.h"
#include "elements/shell/shell_directors.h"
#include "elements/kinematics/strain_operators.h"

namespace vorbix {

namespace {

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
