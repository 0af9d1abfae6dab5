#include "elements/shell/assumed_strains.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis_data/element_helpers.h"
#include "analysis_data/element_types.h"
#include "core/numerics/vector_ops.h"
#include "elements/common/strain_rows.h"
#include "elements/kinematics/shape_functions.h"

namespace vorbix {

namespace {

// The components of the shell's strain that take assumed values, as index pairs of the
// natural directions (xi 0, eta 1, zeta 2): membrane xi xi, eta eta, xi eta, transverse shear
// xi zeta, eta zeta. The zeta zeta component stays the point's own.
constexpr int32_t kAssumedComponents = 5;
constexpr int32_t kAssumedPair[kAssumedComponents][2] = {{0, 0}, {1, 1}, {0, 1}, {0, 2}, {1, 2}};
constexpr int32_t kMaxAssumedNodes = 9;
constexpr int32_t kMaxTyingPoints = 16;  // shell9 16, shell6 7, shell3 3

// Cofactor inverse of a 3 by 3 matrix; false when it is singular.
bool invert3(const double* m, double* inverse) {
  const double c0 = m[4] * m[8] - m[5] * m[7];
  const double c1 = m[5] * m[6] - m[3] * m[8];
  const double c2 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  if (!(std::fabs(det) > 0.0)) return false;
  const double f = 1.0 / det;
  inverse[0] = c0 * f;
  inverse[1] = (m[2] * m[7] - m[1] * m[8]) * f;
  inverse[2] = (m[1] * m[5] - m[2] * m[4]) * f;
  inverse[3] = c1 * f;
  inverse[4] = (m[0] * m[8] - m[2] * m[6]) * f;
  inverse[5] = (m[2] * m[3] - m[0] * m[5]) * f;
  inverse[6] = c2 * f;
  inverse[7] = (m[1] * m[6] - m[0] * m[7]) * f;
  inverse[8] = (m[0] * m[4] - m[1] * m[3]) * f;
  return true;
}

// The Jacobian (row a = d x / d xi_a) of a point of the shell x = sum N_k (x_k + zeta h/2 d_k).
void shellJacobian(int32_t n, const double* x, const double* d, double half, const double* N, const double* dN,
                   double zeta, double* J) {
  std::fill_n(J, 9, 0.0);
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t i = 0; i < 3; ++i) {
      const double fibre = zeta * half * d[3 * k + i];
      J[i] += dN[k] * (x[3 * k + i] + fibre);
      J[3 + i] += dN[n + k] * (x[3 * k + i] + fibre);
      J[6 + i] += N[k] * half * d[3 * k + i];
    }
  }
}

