#include "elements/line/beam_section.h"

#include <algorithm>
#include <cmath>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "elements/materials/plasticity.h"

namespace vorbix {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int32_t F14 = kBeamIntegrationDofs;

// Local positions of the degrees of freedom.
enum : int32_t { U1 = 0, V1, W1, TX1, TY1, TZ1, U2, V2, W2, TX2, TY2, TZ2, Q12, Q13 };

// Three equally spaced points on [-1, 1] and their closed Newton-Cotes (Simpson) weights: the
// stations along the beam and the rings of the general section.
constexpr double kAbscissa[3] = {-1.0, 0.0, 1.0};
constexpr double kWeight[3] = {1.0 / 3.0, 4.0 / 3.0, 1.0 / 3.0};
// The rectangle's rows across its width and depth: the two-point Gauss rule on each of ten equal
// panels of [-1, 1]. Exact for the linear stress of an elastic section, and within 0.3 % of the
// elastic-perfectly-plastic moment at any curvature, where the yield front crosses a panel.
constexpr int32_t kRectangleRows = 20;
// The rings of the round sections: six-point Gauss-Legendre through the wall (exact for the r^3
// of the second moments), 32 points on each ring at the angles 2 pi (j + 1/2) / 32, symmetric
// about both axes of the section. Within 0.3 % of the elastic-perfectly-plastic moment of a solid
// circle or a tube at any curvature.
constexpr int32_t kRoundRings = 6;
constexpr int32_t kRoundPointsPerRing = 32;
constexpr double kGauss6Abscissa[kRoundRings] = {-0.9324695142031521, -0.6612093864662645, -0.2386191860831969,
                                                 0.2386191860831969,  0.6612093864662645,  0.9324695142031521};
constexpr double kGauss6Weight[kRoundRings] = {0.1713244923791704, 0.3607615730481386, 0.4679139345726910,
                                               0.4679139345726910, 0.3607615730481386, 0.1713244923791704};
// Local Newton iterations of the two internal shear strains of a plastic section.
constexpr int32_t kShearModeIterations = 30;
// The smallest uniaxial tangent of a yielded fibre in the section's stiffness, as a fraction of
// E: a perfectly plastic fibre has none, and a section whose points off its axis have all
// yielded would leave the bending unknowns without stiffness (a singular system while the
// stress is exact). The stress update keeps the law's own tangent.
constexpr double kSmallestFibreTangent = 1e-6;

using Row = double[F14];

// The strain rows of one section point (all 14 columns; O, V and W rows only corotational).
struct PointRows {
  Row B0 = {}, B1 = {}, B2 = {};
  Row O1 = {}, O2 = {}, V0 = {}, V1 = {}, W0 = {}, W1 = {};
};

// The fibre's rows at xi along the beam and (y, z) across it. twist scales the twist's shear
// strains, shearY and shearZ those of the internal shear strains q13 and q12 (see PointScales).
void fillRows(double xi, double y, double z, double Lm, bool corotational, double twist, double shearY, double shearZ,
              PointRows& r) {
  const double yp = y / Lm, zp = z / Lm;
  const double d = (6.0 - 12.0 * xi) / Lm;
  const double m = 6.0 * xi * (1.0 - xi) / Lm;
  const double s = 1.0 - 4.0 * xi + 3.0 * xi * xi;
  const double t = (2.0 - 3.0 * xi) * xi;
  r.B0[U1] = -1.0 / Lm;
  r.B0[V1] = d * yp;
  r.B0[W1] = d * zp;
  r.B0[TY1] = (6.0 * xi - 4.0) * zp;
  r.B0[TZ1] = (4.0 - 6.0 * xi) * yp;
  r.B0[U2] = 1.0 / Lm;
  r.B0[V2] = -d * yp;
  r.B0[W2] = -d * zp;
  r.B0[TY2] = (6.0 * xi - 2.0) * zp;
  r.B0[TZ2] = (2.0 - 6.0 * xi) * yp;
  r.B0[Q12] = d * zp * Lm;
  r.B0[Q13] = -d * yp * Lm;
  r.B1[TX1] = twist * zp;
  r.B1[TX2] = -twist * zp;
  r.B1[Q13] = -shearY;
  r.B2[TX1] = -twist * yp;
  r.B2[TX2] = twist * yp;
  r.B2[Q12] = shearZ;
  if (!corotational) return;
  r.O1[V1] = m;
  r.O1[TZ1] = -s;
  r.O1[V2] = -m;
  r.O1[TZ2] = t;
  r.O1[Q13] = 2.0 - m * Lm;
  r.O2[W1] = m;
  r.O2[TY1] = s;
  r.O2[W2] = -m;
  r.O2[TY2] = -t;
  r.O2[Q12] = m * Lm;
  r.V0[V1] = -m;
  r.V0[TX1] = zp;
  r.V0[TZ1] = s;
  r.V0[V2] = m;
  r.V0[TX2] = -zp;
  r.V0[TZ2] = -t;
  r.V0[Q13] = m * Lm - 1.0;
  r.V1[TX1] = 1.0 - xi;
  r.V1[TX2] = xi;
  r.W0[W1] = -m;
  r.W0[TX1] = -yp;
  r.W0[TY1] = -s;
  r.W0[W2] = m;
  r.W0[TX2] = yp;
  r.W0[TY2] = t;
  r.W0[Q12] = 1.0 - m * Lm;
  r.W1[TX1] = xi - 1.0;
  r.W1[TX2] = -xi;
}

double equivalent(double sigma, double tau1, double tau2) {
  return std::sqrt(sigma * sigma + 3.0 * (tau1 * tau1 + tau2 * tau2));
}

// Material stiffness of a fibre: K += w B^T D B over the rows B0 (axial), B1, B2 (shear).
void addFibreMaterialStiffness(double w, const double (&D)[3][3], const PointRows& rows, int32_t F,
                               double K[F14][F14]) {
  for (int32_t r = 0; r < F; ++r) {
    double DB[3];
    for (int32_t i = 0; i < 3; ++i) DB[i] = D[i][0] * rows.B0[r] + D[i][1] * rows.B1[r] + D[i][2] * rows.B2[r];
    for (int32_t col = 0; col < F; ++col) {
      K[r][col] += w * (rows.B0[col] * DB[0] + rows.B1[col] * DB[1] + rows.B2[col] * DB[2]);
    }
  }
}

// Internal force of a fibre: f += w (B0 sigma + B1 tau1 + B2 tau2).
void addFibreInternalForce(double w, const PointRows& rows, double sigma, double tau1, double tau2, int32_t F,
                           double* forces) {
  for (int32_t col = 0; col < F; ++col) {
    forces[col] += w * (rows.B0[col] * sigma + rows.B1[col] * tau1 + rows.B2[col] * tau2);
  }
}

// Geometric (initial-stress) stiffness of a fibre: K += w (sigma (B0 B0 + V0 V0 + W0 W0) + tau1
// (B0 O1 + O1 B0 + W0 W1 + W1 W0) + tau2 (B0 O2 + O2 B0 + V0 V1 + V1 V0)), tension positive.
void addFibreGeometricStiffness(double w, const PointRows& rows, double sigma, double tau1, double tau2, int32_t F,
                                double K[F14][F14]) {
  for (int32_t r = 0; r < F; ++r) {
    for (int32_t col = 0; col < F; ++col) {
      K[r][col] += w * (sigma * (rows.B0[r] * rows.B0[col] + rows.V0[r] * rows.V0[col] + rows.W0[r] * rows.W0[col]) +
                        tau1 * (rows.B0[r] * rows.O1[col] + rows.O1[r] * rows.B0[col] +
                                rows.W0[r] * rows.W1[col] + rows.W1[r] * rows.W0[col]) +
                        tau2 * (rows.B0[r] * rows.O2[col] + rows.O2[r] * rows.B0[col] +
                                rows.V0[r] * rows.V1[col] + rows.V1[r] * rows.V0[col]));
    }
  }
}

// Static condensation of the internal shear modes, q13 then q12, from the upper triangle:
// K_kc -= K_cq K_kq / K_qq and f_k -= f_q K_kq / K_qq, the factors K_kq / K_qq kept for the next
// increments.
void condenseInternalShear(double K[F14][F14], double forces[F14], double* condensation) {
  for (int32_t pivot = Q13; pivot >= Q12; --pivot) {
    double* stored = pivot == Q13 ? condensation : condensation + 13;
    const double diagonal = K[pivot][pivot];
    for (int32_t k = 0; k < pivot; ++k) {
      const double f = diagonal != 0.0 ? K[k][pivot] / diagonal : 0.0;
      stored[k] = f;
      forces[k] -= f * forces[pivot];
      for (int32_t c = k; c < pivot; ++c) K[k][c] -= K[c][pivot] * f;
    }
  }
}

// Scales of a section's fibres so that the points integrate the section's own properties:
// positions (the general section's circle of equal area stretched to its I_y and I_z), the
// twist's shear strains (to its torsion constant J) and the internal shear strains, which a
// fibre carries times sqrt(A_s / A) so that their energy is G A_s q^2 / 2 of the section's
// shear area.
struct PointScales {
  double y = 1.0, z = 1.0, twist = 1.0, shearY = 1.0, shearZ = 1.0;
};

PointScales pointScales(int32_t kind, const SectionProperties& p) {
  PointScales s;
  if (p.area <= 0.0) return s;
  if (p.shearAreaY > 0.0) s.shearY = std::sqrt(p.shearAreaY / p.area);
  if (p.shearAreaZ > 0.0) s.shearZ = std::sqrt(p.shearAreaZ / p.area);
  if (kind == 1) {
    const double circle = p.area * p.area / (4.0 * kPi);  // I of the circle of equal area
    s.y = std::sqrt(std::max(p.inertiaZ, 0.0) / circle);
    s.z = std::sqrt(std::max(p.inertiaY, 0.0) / circle);
    const double polar = p.inertiaY + p.inertiaZ;
    s.twist = polar > 0.0 ? std::sqrt(std::max(p.torsion, 0.0) / polar) : 0.0;
  }
  return s;
}

// Position (y, z) and area share of the section point (radial, angular).
void sectionPoint(int32_t kind, double area, double p0, double p1, int32_t l, int32_t radial, int32_t angular,
                  double& y, double& z, double& share) {
  if (kind == 2) {
    // Two Gauss points in each of ten panels of [-1, 1]: panel i / 2, point i % 2.
    const auto at = [](int32_t i) {
      return -1.0 + (2.0 * (i / 2) + 1.0) / 10.0 + (i % 2 == 0 ? -1.0 : 1.0) / (10.0 * std::sqrt(3.0));
    };
    y = at(radial) * p1 / 2.0;
    z = at(angular) * p0 / 2.0;
    share = p0 * p1 / 400.0;
    return;
  }
  double radius = 0.0, theta = 0.0, ring = 0.0;
  if (kind == 1) {
    const double R = std::sqrt(area / kPi);  // the circle of equal area
    radius = 0.5 * R * (1.0 + kAbscissa[radial]);
    ring = kWeight[radial] * 0.5 * R;
    theta = 2.0 * kPi * (angular - 1) / l;
  } else {
    const double outer = p0 / 2.0, inner = kind == 4 ? p1 / 2.0 : 0.0;
    radius = 0.5 * (outer + inner) + 0.5 * (outer - inner) * kGauss6Abscissa[radial];
    ring = kGauss6Weight[radial] * 0.5 * (outer - inner);
    theta = 2.0 * kPi * (angular + 0.5) / l;
  }
  y = radius * std::cos(theta);
  z = radius * std::sin(theta);
  share = ring * radius * 2.0 * kPi / l;
}

}  // namespace

