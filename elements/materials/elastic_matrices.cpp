/*
 * Builds elastic stiffness for isotropic and orthotropic laws, together with the frame algebra
 * around them. Each law is first set up as a 6-by-6 Voigt matrix D, rotated by a frame Q of unit
 * rows when the material axes differ from the global ones, and then added into the fourth-order
 * tensor C by expandVoigtMatrix. Plane stress is reached by condensing out zz, either on D or on
 * C. The run's dimension from runState() selects branches of the orthotropic law and of the
 * thickness-stress correction, and the node search reads coordinates from the database.
 */
#include "elements/materials/elastic_matrices.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/refinement_edges.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "core/numerics/vector_ops.h"
#include "core/run_state.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

// Frame rows (a, b, n) of a plane point: n the normalised direction, b = n x X (or, when n lies
// along X, a = Y x n and b = n x a), a = b x n.
void planeFrame(const double* direction, double* Q) {
  double n[3] = {direction[0], direction[1], direction[2]};
  normalizeVector(n, 3);
  double a[3], b[3];
  const double x[3] = {1.0, 0.0, 0.0};
  crossProduct(n, x, b);
  // |n x X|^2 below 1e-8 means the direction lies within about 1e-4 rad of X, where b has no
  // reliable length, so the frame is built from Y instead.
  if (dotProduct(b, b, 3) < 1e-8) {
    const double y[3] = {0.0, 1.0, 0.0};
    crossProduct(y, n, a);
    crossProduct(n, a, b);
  } else {
    crossProduct(b, n, a);
  }
  normalizeVector(a, 3);
  normalizeVector(b, 3);
  for (int32_t i = 0; i < 3; ++i) {
    Q[i] = a[i];
    Q[3 + i] = b[i];
    Q[6 + i] = n[i];
  }
}

}  // namespace

// Adds rather than assigns, so C must already hold zeros or the contribution it is meant to
// accumulate. Each of the 81 (i, j, k, l) combinations takes the D entry of its two index pairs.
void expandVoigtMatrix(const double* D, double* C) {
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      for (int32_t k = 0; k < 3; ++k) {
        for (int32_t l = 0; l < 3; ++l) C[tangentIndex(i, j, k, l)] += D[voigtIndex(i, j) * 6 + voigtIndex(k, l)];
      }
    }
  }
}

void isotropicElasticMatrix(double E, double nu, double* C, int32_t* made, const ElasticLawSelector& selector,
                            const double* direction, bool planeFlag, bool localFrameFlag) {
  double D[36] = {};
  // The plane law is Ep [1 nu; nu 1] with shear (1 - nu) Ep / 2, which equals E / (2 (1 + nu)),
  // and row and column zz stay zero. For E = 210000 and nu = 0.3, Ep = 230769 and the shear is
  // 80769.
  if (planeFlag) {
    *made = 1;
    const double Ep = E / (1.0 - nu * nu);
    D[0 * 6 + 0] = D[1 * 6 + 1] = Ep;
    D[0 * 6 + 1] = D[1 * 6 + 0] = nu * Ep;
    D[3 * 6 + 3] = D[4 * 6 + 4] = D[5 * 6 + 5] = (1.0 - nu) * Ep / 2.0;
    // With localFrameFlag the matrix is taken as already in the point's own axes and is not
    // rotated. Otherwise planeFrame turns it from the frame whose third row is direction.
    if (localFrameFlag) {
      expandVoigtMatrix(D, C);
      return;
    }
    double Q[9], R[36] = {};
    planeFrame(direction, Q);
    transformStiffness(D, Q, R, 6);
    expandVoigtMatrix(R, C);
    return;
  }
  // Outside the plane branch only the isotropic law is built; any other selector.law returns with
  // made and C untouched.
  if (selector.law != kElasticIsotropicLaw) return;
  *made = 1;
  // Lame-form 3D matrix: E = 210000 and nu = 0.3 give f = 403846, d = 282692, e = 121154 and G =
  // 80769. Plane-stress condensation turns d into 282692 - 121154^2 / 282692 = 230769, the Ep of
  // the plane branch.
  const double f = E / ((1.0 - 2.0 * nu) * (1.0 + nu));
  const double d = (1.0 - nu) * f;
  const double e = nu * f;
  const double G = E / (2.0 * (1.0 + nu));
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) D[i * 6 + j] = i == j ? d : e;
    D[(3 + i) * 6 + 3 + i] = G;
  }
  if (selector.planeStress == -kKwOn) condensePlaneStress(D);
  expandVoigtMatrix(D, C);
}