// The assumed components of the strain at a point, in the basis of the element's centre
// (components e^_ab = g_a . eps . g_b with g_a the rows of Jc), as rows over the nodal
// quantities: rows[(c n + k) 6 + m] is d e^_c / d q_k,m with q_k = (u_k, delta_k), u_k the
// node's displacement and delta_k the displacement of its director end, h/2 (d_k - d_k ref), so
// that the displacement of the point is sum N_k (u_k + zeta delta_k).
//
// With the nodal quantities q (6 per node, or null) the components are Green-Lagrange strains of
// the configuration moved by q: with h_b = sum_k (D_b N_k u_k + D_b(zeta N_k) delta_k) the change
// of the centre's g_b, e^_ab = (g_a . h_b + g_b . h_a + h_a . h_b)/2 (values, 5 components, when
// given) and the rows their derivatives, (g_a + h_a) and (g_b + h_b) in place of g_a and g_b.
void centreBasisRows(ElementTypeCode type, int32_t n, const double* x, const double* d, double half, double xi,
                     double eta, double zeta, const double* Jc, double* rows, const double* q = nullptr,
                     double* values = nullptr) {
  const double natural[3] = {xi, eta, 0.0};
  double N[kMaxAssumedNodes], dN[3 * kMaxAssumedNodes];
  elementShapeFunctions(type, true, 3, natural, n, N, dN);
  double J[9], inverse[9];
  shellJacobian(n, x, d, half, N, dN, zeta, J);
  if (!invert3(J, inverse)) {
    std::fill_n(rows, kAssumedComponents * n * 6, 0.0);
    if (values != nullptr) std::fill_n(values, kAssumedComponents, 0.0);
    return;
  }
  // M[c][b] = sum_j (J^-1)[j][c] Jc[b][j]: the derivative along the centre's g_b of the
  // natural coordinate c.
  double M[9];
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t b = 0; b < 3; ++b) {
      M[3 * c + b] = inverse[c] * Jc[3 * b] + inverse[3 + c] * Jc[3 * b + 1] + inverse[6 + c] * Jc[3 * b + 2];
    }
  }
  // Derivatives along g_b of N_k (the displacement's weight) and of zeta N_k (the director's).
  double along[kMaxAssumedNodes][3], fibre[kMaxAssumedNodes][3];
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t b = 0; b < 3; ++b) {
      along[k][b] = dN[k] * M[b] + dN[n + k] * M[3 + b];
      fibre[k][b] = zeta * along[k][b] + N[k] * M[6 + b];
    }
  }
  // The moved basis g_b + h_b (g_b alone without q).
  double moved[9];
  std::copy(Jc, Jc + 9, moved);
  double h[9] = {};
  if (q != nullptr) {
    for (int32_t k = 0; k < n; ++k) {
      for (int32_t b = 0; b < 3; ++b) {
        for (int32_t i = 0; i < 3; ++i) h[3 * b + i] += along[k][b] * q[6 * k + i] + fibre[k][b] * q[6 * k + 3 + i];
      }
    }
    for (int32_t e = 0; e < 9; ++e) moved[e] += h[e];
  }
  if (values != nullptr) {
    for (int32_t c = 0; c < kAssumedComponents; ++c) {
      const int32_t a = kAssumedPair[c][0], b = kAssumedPair[c][1];
      double v = 0.0;
      for (int32_t i = 0; i < 3; ++i) {
        v += 0.5 * (Jc[3 * a + i] * h[3 * b + i] + Jc[3 * b + i] * h[3 * a + i] + h[3 * a + i] * h[3 * b + i]);
      }
      values[c] = v;
    }
  }
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t c = 0; c < kAssumedComponents; ++c) {
      const int32_t a = kAssumedPair[c][0], b = kAssumedPair[c][1];
      double* row = rows + (static_cast<std::size_t>(c) * n + k) * 6;
      for (int32_t i = 0; i < 3; ++i) {
        row[i] = 0.5 * (moved[3 * a + i] * along[k][b] + moved[3 * b + i] * along[k][a]);
        row[3 + i] = 0.5 * (moved[3 * a + i] * fibre[k][b] + moved[3 * b + i] * fibre[k][a]);
      }
    }
  }
}

// The second derivatives of the assumed components e^_ab at a point by the nodal quantities (u_k,
// delta_k): e^_ab holds h_a . h_b / 2, so d2 e^_ab / d q_k,t,i d q_l,s,j = delta_ij (f_a(k,t)
// f_b(l,s) + f_b(k,t) f_a(l,s)) / 2, with f_b(k, 0) the derivative along g_b of N_k and f_b(k, 1)
// that of zeta N_k. hessian[(c (2 n) + 2 k + t) (2 n) + 2 l + s] for the 5 components; all 0
// where the point's map is singular.
void centreBasisHessian(ElementTypeCode type, int32_t n, const double* x, const double* d, double half, double xi,
                        double eta, double zeta, const double* Jc, double* hessian) {
  const int32_t m = 2 * n;
  std::fill_n(hessian, kAssumedComponents * m * m, 0.0);
  const double natural[3] = {xi, eta, 0.0};
  double N[kMaxAssumedNodes], dN[3 * kMaxAssumedNodes];
  elementShapeFunctions(type, true, 3, natural, n, N, dN);
  double J[9], inverse[9];
  shellJacobian(n, x, d, half, N, dN, zeta, J);
  if (!invert3(J, inverse)) return;
  double M[9];
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t b = 0; b < 3; ++b) {
      M[3 * c + b] = inverse[c] * Jc[3 * b] + inverse[3 + c] * Jc[3 * b + 1] + inverse[6 + c] * Jc[3 * b + 2];
    }
  }
  double f[2 * kMaxAssumedNodes][3];
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t b = 0; b < 3; ++b) {
      const double along = dN[k] * M[b] + dN[n + k] * M[3 + b];
      f[2 * k][b] = along;
      f[2 * k + 1][b] = zeta * along + N[k] * M[6 + b];
    }
  }
  for (int32_t c = 0; c < kAssumedComponents; ++c) {
    const int32_t a = kAssumedPair[c][0], b = kAssumedPair[c][1];
    double* H = hessian + static_cast<std::size_t>(c) * m * m;
    for (int32_t i = 0; i < m; ++i) {
      for (int32_t j = 0; j < m; ++j) H[i * m + j] = 0.5 * (f[i][a] * f[j][b] + f[i][b] * f[j][a]);
    }
  }
}