int32_t sectionRows(int32_t kind) { return kind == 2 ? kRectangleRows : kind == 1 ? 3 : kRoundRings; }

int32_t sectionPointsPerRing(int32_t kind, int32_t stateMode) {
  if (kind == 2) return kRectangleRows;
  if (kind == 1) return stateMode == 1 ? 3 : 9;
  return kRoundPointsPerRing;
}

double sectionValue(const double* values, int32_t count, int32_t p) {
  return values != nullptr && p < count ? values[p] : 0.0;
}

bool sectionHasShear(const double* values, int32_t count, int32_t kind) {
  return sectionValue(values, count, kind == 1 ? 4 : 2) > 0.0;
}

SectionProperties computeSectionProperties(const double* values, int32_t count, int32_t kind, int32_t mode,
                                           double poisson) {
  const double p0 = sectionValue(values, count, 0);
  const double p1 = sectionValue(values, count, 1);
  const bool shear = kind >= 1 && kind <= 4 && sectionHasShear(values, count, kind);
  const double nu = poisson;
  SectionProperties p;
  switch (kind) {
    case 1:
      p.area = p0;
      p.torsion = p1;
      p.inertiaY = sectionValue(values, count, 2);
      p.inertiaZ = sectionValue(values, count, 3);
      if (shear) p.shearAreaY = p.shearAreaZ = p.area / sectionValue(values, count, 4);
      break;
    case 2:
      p.area = p0 * p1;
      p.inertiaY = p.area * p0 * p0 / 12.0;
      p.inertiaZ = p.area * p1 * p1 / 12.0;
      p.torsion = p.inertiaY + p.inertiaZ;
      if (shear) p.shearAreaY = p.shearAreaZ = 10.0 * (1.0 + nu) * p.area / (12.0 + 11.0 * nu);
      break;
    case 3:
      p.area = kPi * p0 * p0 / 4.0;
      p.inertiaY = p.inertiaZ = p.area * p0 * p0 / 16.0;
      p.torsion = p.inertiaY + p.inertiaZ;
      if (shear) p.shearAreaY = p.shearAreaZ = 6.0 * (1.0 + nu) * p.area / (7.0 + 6.0 * nu);
      break;
    case 4:
      p.area = kPi * (p0 * p0 - p1 * p1) / 4.0;
      p.inertiaY = p.inertiaZ = (p0 * p0 + p1 * p1) * p.area / 16.0;
      p.torsion = p.inertiaY + p.inertiaZ;
      if (shear) {
        p.shearAreaY = p.shearAreaZ = p1 > 0.0 ? 2.0 * (1.0 + nu) * p.area / (4.0 + 3.0 * nu)
                                               : 6.0 * (1.0 + nu) * p.area / (7.0 + 6.0 * nu);
      }
      break;
    default:
      logIntValue("Error ! Invalid beam/rod corss section type", kind);
      fatalExit(0);
  }
  if (mode < 2) return SectionProperties{p.area, 0.0, 0.0, 0.0, 0.0, 0.0};
  return p;
}