void orthotropicElasticMatrix(const double* E, const double* nu, const double* G, const double* axes, double* C,
                              int32_t* made, const ElasticLawSelector& selector, const double* direction,
                              const double* shellAxes, bool planeFlag, bool localFrameFlag, int32_t material) {
  // In a one-dimensional run with plane stress only the xx-xx stiffness E[0] is added, and made is
  // left as it was.
  if (runState().dimension == 1 && selector.planeStress == -kKwOn) {
    C[tangentIndex(0, 0, 0, 0)] += E[0];
    return;
  }
  double D[36] = {}, R[36] = {}, Q[9] = {};
  const double* a1 = axes;
  const double* a2 = axes + 3;
  *made = 1;
  // The plane branch uses nu21 = nu12 E2 / E1, which keeps D symmetric because E1 nu21 / d equals
  // nu12 E2 / d. The frame has direction as its third row and takes its in-plane rows from the
  // first material axis, or from the second when the first lies along direction.
  if (planeFlag) {
    const double nu21 = nu[0] * E[1] / E[0];
    const double d = 1.0 - nu21 * nu[0];
    D[0] = E[0] / d;
    D[7] = E[1] / d;
    D[1] = D[6] = E[0] * nu21 / d;
    D[3 * 6 + 3] = G[0];
    D[4 * 6 + 4] = G[1];
    D[5 * 6 + 5] = G[2];
    double* row0 = Q;
    double* row1 = Q + 3;
    double* row2 = Q + 6;
    for (int32_t i = 0; i < 3; ++i) row2[i] = direction[i];
    normalizeVector(row2, 3);
    crossProduct(row2, a1, row1);
    if (dotProduct(row1, row1, 3) < 1e-8) {
      crossProduct(a2, row2, row0);
      crossProduct(row2, row0, row1);
    }
    // Here row1 becomes its components in the two shell axes and row2 the local normal (0, 0, 1),
    // so the rotation happens in the shell's own frame; row0 is rebuilt from them below.
    if (localFrameFlag) {
      const double r1[3] = {dotProduct(row1, shellAxes, 3), dotProduct(row1, shellAxes + 3, 3), 0.0};
      for (int32_t i = 0; i < 3; ++i) {
        row1[i] = r1[i];
        row2[i] = i == 2 ? 1.0 : 0.0;
      }
    }
    normalizeVector(row1, 3);
    crossProduct(row1, row2, row0);
    normalizeVector(row0, 3);
    transformStiffness(D, Q, R, 6);
  } else {
    // Solid frame: row0 is the first axis, row2 the normal to both axes, and row1 completes the
    // right-handed set, so the second axis only needs to lie off the first.
    for (int32_t i = 0; i < 3; ++i) Q[i] = a1[i];
    normalizeVector(Q, 3);
    crossProduct(Q, a2, Q + 6);
    normalizeVector(Q + 6, 3);
    crossProduct(Q + 6, Q, Q + 3);
    normalizeVector(Q + 3, 3);
    // The normal compliance block is inverted by cofactors over its determinant. A zero or
    // non-finite determinant, for example from a zero modulus, stops the run with code 99 and
    // names the material.
    const double S11 = 1.0 / E[0], S22 = 1.0 / E[1], S33 = 1.0 / E[2];
    const double S12 = -nu[0] / E[1], S13 = -nu[1] / E[2], S23 = -nu[2] / E[2];
    const double det =
        S11 * S22 * S33 - S11 * S23 * S23 - S22 * S13 * S13 - S33 * S12 * S12 + 2.0 * S12 * S13 * S23;
    if (det == 0.0 || !std::isfinite(det)) {
      logIntValue("Error! Orthotropic elastic constants give a singular compliance, material", material);
      fatalExit(99);
    }
    D[0] = std::fabs((S22 * S33 - S23 * S23) / det);
    D[7] = std::fabs((S11 * S33 - S13 * S13) / det);
    D[14] = std::fabs((S11 * S22 - S12 * S12) / det);
    D[1] = D[6] = (S13 * S23 - S33 * S12) / det;
    D[2] = D[12] = (S12 * S23 - S13 * S22) / det;
    D[8] = D[13] = (S12 * S13 - S11 * S23) / det;
    D[3 * 6 + 3] = G[0];
    D[4 * 6 + 4] = G[1];
    D[5 * 6 + 5] = G[2];
    // Under plane stress only the leading four rows and columns (xx, yy, zz, xy) are rotated
    // before zz is condensed out, and the transverse shears of R stay zero.
    if (selector.planeStress == -kKwOn) {
      transformStiffness(D, Q, R, 4);
      condensePlaneStress(R);
    } else {
      transformStiffness(D, Q, R, 6);
    }
  }
  expandVoigtMatrix(R, C);
}