// The tying points of a type, the values taken there (each a combination of the assumed
// components at its point) and, for every component the type replaces, its interpolation from
// those values.
//
// shell9: e^_xi xi and e^_xi zeta from the 2 x 3 points (+-a / -b, 0, b), e^_eta eta and
// e^_eta zeta from the 3 x 2 points, e^_xi eta from the 2 x 2 points (+-a, +-a), a = 1/sqrt 3,
// b = sqrt(3/5): linear through the two points and quadratic through the three in each direction.
//
// shell6: the membrane strain is a linear field and the transverse shear a linear field plus
// the rotational quadratic part (eta q, -xi q), q linear; both are fixed by their tangential
// components along the three edges at the edges' two Gauss points and by their values at the
// centre.
//
// shell3: the membrane strain of the linear triangle is constant and stays its own; the
// transverse shear is a constant field plus the rotational part (eta q, -xi q), q constant, fixed
// by its tangential components at the midpoints of the three edges (its constant part alone, as
// the element's own shear of linear deflections and rotations, locks a thin plate).
constexpr int32_t kMaxTyingValues = 28;
constexpr int32_t kSixNodeCoefficients = 17;
constexpr int32_t kThreeNodeCoefficients = 3;

struct TyingScheme {
  int32_t pointCount = 0;
  double points[kMaxTyingPoints][2] = {};
  int32_t valueCount = 0;
  int32_t valuePoint[kMaxTyingValues] = {};
  double valueCombination[kMaxTyingValues][kAssumedComponents] = {};
  bool replaced[kAssumedComponents] = {};
  // Quadrilaterals: the values of component c are a tensor grid of `across` by `along` tying
  // values from firstValue on (first direction fastest).
  int32_t firstValue[kAssumedComponents] = {};
  int32_t across[kAssumedComponents] = {};
  int32_t along[kAssumedComponents] = {};
  // Triangles: the coefficients of the fields (basis: sixNodeBasis or threeNodeBasis, of
  // coefficientCount coefficients) from the values.
  bool polynomialField = false;
  void (*basis)(int32_t c, double xi, double eta, double* weights) = nullptr;
  int32_t coefficientCount = 0;
  double coefficients[kSixNodeCoefficients][kSixNodeCoefficients] = {};

  int32_t addPoint(double xi, double eta) {
    points[pointCount][0] = xi;
    points[pointCount][1] = eta;
    return pointCount++;
  }
  void addValue(int32_t point, int32_t component, double factor = 1.0) {
    valuePoint[valueCount] = point;
    valueCombination[valueCount][component] = factor;
    ++valueCount;
  }
};

// Lagrange weights at t of the nodes positions[0 .. m-1].
void lagrangeWeights(const double* positions, int32_t m, double t, double* weights) {
  for (int32_t i = 0; i < m; ++i) {
    double w = 1.0;
    for (int32_t j = 0; j < m; ++j) {
      if (j != i) w *= (t - positions[j]) / (positions[i] - positions[j]);
    }
    weights[i] = w;
  }
}

TyingScheme nineNodeScheme() {
  TyingScheme s;
  const double a = 1.0 / std::sqrt(3.0), b = std::sqrt(0.6);
  const double two[2] = {-a, a}, three[3] = {-b, 0.0, b};
  // The grid of component c: `across` positions in xi times `along` in eta.
  const auto grid = [&](int32_t c, const double* u, int32_t across, const double* v, int32_t along) {
    s.replaced[c] = true;
    s.firstValue[c] = s.valueCount;
    s.across[c] = across;
    s.along[c] = along;
    for (int32_t j = 0; j < along; ++j) {
      for (int32_t i = 0; i < across; ++i) {
        int32_t point = -1;
        for (int32_t q = 0; q < s.pointCount; ++q) {
          if (s.points[q][0] == u[i] && s.points[q][1] == v[j]) point = q;
        }
        if (point < 0) point = s.addPoint(u[i], v[j]);
        s.addValue(point, c);
      }
    }
  };
  grid(0, two, 2, three, 3);
  grid(1, three, 3, two, 2);
  grid(2, two, 2, two, 2);
  grid(3, two, 2, three, 3);
  grid(4, three, 3, two, 2);
  return s;
}