void timoshenkoStiffness(const SectionProperties& p, double E, double G, double L, double K[F14][F14]) {
  for (int32_t r = 0; r < F14; ++r) std::fill(K[r], K[r] + F14, 0.0);
  const double phiZ = p.shearAreaY != 0.0 ? 12.0 * E * p.inertiaZ / (G * p.shearAreaY * L * L) : 0.0;
  const double phiY = p.shearAreaZ != 0.0 ? 12.0 * E * p.inertiaY / (G * p.shearAreaZ * L * L) : 0.0;
  const double bz = E * p.inertiaZ / ((1.0 + phiZ) * L);
  const double by = E * p.inertiaY / ((1.0 + phiY) * L);
  const auto set = [&](int32_t i, int32_t j, double v) {
    K[i][j] = v;
    K[j][i] = v;
  };
  const double axial = E * p.area / L;
  set(U1, U1, axial);
  set(U2, U2, axial);
  set(U1, U2, -axial);
  const double torsion = G * p.torsion / L;
  set(TX1, TX1, torsion);
  set(TX2, TX2, torsion);
  set(TX1, TX2, -torsion);
  // Bending in x-y (v, θz).
  set(V1, V1, 12.0 * bz / (L * L));
  set(V2, V2, 12.0 * bz / (L * L));
  set(V1, V2, -12.0 * bz / (L * L));
  set(V1, TZ1, 6.0 * bz / L);
  set(V1, TZ2, 6.0 * bz / L);
  set(V2, TZ1, -6.0 * bz / L);
  set(V2, TZ2, -6.0 * bz / L);
  set(TZ1, TZ1, (4.0 + phiZ) * bz);
  set(TZ2, TZ2, (4.0 + phiZ) * bz);
  set(TZ1, TZ2, (2.0 - phiZ) * bz);
  // Bending in x-z (w, θy).
  set(W1, W1, 12.0 * by / (L * L));
  set(W2, W2, 12.0 * by / (L * L));
  set(W1, W2, -12.0 * by / (L * L));
  set(W1, TY1, -6.0 * by / L);
  set(W1, TY2, -6.0 * by / L);
  set(W2, TY1, 6.0 * by / L);
  set(W2, TY2, 6.0 * by / L);
  set(TY1, TY1, (4.0 + phiY) * by);
  set(TY2, TY2, (4.0 + phiY) * by);
  set(TY1, TY2, (2.0 - phiY) * by);
}