// Returns R = T^T D T in the leading n-by-n block. Normal rows of T are squares of one row of Q,
// and shear rows 3, 5 and 4 come from the row pairs 01, 12 and 20, doubled in the normal columns.
// The sums also run only over the first n indices, and entries of R beyond n keep their values, so
// callers pass R zeroed.
void transformStiffness(const double* D, const double* Q, double* R, int32_t n) {
  double T[36] = {};
  for (int32_t i = 0; i < 3; ++i) {
    const double* q = Q + 3 * i;
    T[i * 6 + 0] = q[0] * q[0];
    T[i * 6 + 1] = q[1] * q[1];
    T[i * 6 + 2] = q[2] * q[2];
    T[i * 6 + 3] = q[0] * q[1];
    T[i * 6 + 4] = q[0] * q[2];
    T[i * 6 + 5] = q[1] * q[2];
  }
  const int32_t pairs[3][3] = {{0, 1, 3}, {1, 2, 5}, {2, 0, 4}};
  for (const auto& pair : pairs) {
    const double* a = Q + 3 * pair[0];
    const double* b = Q + 3 * pair[1];
    double* t = T + 6 * pair[2];
    t[0] = 2.0 * a[0] * b[0];
    t[1] = 2.0 * a[1] * b[1];
    t[2] = 2.0 * a[2] * b[2];
    t[3] = a[0] * b[1] + b[0] * a[1];
    t[4] = a[0] * b[2] + b[0] * a[2];
    t[5] = a[1] * b[2] + b[1] * a[2];
  }
  double M[36] = {};
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < n; ++k) s += D[i * 6 + k] * T[k * 6 + j];
      M[i * 6 + j] = s;
    }
  }
  // Only the upper triangle is summed and then mirrored, so D is taken as symmetric.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i; j < n; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < n; ++k) s += T[k * 6 + i] * M[k * 6 + j];
      R[i * 6 + j] = s;
      R[j * 6 + i] = s;
    }
  }
}

// Builds the material frame the same way as the orthotropic law and returns in out the diagonal
// tensor alpha, given in material axes, turned to global components as Q^T diag(alpha) Q. For
// alpha = (a, a, a) the result is a times the identity, whatever the frame.
void materialFrameFromDirections(const double* alpha, double* out, const double* axes, double* frame,
                                 const double* direction, bool planeFlag) {
  double* row0 = frame;
  double* row1 = frame + 3;
  double* row2 = frame + 6;
  const double* a1 = axes;
  const double* a2 = axes + 3;
  if (planeFlag) {
    for (int32_t i = 0; i < 3; ++i) row2[i] = direction[i];
    normalizeVector(row2, 3);
    crossProduct(row2, a1, row1);
    if (dotProduct(row1, row1, 3) < 1e-8) {
      crossProduct(a2, row2, row0);
      crossProduct(row2, row0, row1);
    } else {
      crossProduct(row1, row2, row0);
    }
    normalizeVector(row0, 3);
  } else {
    for (int32_t i = 0; i < 3; ++i) row0[i] = a1[i];
    normalizeVector(row0, 3);
    crossProduct(row0, a2, row2);
    normalizeVector(row2, 3);
    crossProduct(row2, row0, row1);
  }
  normalizeVector(row1, 3);
  const double P[9] = {alpha[0], 0.0, 0.0, 0.0, alpha[1], 0.0, 0.0, 0.0, alpha[2]};
  turnTensorToGlobal(P, frame, out, 3);
}

// Computes out = Q^T P Q for n-by-n arrays stored with stride n, where n is at most 3 (the size of
// M). Only the upper triangle is computed and copied down, so out comes back symmetric even when P
// is not.
void turnTensorToGlobal(const double* P, const double* Q, double* out, int32_t n) {
  double M[9] = {};
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < n; ++k) s += P[i * n + k] * Q[k * n + j];
      M[i * n + j] = s;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i; j < n; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < n; ++k) s += Q[k * n + i] * M[k * n + j];
      out[i * n + j] = s;
      out[j * n + i] = s;
    }
  }
}