// The coefficients of a polynomial field from its values: coefficients = M^-1, M (values by
// coefficients, coefficientCount square) regular (Gauss-Jordan with partial pivoting).
void invertFieldValues(TyingScheme& s, const double (*M)[kSixNodeCoefficients]) {
  const int32_t m = s.coefficientCount;
  double A[kSixNodeCoefficients][2 * kSixNodeCoefficients] = {};
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < m; ++j) A[i][j] = M[i][j];
    A[i][m + i] = 1.0;
  }
  for (int32_t col = 0; col < m; ++col) {
    int32_t pivot = col;
    for (int32_t r = col + 1; r < m; ++r) {
      if (std::fabs(A[r][col]) > std::fabs(A[pivot][col])) pivot = r;
    }
    for (int32_t j = 0; j < 2 * m; ++j) std::swap(A[col][j], A[pivot][j]);
    const double f = 1.0 / A[col][col];
    for (int32_t j = 0; j < 2 * m; ++j) A[col][j] *= f;
    for (int32_t r = 0; r < m; ++r) {
      if (r == col || A[r][col] == 0.0) continue;
      const double factor = A[r][col];
      for (int32_t j = 0; j < 2 * m; ++j) A[r][j] -= factor * A[col][j];
    }
  }
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < m; ++j) s.coefficients[i][j] = A[i][m + j];
}

// The shell6 fields, 17 coefficients: e^_xi xi, e^_eta eta, e^_xi eta each a + b xi + c eta
// (0 .. 8); e^_xi zeta = a0 + a1 xi + a2 eta + eta q, e^_eta zeta = b0 + b1 xi + b2 eta - xi q
// with q = c0 xi + c1 eta (9 .. 16). basis receives the weights of the coefficients in
// component c at (xi, eta).
void sixNodeBasis(int32_t c, double xi, double eta, double* basis) {
  std::fill_n(basis, kSixNodeCoefficients, 0.0);
  if (c < 3) {
    basis[3 * c] = 1.0, basis[3 * c + 1] = xi, basis[3 * c + 2] = eta;
  } else if (c == 3) {
    basis[9] = 1.0, basis[10] = xi, basis[11] = eta, basis[15] = eta * xi, basis[16] = eta * eta;
  } else {
    basis[12] = 1.0, basis[13] = xi, basis[14] = eta, basis[15] = -xi * xi, basis[16] = -xi * eta;
  }
}

TyingScheme sixNodeScheme() {
  TyingScheme s;
  s.polynomialField = true;
  s.basis = sixNodeBasis;
  s.coefficientCount = kSixNodeCoefficients;
  for (bool& r : s.replaced) r = true;
  const double g[2] = {0.5 - 0.5 / std::sqrt(3.0), 0.5 + 0.5 / std::sqrt(3.0)};
  // Rows: the values in terms of the coefficients.
  double M[kSixNodeCoefficients][kSixNodeCoefficients] = {};
  const auto value = [&](int32_t point, const double (&combination)[kAssumedComponents]) {
    const int32_t j = s.valueCount++;
    s.valuePoint[j] = point;
    std::copy(combination, combination + kAssumedComponents, s.valueCombination[j]);
    for (int32_t c = 0; c < kAssumedComponents; ++c) {
      if (combination[c] == 0.0) continue;
      double basis[kSixNodeCoefficients];
      sixNodeBasis(c, s.points[point][0], s.points[point][1], basis);
      for (int32_t u = 0; u < kSixNodeCoefficients; ++u) M[j][u] += combination[c] * basis[u];
    }
  };
  // Along each edge at its two Gauss points the tangential components, t.e^.t of the membrane
  // strain and t.e^_(.)zeta of the transverse shear: the edge eta = 0 (t along xi), xi = 0 (t
  // along eta) and xi + eta = 1 (t = (-1, 1)).
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t first = s.addPoint(g[i], 0.0);
    value(first, {1.0, 0.0, 0.0, 0.0, 0.0});
    value(first, {0.0, 0.0, 0.0, 1.0, 0.0});
    const int32_t second = s.addPoint(0.0, g[i]);
    value(second, {0.0, 1.0, 0.0, 0.0, 0.0});
    value(second, {0.0, 0.0, 0.0, 0.0, 1.0});
    const int32_t third = s.addPoint(1.0 - g[i], g[i]);
    value(third, {1.0, 1.0, -2.0, 0.0, 0.0});
    value(third, {0.0, 0.0, 0.0, -1.0, 1.0});
  }
  // At the centre every component.
  const int32_t centre = s.addPoint(1.0 / 3.0, 1.0 / 3.0);
  for (int32_t c = 0; c < kAssumedComponents; ++c) {
    double combination[kAssumedComponents] = {};
    combination[c] = 1.0;
    value(centre, {combination[0], combination[1], combination[2], combination[3], combination[4]});
  }
  invertFieldValues(s, M);
  return s;
}