void fibreTangentModulus(const FibreMaterial& m, const FibreState& s, bool plastic, double D[3][3]) {
  for (int32_t r = 0; r < 3; ++r) std::fill(D[r], D[r] + 3, 0.0);
  if (!plastic) {
    D[0][0] = m.young;
    D[1][1] = m.shear;
    D[2][2] = m.shear;
    return;
  }
  // Components xx, xy, xz, yy, zz.
  const double nu = m.poisson;
  const double normal = m.lambda2G * (1.0 - nu);
  const double off = m.lambda2G * nu;
  double C[5][5] = {};
  const int32_t normals[3] = {0, 3, 4};
  for (int32_t a : normals) {
    for (int32_t b : normals) C[a][b] = a == b ? normal : off;
  }
  C[1][1] = m.shear;
  C[2][2] = m.shear;
  const double sigma = s.stress[0];
  const double dev[5] = {2.0 * sigma / 3.0, s.stress[1], s.stress[2], -sigma / 3.0, -sigma / 3.0};
  const double h = m.young != 0.0 ? m.tangent / m.young : 0.0;
  const double Y2 = s.yield * s.yield;
  const double beta = Y2 > 0.0 ? -4.5 * (1.0 - h) / ((3.0 - (1.0 - 2.0 * nu) * h) * Y2) : 0.0;
  for (int32_t a = 0; a < 5; ++a) {
    for (int32_t b = 0; b < 5; ++b) C[a][b] += 2.0 * m.shear * beta * dev[a] * dev[b];
  }
  // Zero transverse normal stresses: condense zz, then yy.
  for (int32_t p = 4; p >= 3; --p) {
    if (C[p][p] == 0.0) continue;
    for (int32_t a = 0; a < p; ++a) {
      for (int32_t b = 0; b < p; ++b) C[a][b] -= C[a][p] * C[b][p] / C[p][p];
    }
  }
  for (int32_t a = 0; a < 3; ++a) {
    for (int32_t b = 0; b < 3; ++b) D[a][b] = C[a][b];
  }
}