// Static condensation of zz under zero zz stress: D_ij -= D_i2 D_2j / D_22 for i and j in xx, yy,
// xy. The lower triangle of the first four rows is then copied from the upper, and the zz, xz and
// yz rows and columns are zeroed. A zero D_22 leaves the in-plane block unchanged.
void condensePlaneStress(double* D) {
  const double k = D[2 * 6 + 2] != 0.0 ? 1.0 / D[2 * 6 + 2] : 0.0;
  D[0 * 6 + 0] -= D[0 * 6 + 2] * D[2 * 6 + 0] * k;
  D[0 * 6 + 1] -= D[0 * 6 + 2] * D[2 * 6 + 1] * k;
  D[0 * 6 + 3] -= D[0 * 6 + 2] * D[2 * 6 + 3] * k;
  D[1 * 6 + 1] -= D[1 * 6 + 2] * D[2 * 6 + 1] * k;
  D[1 * 6 + 3] -= D[1 * 6 + 2] * D[2 * 6 + 3] * k;
  D[3 * 6 + 3] -= D[2 * 6 + 3] * D[3 * 6 + 2] * k;
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = 0; j < i; ++j) D[i * 6 + j] = D[j * 6 + i];
  }
  for (const int32_t r : {2, 4, 5}) {
    for (int32_t j = 0; j < 6; ++j) {
      D[r * 6 + j] = 0.0;
      D[j * 6 + r] = 0.0;
    }
  }
}

// Applies one correction of the out-of-plane strain that would cancel the out-of-plane stress if
// that stress responds linearly with the slopes in Q, a nine-value matrix stored row by row. The
// same correction goes to all four strain arrays so they stay consistent. The return is 1 when the
// correction is at most 1e-10 and 0 otherwise.
int32_t correctThicknessStress(const double* Q, double* strainIncrement, double* elasticStrainIncrement,
                               double* totalStrain, double* elasticStrain, double* stress) {
  const int32_t d = runState().dimension;
  double* strains[4] = {strainIncrement, elasticStrainIncrement, totalStrain, elasticStrain};
  // In 2D and 3D only zz is corrected, and the zz stress is set to zero directly. For stress[8] =
  // 5 and Q[8] = 1000, c = -0.005 and the return is 0.
  if (d == 2 || d == 3) {
    const double c = Q[8] != 0.0 ? -stress[8] / Q[8] : 0.0;
    for (double* e : strains) e[8] += c;
    stress[8] = 0.0;
    return std::fabs(c) <= 1e-10 ? 1 : 0;
  }
  // In 1D, yy and zz are corrected together by solving [Q4 Q5; Q7 Q8] [cy; cz] = -[sigma_yy;
  // sigma_zz] with Cramer's rule, and the stresses are left as they are. A singular matrix returns
  // 1 with nothing changed.
  if (d == 1) {
    const double a = Q[4], b = Q[5], c = Q[7], e = Q[8];
    const double det = a * e - b * c;
    if (det == 0.0 || !std::isfinite(det)) return 1;
    const double cy = (-stress[4] * e + stress[8] * b) / det;
    const double cz = (-stress[8] * a + stress[4] * c) / det;
    for (double* s : strains) {
      s[4] += cy;
      s[8] += cz;
    }
    return std::sqrt(cy * cy + cz * cz) <= 1e-10 ? 1 : 0;
  }
  return 1;
}

// Always builds the full 3D isotropic law whatever selector.law is, condensed when
// selector.planeStress asks for it. The z direction is not read because the plane branch is off.
void isotropicElasticTensor(double E, double nu, double* C, int32_t* made, const ElasticLawSelector& selector) {
  const double n[3] = {0.0, 0.0, 1.0};
  isotropicElasticMatrix(E, nu, C, made, {kElasticIsotropicLaw, selector.planeStress}, n, false, false);
}

// Applies the same condensation as condensePlaneStress to the fourth-order tensor. xy and yx are
// separate pairs because C holds both.
void condensePlaneStressTensor(double* C) {
  const double czz = C[tangentIndex(2, 2, 2, 2)];
  const double k = czz != 0.0 ? 1.0 / czz : 0.0;
  // In-plane pairs (xx, yy, xy, yx) lose their coupling through zz.
  const int32_t pairs[4][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
  double coupled[4][4];
  for (int32_t a = 0; a < 4; ++a) {
    for (int32_t b = 0; b < 4; ++b) {
      const int32_t i = pairs[a][0], j = pairs[a][1], k2 = pairs[b][0], l = pairs[b][1];
      coupled[a][b] = C[tangentIndex(i, j, k2, l)] - C[tangentIndex(i, j, 2, 2)] * C[tangentIndex(2, 2, k2, l)] * k;
    }
  }
  for (int32_t a = 0; a < 4; ++a) {
    for (int32_t b = 0; b < 4; ++b) {
      const int32_t i = pairs[a][0], j = pairs[a][1], k2 = pairs[b][0], l = pairs[b][1];
      // Writing from the upper triangle of coupled keeps C symmetric in its pair indices.
      C[tangentIndex(i, j, k2, l)] = a <= b ? coupled[a][b] : coupled[b][a];
    }
  }
  // Every entry with any index 2 is cleared, which removes the zz coupling and the xz and yz shear
  // couplings alike.
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      for (int32_t k2 = 0; k2 < 3; ++k2) {
        for (int32_t l = 0; l < 3; ++l) {
          if (i == 2 || j == 2 || k2 == 2 || l == 2) C[tangentIndex(i, j, k2, l)] = 0.0;
        }
      }
    }
  }
}