// The shell3 fields, 3 coefficients: e^_xi zeta = a + eta q, e^_eta zeta = b - xi q.
void threeNodeBasis(int32_t c, double xi, double eta, double* basis) {
  std::fill_n(basis, kSixNodeCoefficients, 0.0);
  if (c == 3) {
    basis[0] = 1.0, basis[2] = eta;
  } else if (c == 4) {
    basis[1] = 1.0, basis[2] = -xi;
  }
}

TyingScheme threeNodeScheme() {
  TyingScheme s;
  s.polynomialField = true;
  s.basis = threeNodeBasis;
  s.coefficientCount = kThreeNodeCoefficients;
  s.replaced[3] = s.replaced[4] = true;
  double M[kSixNodeCoefficients][kSixNodeCoefficients] = {};
  // A value: xi zeta and eta zeta components at a point, with the factors f.
  const auto value = [&](int32_t point, double fXi, double fEta) {
    const int32_t j = s.valueCount++;
    s.valuePoint[j] = point;
    s.valueCombination[j][3] = fXi;
    s.valueCombination[j][4] = fEta;
    double xiBasis[kSixNodeCoefficients], etaBasis[kSixNodeCoefficients];
    threeNodeBasis(3, s.points[point][0], s.points[point][1], xiBasis);
    threeNodeBasis(4, s.points[point][0], s.points[point][1], etaBasis);
    for (int32_t u = 0; u < kThreeNodeCoefficients; ++u) M[j][u] = fXi * xiBasis[u] + fEta * etaBasis[u];
  };
  // The tangential shear at the midpoints of the edges eta = 0 (t along xi), xi = 0 (t along
  // eta) and xi + eta = 1 (t = (-1, 1)).
  value(s.addPoint(0.5, 0.0), 1.0, 0.0);
  value(s.addPoint(0.0, 0.5), 0.0, 1.0);
  value(s.addPoint(0.5, 0.5), -1.0, 1.0);
  invertFieldValues(s, M);
  return s;
}

const TyingScheme* tyingScheme(ElementTypeCode type) {
  static const TyingScheme nine = nineNodeScheme();
  static const TyingScheme six = sixNodeScheme();
  static const TyingScheme three = threeNodeScheme();
  if (type == kElementShell3) return &three;
  return type == kElementShell9 ? &nine : type == kElementShell6 ? &six : nullptr;
}

// Weights of the tying values for component c at (xi, eta).
void tyingWeights(const TyingScheme& s, int32_t c, double xi, double eta, double* weights) {
  std::fill_n(weights, s.valueCount, 0.0);
  if (s.polynomialField) {
    double basis[kSixNodeCoefficients];
    s.basis(c, xi, eta, basis);
    for (int32_t j = 0; j < s.valueCount; ++j) {
      for (int32_t u = 0; u < s.coefficientCount; ++u) weights[j] += basis[u] * s.coefficients[u][j];
    }
    return;
  }
  const int32_t across = s.across[c], along = s.along[c];
  double u[3], v[3], first[3], second[3];
  for (int32_t i = 0; i < across; ++i) u[i] = s.points[s.valuePoint[s.firstValue[c] + i]][0];
  for (int32_t j = 0; j < along; ++j) v[j] = s.points[s.valuePoint[s.firstValue[c] + j * across]][1];
  lagrangeWeights(u, across, xi, first);
  lagrangeWeights(v, along, eta, second);
  for (int32_t j = 0; j < along; ++j)
    for (int32_t i = 0; i < across; ++i) weights[s.firstValue[c] + j * across + i] = first[i] * second[j];
}

// What the assumed strains of one element share: its geometry (nodes x, directors d, half
// thickness), its tying scheme, the nodal quantities q of a moved configuration (or null), the
// basis Jc of its centre and its inverse, and the scratch of the tying values of the current
// thickness coordinate (arrays of shellAssumedStrains, each an object of its own, so that the
// loops over them need no overlap checks): per tying point the rows of the 5 components
// (rowBlock each), per tying value its rows (rowSize each), the point's own rows, with q their
// strains, and with the second derivatives (hessianSize each) those of the tying points, values
// and the point's own.
struct AssumedStrainElement {
  ElementTypeCode type = 0;
  int32_t n = 0;
  const double* x = nullptr;
  const double* d = nullptr;
  double half = 0.0;
  const TyingScheme* scheme = nullptr;
  const double* q = nullptr;
  bool secondDerivatives = false;
  const double* Jc = nullptr;
  const double* JcInverse = nullptr;
  std::size_t rowBlock = 0;
  std::size_t rowSize = 0;
  std::size_t hessianSize = 0;
  double* tying = nullptr;
  double* values = nullptr;
  double* own = nullptr;
  double* tyingStrain = nullptr;
  double* valueStrain = nullptr;
  double* ownStrain = nullptr;
  double* tyingHessian = nullptr;
  double* valueHessian = nullptr;
  double* ownHessian = nullptr;
};