void updateFibreStress(const FibreMaterial& m, int32_t stateMode, const double increment[3], FibreState& s) {
  const double elastic[3] = {m.young * increment[0], m.shear * increment[1], m.shear * increment[2]};
  const double trial[3] = {s.stress[0] + elastic[0], s.stress[1] + elastic[1], s.stress[2] + elastic[2]};
  if (stateMode != 3) {
    std::copy(trial, trial + 3, s.stress);
    return;
  }
  const double Y = s.yield;
  const double qTrial = equivalent(trial[0], trial[1], trial[2]);
  if (Y * Y > qTrial * qTrial) {
    std::copy(trial, trial + 3, s.stress);
    if (Y > 0.0) s.yield = -Y;
    return;
  }
  // The elastic fraction alpha of the increment that reaches the yield surface (0 for a point
  // on it); the rest follows the elasto-plastic tangent at the point where the surface is met.
  double alpha = 0.0;
  if (Y < 0.0) {
    const double a = elastic[0] * elastic[0] + 3.0 * (elastic[1] * elastic[1] + elastic[2] * elastic[2]);
    const double b = s.stress[0] * elastic[0] + 3.0 * (s.stress[1] * elastic[1] + s.stress[2] * elastic[2]);
    const double c = s.stress[0] * s.stress[0] + 3.0 * (s.stress[1] * s.stress[1] + s.stress[2] * s.stress[2]) - Y * Y;
    alpha = a > 0.0 ? (std::sqrt(std::max(b * b - a * c, 0.0)) - b) / a : 0.0;
  }
  FibreState onSurface;
  onSurface.yield = std::fabs(Y);
  for (int32_t i = 0; i < 3; ++i) onSurface.stress[i] = s.stress[i] + alpha * elastic[i];
  double D[3][3];
  fibreTangentModulus(m, onSurface, true, D);
  for (int32_t i = 0; i < 3; ++i) {
    const double plastic = D[i][0] * increment[0] + D[i][1] * increment[1] + D[i][2] * increment[2];
    s.stress[i] = onSurface.stress[i] + (1.0 - alpha) * plastic;
  }
  s.yield = equivalent(s.stress[0], s.stress[1], s.stress[2]);
}