// Computes sigma = F S F^T / det F, the push-forward of a second Piola-Kirchhoff stress, and
// writes it back in place; a zero det F skips the division. With F = 2I, det F = 8 and each
// component becomes 4 S / 8 = S / 2.
void pushForwardStress(const double* F, double* xx, double* yy, double* zz, double* xy, double* xz, double* yz) {
  const double S[9] = {*xx, *xy, *xz, *xy, *yy, *yz, *xz, *yz, *zz};
  const double det = determinant(F, 3);
  const double f = det != 0.0 ? 1.0 / det : 1.0;
  double FS[9] = {}, out[9] = {};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      for (int32_t k = 0; k < 3; ++k) FS[i * 3 + j] += F[i * 3 + k] * S[k * 3 + j];
    }
  }
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      for (int32_t k = 0; k < 3; ++k) out[i * 3 + j] += FS[i * 3 + k] * F[j * 3 + k];
    }
  }
  *xx = out[0] * f;
  *yy = out[4] * f;
  *zz = out[8] * f;
  *xy = out[1] * f;
  *xz = out[2] * f;
  *yz = out[5] * f;
}

namespace {

// The coordinates of a node (database 1, version 2; zeros beyond its record) and their norm.
double nodeNorm(int32_t node, int32_t d, double* x) {
  // Coordinates beyond the record's length, or of a node that has no record, count as zero.
  int32_t length = 0;
  const double* record = mdbRealRecordWithLength(kDbNode, node, &length, 2);
  double sum = 0.0;
  for (int32_t i = 0; i < d; ++i) {
    x[i] = record != nullptr && i < length ? record[i] : 0.0;
    sum += x[i] * x[i];
  }
  return std::sqrt(sum);
}

}  // namespace

// Looks among list[0..last] for a node within tolerance of point and returns its number, or -1 if
// none matches. The list must be ordered by ascending coordinate norm and is resized to last + 1
// entries first. A negative last only resets the list to the single entry 0.
int32_t findNodeByCoordinates(std::vector<int32_t>& list, int32_t last, const double* point, KeywordCode mode) {
  constexpr double kTolerance = 1e-9;
  if (last < 0) {
    if (list.empty()) list.resize(1);
    list[0] = 0;
    return -1;
  }
  const int32_t d = std::clamp(runState().dimension, 1, 3);
  double r = 0.0;
  for (int32_t i = 0; i < d; ++i) r += point[i] * point[i];
  r = std::sqrt(r);
  list.resize(static_cast<std::size_t>(last) + 1);
  double x[3];
  // normAt also fills x with the coordinates of the node it read, and the scan below relies on
  // that.
  const auto normAt = [&](int32_t position) { return nodeNorm(list[static_cast<std::size_t>(position)], d, x); };
  // Bisection for the first entry whose norm reaches r - tolerance.
  int32_t low = 0, high = last + 1;
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (normAt(middle) < r - kTolerance) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // The loop condition reads node k last, so x holds that node's coordinates for the distance
  // check. distance is squared, so a match needs the points within about 3.2e-5 of each other,
  // while the norm window of plus or minus 1e-9 bounds which entries are checked.
  for (int32_t k = low; k <= last && normAt(k) <= r + kTolerance; ++k) {
    double distance = 0.0;
    for (int32_t i = 0; i < d; ++i) distance += (x[i] - point[i]) * (x[i] - point[i]);
    if (distance < kTolerance) return list[static_cast<std::size_t>(k)];
  }
  // The entry last + 1 goes in at low, the first position whose norm reaches r - tolerance, which
  // keeps the list ordered when that number is the node at point.
  if (mode == kAddCoincidentNode) list.insert(list.begin() + low, last + 1);
  return -1;
}

void mlsEndOfStepHook() {}

void eigenStepHook() {}

}  // namespace vorbix