// Jc = [g_xi g_eta g_zeta] at the element's centre and its inverse (rows: natural directions);
// false when it is singular.
bool centreBasis(ElementTypeCode type, int32_t n, const double* x, const double* d, double half, double* Jc,
                 double* JcInverse) {
  const double third = 1.0 / 3.0;
  const bool triangle = type == kElementShell6 || type == kElementShell3;
  double centre[3] = {triangle ? third : 0.0, triangle ? third : 0.0, 0.0};
  double N[kMaxAssumedNodes], dN[3 * kMaxAssumedNodes];
  elementShapeFunctions(type, true, 3, centre, n, N, dN);
  shellJacobian(n, x, d, half, N, dN, 0.0, Jc);
  return invert3(Jc, JcInverse);
}

// v_j = sum_c f_jc e^_c(tying point of j): the tying values of thickness coordinate layer (their
// rows, with q their strains, with the second derivatives theirs).
__attribute__((always_inline)) inline void tyingValues(const AssumedStrainElement& e, double layer) {
  const TyingScheme* scheme = e.scheme;
  const std::size_t hessianSize = e.hessianSize;
  if (e.secondDerivatives) {
    for (int32_t t = 0; t < scheme->pointCount; ++t) {
      centreBasisHessian(e.type, e.n, e.x, e.d, e.half, scheme->points[t][0], scheme->points[t][1], layer, e.Jc,
                         e.tyingHessian + static_cast<std::size_t>(t) * kAssumedComponents * hessianSize);
    }
    for (int32_t j = 0; j < scheme->valueCount; ++j) {
      double* value = e.valueHessian + static_cast<std::size_t>(j) * hessianSize;
      std::fill_n(value, hessianSize, 0.0);
      for (int32_t c = 0; c < kAssumedComponents; ++c) {
        const double f = scheme->valueCombination[j][c];
        if (f == 0.0) continue;
        const double* row =
            e.tyingHessian + (static_cast<std::size_t>(scheme->valuePoint[j]) * kAssumedComponents + c) * hessianSize;
        for (std::size_t k = 0; k < hessianSize; ++k) value[k] += f * row[k];
      }
    }
  }
  for (int32_t t = 0; t < scheme->pointCount; ++t) {
    centreBasisRows(e.type, e.n, e.x, e.d, e.half, scheme->points[t][0], scheme->points[t][1], layer, e.Jc,
                    e.tying + t * e.rowBlock, e.q, e.q != nullptr ? e.tyingStrain + t * kAssumedComponents : nullptr);
  }
  for (int32_t j = 0; j < scheme->valueCount; ++j) {
    double* value = e.values + j * e.rowSize;
    std::fill_n(value, e.rowSize, 0.0);
    e.valueStrain[j] = 0.0;
    for (int32_t c = 0; c < kAssumedComponents; ++c) {
      const double f = scheme->valueCombination[j][c];
      if (f == 0.0) continue;
      const double* row = e.tying + scheme->valuePoint[j] * e.rowBlock + c * e.rowSize;
      for (std::size_t m = 0; m < e.rowSize; ++m) value[m] += f * row[m];
      if (e.q != nullptr) e.valueStrain[j] += f * e.tyingStrain[scheme->valuePoint[j] * kAssumedComponents + c];
    }
  }
}