namespace {

// What a pass over a section's points reads: the beam's input, the material (and the one of its
// tangent), the section's properties and point scales, the increments dU (the internal shear
// strains' as they stand), the chord strains and the length the points are weighted by.
struct SectionPassInput {
  const BeamIntegrationInput& in;
  const FibreMaterial& mat;
  const FibreMaterial& tangentMaterial;
  const SectionProperties& full;
  const PointScales& scales;
  const double* dU;
  double* points;
  int32_t F = 0;       // the beam's unknowns (with the internal shear strains or without)
  int32_t l = 0;       // points per ring
  int32_t rings = 0;
  double p0 = 0.0, p1 = 0.0;
  int32_t nvals = 0;   // values per point
  int32_t first = 0;   // position of sigma in a point's values
  double Lm = 0.0;
  double H = 0.0, Hold = 0.0;
  bool corotational = false;
};

// One pass over the points from their committed values: the stresses of the increment dU, the
// material tangent and the internal forces, all of the one energy of the fibres. Only the
// final pass writes the points back and adds the initial-stress stiffness.
void sectionPass(const SectionPassInput& s, bool final, double forces[F14], double K[F14][F14]) {
  const BeamIntegrationInput& in = s.in;
  const FibreMaterial& mat = s.mat;
  const int32_t kind = in.kind;
  const int32_t F = s.F, l = s.l, rings = s.rings, nvals = s.nvals, first = s.first;
  const double Lm = s.Lm;
  const bool corotational = s.corotational;
  const double* dU = s.dU;
  for (int32_t r = 0; r < F14; ++r) std::fill(K[r], K[r] + F14, 0.0);
  std::fill(forces, forces + F14, 0.0);
  PointRows rows;
  for (int32_t axial = 0; axial < 3; ++axial) {
    const double xi = 0.5 + 0.5 * kAbscissa[axial];
    for (int32_t radial = 0; radial < rings; ++radial) {
      for (int32_t angular = 0; angular < l; ++angular) {
        double y = 0.0, z = 0.0, share = 0.0;
        sectionPoint(kind, s.full.area, s.p0, s.p1, l, radial, angular, y, z, share);
        y *= s.scales.y;
        z *= s.scales.z;
        const double w = 0.5 * Lm * kWeight[axial] * share;
        rows = PointRows{};
        fillRows(xi, y, z, Lm, corotational, s.scales.twist, s.scales.shearY, s.scales.shearZ, rows);

        // The point's stress update.
        double* values = s.points + static_cast<std::ptrdiff_t>((axial * rings + radial) * l + angular) * nvals;
        FibreState state;
        state.yield = nvals == 4 ? values[0] : 0.0;
        for (int32_t i = 0; i < 3; ++i) state.stress[i] = values[first + i];
        double strain[3] = {};
        for (int32_t k = 0; k < F; ++k) {
          if (corotational && (k == U1 || k == U2)) continue;
          strain[0] += rows.B0[k] * dU[k];
        }
        if (corotational) strain[0] += s.H - s.Hold;
        strain[0] -= mat.thermalStrain;
        for (int32_t k = 0; k < F; ++k) {
          strain[1] += rows.B1[k] * dU[k];
          strain[2] += rows.B2[k] * dU[k];
        }
        // An elastic pass keeps a fibre that starts inside its surface on its elastic trial.
        const bool elasticTrial = in.stateMode == 3 && in.elasticPass && state.yield < 0.0;
        updateFibreStress(mat, in.stateMode == 3 && !elasticTrial ? 3 : 2, strain, state);
        if (final) {
          if (elasticTrial && equivalent(state.stress[0], state.stress[1], state.stress[2]) > std::fabs(state.yield)) {
            elasticPassBeyondYieldMark().store(1);
          }
          if (nvals == 4) values[0] = state.yield;
          for (int32_t i = 0; i < 3; ++i) values[first + i] = state.stress[i];
        }
        const double sigma = state.stress[0], tau1 = state.stress[1], tau2 = state.stress[2];

        // Tangent and internal forces.
        double D[3][3];
        fibreTangentModulus(s.tangentMaterial, state, in.stateMode == 3 && state.yield >= 0.0, D);
        addFibreMaterialStiffness(w, D, rows, F, K);
        addFibreInternalForce(w, rows, sigma, tau1, tau2, F, forces);
        if (final && corotational) addFibreGeometricStiffness(w, rows, sigma, tau1, tau2, F, K);
      }
    }
  }
}

// 3. The internal shear strains balance their own forces: Newton's method on (q12, q13) with
// the material tangent, which is the exact derivative of their forces. An elastic section's
// forces are linear in them, so one correction is exact. dU is the one the pass reads.
void solveInternalShear(const SectionPassInput& s, double dU[F14], double forces[F14], double K[F14][F14]) {
  for (int32_t iteration = 0; iteration < kShearModeIterations; ++iteration) {
    sectionPass(s, false, forces, K);
    const double a = K[Q12][Q12], b = K[Q12][Q13], c = K[Q13][Q12], d = K[Q13][Q13];
    const double det = a * d - b * c;
    if (!(det > 0.0) || !(a > 0.0)) break;
    const double dq12 = -(d * forces[Q12] - b * forces[Q13]) / det;
    const double dq13 = -(a * forces[Q13] - c * forces[Q12]) / det;
    dU[Q12] += dq12;
    dU[Q13] += dq13;
    if (s.in.stateMode != 3) break;
    const double size = std::max(std::fabs(dU[Q12]), std::fabs(dU[Q13]));
    if (std::max(std::fabs(dq12), std::fabs(dq13)) <= 1e-12 * size) break;
  }
}

}  // namespace