// Delta e^_c = sum_j w_j(xi, eta) v_j - e^_c(point): the change of each replaced component at the
// point at, interpolated minus the point's own, in place of the point's own rows (and second
// derivatives); with q the change of its strain into strainChange.
__attribute__((always_inline)) inline void ownChange(const AssumedStrainElement& e, const double* at,
                                                    double* strainChange) {
  const TyingScheme* scheme = e.scheme;
  const std::size_t rowSize = e.rowSize, hessianSize = e.hessianSize;
  for (int32_t c = 0; c < kAssumedComponents; ++c) {
    double* rowChange = e.own + c * rowSize;
    double* hessianChange = e.secondDerivatives ? e.ownHessian + c * hessianSize : nullptr;
    if (!scheme->replaced[c]) {
      std::fill_n(rowChange, rowSize, 0.0);
      if (hessianChange != nullptr) std::fill_n(hessianChange, hessianSize, 0.0);
      continue;
    }
    double weights[kMaxTyingValues];
    tyingWeights(*scheme, c, at[0], at[1], weights);
    if (hessianChange != nullptr) {
      for (std::size_t k = 0; k < hessianSize; ++k) hessianChange[k] = -hessianChange[k];
      for (int32_t j = 0; j < scheme->valueCount; ++j) {
        if (weights[j] == 0.0) continue;
        const double* value = e.valueHessian + static_cast<std::size_t>(j) * hessianSize;
        for (std::size_t k = 0; k < hessianSize; ++k) hessianChange[k] += weights[j] * value[k];
      }
    }
    for (std::size_t m = 0; m < rowSize; ++m) rowChange[m] = -rowChange[m];
    if (e.q != nullptr) strainChange[c] = -e.ownStrain[c];
    for (int32_t j = 0; j < scheme->valueCount; ++j) {
      if (weights[j] == 0.0) continue;
      const double* value = e.values + j * rowSize;
      for (std::size_t m = 0; m < rowSize; ++m) rowChange[m] += weights[j] * value[m];
      if (e.q != nullptr) strainChange[c] += weights[j] * e.valueStrain[j];
    }
  }
}

// eps_ij = sum_ab (Jc^-1)[i][a] e^_ab (Jc^-1)[j][b]: point p's changes back to Cartesian
// components, added to its rows out, its second derivatives and its strain change (9 values).
__attribute__((always_inline)) inline void addCartesianChange(const AssumedStrainElement& e, int32_t p,
                                                             const double* strainChange, double* out, double* hessian,
                                                             double* change) {
  const std::size_t rowSize = e.rowSize, hessianSize = e.hessianSize;
  for (int32_t row = 0; row < 6; ++row) {
    const int32_t i = kStrainRowFirst[row], j = kStrainRowSecond[row];
    for (int32_t c = 0; c < kAssumedComponents; ++c) {
      if (!e.scheme->replaced[c]) continue;
      const int32_t a = kAssumedPair[c][0], b = kAssumedPair[c][1];
      double f = e.JcInverse[3 * i + a] * e.JcInverse[3 * j + b];
      if (a != b) f += e.JcInverse[3 * i + b] * e.JcInverse[3 * j + a];
      if (f == 0.0) continue;
      const double* rowChange = e.own + c * rowSize;
      double* target = out + static_cast<std::size_t>(row) * rowSize;
      for (std::size_t m = 0; m < rowSize; ++m) target[m] += f * rowChange[m];
      if (hessian != nullptr) {
        const double* from = e.ownHessian + c * hessianSize;
        double* to = hessian + (static_cast<std::size_t>(p) * 6 + row) * hessianSize;
        for (std::size_t k = 0; k < hessianSize; ++k) to[k] += f * from[k];
      }
      if (change != nullptr) {
        change[9 * p + 3 * i + j] += f * strainChange[c];
        if (i != j) change[9 * p + 3 * j + i] += f * strainChange[c];
      }
    }
  }
}

}  // namespace

bool shellHasAssumedStrains(ElementTypeCode type, int32_t nodeCount, int32_t pointsAcross, int32_t pointsAlong) {
  if (type == kElementShell9) return nodeCount == 9 && pointsAcross == 3 && pointsAlong == 3;
  return type == kElementShell6 && nodeCount == 6;
}