void integrateBeamSection(const BeamIntegrationInput& in, double* points, double* condensation, double* chordStrain,
                          double forces[F14], double K[F14][F14]) {
  const int32_t kind = in.kind;
  const double* p = in.section;
  const int32_t pc = in.sectionCount;
  const bool shear = sectionHasShear(p, pc, kind);
  const int32_t F = shear ? F14 : kBeamDofs;
  const bool corotational = in.formulationMode == 2;
  const FibreMaterial& mat = in.material;
  FibreMaterial tangentMaterial = mat;
  tangentMaterial.tangent = std::max(mat.tangent, kSmallestFibreTangent * mat.young);

  // 1. The increments of the internal shear strains, first from the committed condensation
  // factors; they are then solved for below.
  double dU[F14] = {};
  std::copy(in.increment, in.increment + kBeamDofs, dU);
  if (shear) {
    for (int32_t k = 0; k < 12; ++k) dU[Q12] -= condensation[13 + k] * dU[k];
    for (int32_t k = 0; k < 13; ++k) dU[Q13] -= condensation[k] * dU[k];
  }
  // 2. Chord strain.
  const double L0 = in.referenceLength;
  const double H = (in.currentLength - L0) / L0;
  const double Hold = *chordStrain;
  const double Lm = corotational ? in.currentLength : L0;

  const SectionProperties full = computeSectionProperties(p, pc, kind, 2, mat.poisson);
  const PointScales scales = pointScales(kind, full);
  SectionPassInput pass{in, mat, tangentMaterial, full, scales, dU, points};
  pass.F = F;
  pass.l = sectionPointsPerRing(kind, in.stateMode);
  pass.rings = sectionRows(kind);
  pass.p0 = sectionValue(p, pc, 0);
  pass.p1 = sectionValue(p, pc, 1);
  pass.nvals = in.valuesPerPoint;
  pass.first = pass.nvals == 4 ? 1 : 0;
  pass.Lm = Lm;
  pass.H = H;
  pass.Hold = Hold;
  pass.corotational = corotational;

  // 3. The internal shear strains balanced by their own forces.
  if (shear) solveInternalShear(pass, dU, forces, K);
  sectionPass(pass, true, forces, K);

  // 4. Condensation of q13, then q12 (upper triangle), the factors into the record.
  if (F == F14) condenseInternalShear(K, forces, condensation);
  // 5. Symmetric from the upper triangle.
  for (int32_t r = 0; r < kBeamDofs; ++r) {
    for (int32_t c = 0; c < r; ++c) K[r][c] = K[c][r];
  }
  // 6. The chord strain of this computation.
  if (corotational) *chordStrain = H;
}

}  // namespace vorbix