void shellAssumedStrains(ElementTypeCode type, int32_t n, const double* x, const double* d, double thickness,
                         int32_t points, const double* natural, double* correction, const double* q,
                         double* change, double* hessian) {
  const std::size_t block = static_cast<std::size_t>(6) * n * 6;
  const int32_t m2 = 2 * n;
  const std::size_t hessianSize = static_cast<std::size_t>(m2) * m2;
  std::fill_n(correction, block * points, 0.0);
  if (change != nullptr) std::fill_n(change, 9 * points, 0.0);
  if (hessian != nullptr) std::fill_n(hessian, 6 * hessianSize * points, 0.0);
  const TyingScheme* scheme = tyingScheme(type);
  if (scheme == nullptr || n > kMaxAssumedNodes) return;
  AssumedStrainElement e;
  e.type = type;
  e.n = n;
  e.x = x;
  e.d = d;
  e.half = 0.5 * thickness;
  e.scheme = scheme;
  e.q = q;
  e.secondDerivatives = hessian != nullptr;
  double Jc[9], JcInverse[9];
  if (!centreBasis(type, n, x, d, e.half, Jc, JcInverse)) return;
  e.Jc = Jc;
  e.JcInverse = JcInverse;
  e.rowBlock = static_cast<std::size_t>(kAssumedComponents) * n * 6;
  e.rowSize = static_cast<std::size_t>(n) * 6;
  e.hessianSize = hessianSize;
  double tying[kMaxTyingPoints * kAssumedComponents * kMaxAssumedNodes * 6];
  double values[kMaxTyingValues * kMaxAssumedNodes * 6];
  double own[kAssumedComponents * kMaxAssumedNodes * 6];
  double tyingStrain[kMaxTyingPoints * kAssumedComponents];
  double valueStrain[kMaxTyingValues];
  double ownStrain[kAssumedComponents];
  e.tying = tying;
  e.values = values;
  e.own = own;
  e.tyingStrain = tyingStrain;
  e.valueStrain = valueStrain;
  e.ownStrain = ownStrain;
  thread_local std::vector<double> tyingHessian, valueHessian, ownHessian;
  if (hessian != nullptr) {
    tyingHessian.resize(static_cast<std::size_t>(scheme->pointCount) * kAssumedComponents * hessianSize);
    valueHessian.resize(static_cast<std::size_t>(scheme->valueCount) * hessianSize);
    ownHessian.resize(kAssumedComponents * hessianSize);
    e.tyingHessian = tyingHessian.data();
    e.valueHessian = valueHessian.data();
    e.ownHessian = ownHessian.data();
  }
  double layer = NAN;
  for (int32_t p = 0; p < points; ++p) {
    const double* at = natural + 3 * p;
    if (!(at[2] == layer)) {
      layer = at[2];
      tyingValues(e, layer);
    }
    centreBasisRows(type, n, x, d, e.half, at[0], at[1], layer, Jc, own, q, q != nullptr ? ownStrain : nullptr);
    if (hessian != nullptr) centreBasisHessian(type, n, x, d, e.half, at[0], at[1], layer, Jc, e.ownHessian);
    double strainChange[kAssumedComponents] = {};
    ownChange(e, at, strainChange);
    addCartesianChange(e, p, strainChange, correction + block * p, hessian, change);
  }
}

bool shellCentreRotation(ElementTypeCode type, int32_t n, const double* x, const double* d, const double* X,
                         const double* d0, double thickness, double* R) {
  std::fill_n(R, 9, 0.0);
  R[0] = R[4] = R[8] = 1.0;
  if (n > kMaxAssumedNodes) return false;
  const double third = 1.0 / 3.0;
  const bool triangle = type == kElementShell3 || type == kElementShell6;
  const double centre[3] = {triangle ? third : 0.0, triangle ? third : 0.0, 0.0};
  double N[kMaxAssumedNodes], dN[3 * kMaxAssumedNodes];
  elementShapeFunctions(type, true, 3, centre, n, N, dN);
  double J[9], J0[9], inverse0[9];
  shellJacobian(n, x, d, 0.5 * thickness, N, dN, 0.0, J);
  shellJacobian(n, X, d0, 0.5 * thickness, N, dN, 0.0, J0);
  if (!invert3(J0, inverse0)) return false;
  // F = J^T J0^-T: dx/dxi_a = F dX/dxi_a.
  double F[9];
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) F[3 * i + j] = J[i] * inverse0[3 * j] + J[3 + i] * inverse0[3 * j + 1] + J[6 + i] * inverse0[3 * j + 2];
  // Its rotation: R <- (R + R^-T) / 2 from R = F, quadratically convergent for det F > 0.
  double Q[9];
  std::copy(F, F + 9, Q);
  for (int32_t pass = 0; pass < 30; ++pass) {
    double inverse[9];
    if (!invert3(Q, inverse)) return false;
    double change = 0.0;
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j) {
        const double next = 0.5 * (Q[3 * i + j] + inverse[3 * j + i]);
        change = std::max(change, std::fabs(next - Q[3 * i + j]));
        Q[3 * i + j] = next;
      }
    if (change < 1e-14) break;
  }
  const double det = Q[0] * (Q[4] * Q[8] - Q[5] * Q[7]) - Q[1] * (Q[3] * Q[8] - Q[5] * Q[6]) +
                     Q[2] * (Q[3] * Q[7] - Q[4] * Q[6]);
  if (!(det > 0.0)) return false;
  std::copy(Q, Q + 9, R);
  return true;
}

}  // namespace vorbix
