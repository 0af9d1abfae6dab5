/*
 * hexaStiffness builds each element's 24 x 24 matrix, and HexaModel::solve numbers every node
 * direction, scatters those matrices and the forces into one dense global system, then rewrites
 * the unknowns as u = T q + g so that fixed and constrained values drop out. The reduced system T'
 * K T q = T' (f - K g) is solved by elimination and mapped back through T and g into a
 * displacement for every (node, direction). solve throws on a constraint that refers to another
 * constrained value and on a vanishing pivot.
 */
#pragma once
// An independent linear solution for small hexa8 models: fully integrated (2 x 2 x 2 Gauss)
// isotropic elastic elements assembled into a dense matrix, with fixed values, nodal forces and
// linear multi-point constraints u_d = sum of w_k u_k + c eliminated by a transformation of the
// unknowns. It shares nothing with the program and serves as the reference of the tie and
// constraint runs, whose models select the Gauss rule (integration_type intgauss).

#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vorbix::test::reference {

using Point = std::array<double, 3>;

// Nodes numbered from 1; hexa8 corner c at natural coordinates (c & 1, c >> 1 & 1, c >> 2 & 1)
// mapped to -1 / +1.
struct HexaModel {
  std::map<int, Point> nodes;
  // Each entry lists eight node numbers in the corner order above; solve looks them up with
  // nodes.at, which throws for a number not in nodes.
  std::vector<std::pair<std::array<int, 8>, std::pair<double, double>>> elements;  // nodes, (E, nu)

  struct Term {
    int node;
    int direction;  // 0, 1, 2
    double weight;
  };
  // Sets (node, direction) to constant plus the weighted sum of its terms; solve keys constraints
  // by that pair in a map, so a pair constrained twice keeps only the later one.
  struct Constraint {
    int node;
    int direction;
    std::vector<Term> terms;
    double constant = 0.0;
  };
  // A pair that is both fixed and constrained ends with the constraint's value, because solve
  // writes g for constraints after fixed values.
  std::map<std::pair<int, int>, double> fixed;   // (node, direction) -> value
  std::map<std::pair<int, int>, double> forces;  // (node, direction) -> force
  std::vector<Constraint> constraints;

  // Displacements by (node, direction).
  std::map<std::pair<int, int>, double> solve() const;
};

// Sums B' D B |det J| over the eight Gauss points at +-1/sqrt 3 with unit weights; the bits of the
// point number choose the sign on each axis, as the corner numbering does.
inline std::array<double, 24 * 24> hexaStiffness(const std::array<Point, 8>& x, double E, double nu) {
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
  const double mu = E / (2 * (1 + nu));
  std::array<double, 24 * 24> K{};
  const double g = 1.0 / std::sqrt(3.0);
  for (int point = 0; point < 8; ++point) {
    const double p[3] = {(point & 1) ? g : -g, (point >> 1 & 1) ? g : -g, (point >> 2 & 1) ? g : -g};
    double dN[8][3];
    for (int i = 0; i < 8; ++i) {
      const double s[3] = {(i & 1) ? 1.0 : -1.0, (i >> 1 & 1) ? 1.0 : -1.0, (i >> 2 & 1) ? 1.0 : -1.0};
      const double f[3] = {1 + s[0] * p[0], 1 + s[1] * p[1], 1 + s[2] * p[2]};
      // Derivatives of N_i = (1 + s0 xi)(1 + s1 eta)(1 + s2 zeta) / 8; e.g. corner 0 (all s = -1)
      // at point 0 (all p = -g) gives dN[0][0] = -(1 + g)^2 / 8.
      dN[i][0] = s[0] * f[1] * f[2] / 8;
      dN[i][1] = f[0] * s[1] * f[2] / 8;
      dN[i][2] = f[0] * f[1] * s[2] / 8;
    }
    // J[a][b] = dx_b / dxi_a, so the physical derivatives are inv applied to dN, as the loop below
    // does.
    double J[3][3] = {};
    for (int i = 0; i < 8; ++i)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) J[a][b] += dN[i][a] * x[static_cast<std::size_t>(i)][static_cast<std::size_t>(b)];
    const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                       J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                       J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    double inv[3][3];
    // Inverse by cofactors: the adjugate divided by det.
    inv[0][0] = (J[1][1] * J[2][2] - J[1][2] * J[2][1]) / det;
    inv[0][1] = (J[0][2] * J[2][1] - J[0][1] * J[2][2]) / det;
    inv[0][2] = (J[0][1] * J[1][2] - J[0][2] * J[1][1]) / det;
    inv[1][0] = (J[1][2] * J[2][0] - J[1][0] * J[2][2]) / det;
    inv[1][1] = (J[0][0] * J[2][2] - J[0][2] * J[2][0]) / det;
    inv[1][2] = (J[0][2] * J[1][0] - J[0][0] * J[1][2]) / det;
    inv[2][0] = (J[1][0] * J[2][1] - J[1][1] * J[2][0]) / det;
    inv[2][1] = (J[0][1] * J[2][0] - J[0][0] * J[2][1]) / det;
    inv[2][2] = (J[0][0] * J[1][1] - J[0][1] * J[1][0]) / det;
    // Physical derivatives and the strain operator (xx, yy, zz, xy, yz, xz engineering shears).
    double B[6][24] = {};
    for (int i = 0; i < 8; ++i) {
      double d[3] = {};
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) d[a] += inv[a][b] * dN[i][b];
      B[0][3 * i] = d[0];
      B[1][3 * i + 1] = d[1];
      B[2][3 * i + 2] = d[2];
      B[3][3 * i] = d[1];
      B[3][3 * i + 1] = d[0];
      B[4][3 * i + 1] = d[2];
      B[4][3 * i + 2] = d[1];
      B[5][3 * i] = d[2];
      B[5][3 * i + 2] = d[0];
    }
    // Isotropic D: lambda + 2 mu on the normal diagonal, lambda off it, mu for the engineering
    // shears; e.g. E = 1, nu = 0.25 gives lambda = mu = 0.4 and a diagonal of 1.2.
    double D[6][6] = {};
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) D[a][b] = lambda;
      D[a][a] += 2 * mu;
      D[3 + a][3 + a] = mu;
    }
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 24; ++c) {
        double sum = 0.0;
        for (int a = 0; a < 6; ++a)
          for (int b = 0; b < 6; ++b) sum += B[a][r] * D[a][b] * B[b][c];
        K[static_cast<std::size_t>(r * 24 + c)] += sum * std::fabs(det);
      }
  }
  return K;
}

inline std::map<std::pair<int, int>, double> HexaModel::solve() const {
  // Global unknown of every (node, direction).
  std::map<std::pair<int, int>, int> index;
  // std::map visits nodes by ascending number, so each node gets three consecutive indices; e.g.
  // nodes 1 and 5 get 0-2 and 3-5.
  for (const auto& [node, x] : nodes)
    for (int d = 0; d < 3; ++d) index.emplace(std::make_pair(node, d), static_cast<int>(index.size()));
  const int n = static_cast<int>(index.size());
  std::vector<double> K(static_cast<std::size_t>(n) * n, 0.0), f(static_cast<std::size_t>(n), 0.0);
  for (const auto& [list, material] : elements) {
    std::array<Point, 8> x;
    for (int i = 0; i < 8; ++i) x[static_cast<std::size_t>(i)] = nodes.at(list[static_cast<std::size_t>(i)]);
    const auto Ke = hexaStiffness(x, material.first, material.second);
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 24; ++c) {
        // Local row r is node r / 3 of the list in direction r % 3, the 3 i + direction layout of
        // B.
        const int R = index.at({list[static_cast<std::size_t>(r / 3)], r % 3});
        const int C = index.at({list[static_cast<std::size_t>(c / 3)], c % 3});
        K[static_cast<std::size_t>(R) * n + C] += Ke[static_cast<std::size_t>(r * 24 + c)];
      }
  }
  // A force on a node missing from nodes throws through index.at.
  for (const auto& [key, value] : forces) f[static_cast<std::size_t>(index.at(key))] += value;

  // u = T q + g: fixed and constrained values leave the unknowns q (constraints over free or
  // fixed values only).
  std::vector<int> column(static_cast<std::size_t>(n), -1);
  std::map<int, const Constraint*> constrained;
  for (const Constraint& c : constraints) constrained[index.at({c.node, c.direction})] = &c;
  // m counts the unknowns neither fixed nor constrained; column gives each its place in q and is
  // -1 for the others.
  int m = 0;
  for (int i = 0; i < n; ++i) {
    bool out = constrained.count(i) != 0;
    for (const auto& [key, value] : fixed) out = out || index.at(key) == i;
    if (!out) column[static_cast<std::size_t>(i)] = m++;
  }
  // Each free unknown's row of T is a unit row; fixed and constrained rows start at zero.
  std::vector<double> T(static_cast<std::size_t>(n) * m, 0.0), g(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i)
    if (column[static_cast<std::size_t>(i)] >= 0) T[static_cast<std::size_t>(i) * m + column[static_cast<std::size_t>(i)]] = 1.0;
  for (const auto& [key, value] : fixed) g[static_cast<std::size_t>(index.at(key))] = value;
  // Each term adds its weighted T row and g to the constrained row; e.g. u_d = 0.5 u_k + 1 with
  // u_k free gives T row 0.5 at u_k's column and g = 1, while a fixed u_k = 2 leaves the T row
  // zero and makes g = 2.
  for (const auto& [row, c] : constrained) {
    g[static_cast<std::size_t>(row)] = c->constant;
    for (const Term& t : c->terms) {
      const int k = index.at({t.node, t.direction});
      // Rows are filled in index order, so a term on another constrained value could read a row
      // not yet built.
      if (constrained.count(k) != 0) throw std::runtime_error("chained constraint in the reference model");
      for (int q = 0; q < m; ++q) T[static_cast<std::size_t>(row) * m + q] += t.weight * T[static_cast<std::size_t>(k) * m + q];
      g[static_cast<std::size_t>(row)] += t.weight * g[static_cast<std::size_t>(k)];
    }
  }
  // (T' K T) q = T' (f - K g), by Gaussian elimination with partial pivoting.
  std::vector<double> KT(static_cast<std::size_t>(n) * m, 0.0), Kg(static_cast<std::size_t>(n), 0.0);
  // K T and K g are formed once and reused for every row of the reduced system; zero entries of K
  // are skipped.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double k = K[static_cast<std::size_t>(i) * n + j];
      if (k == 0.0) continue;
      Kg[static_cast<std::size_t>(i)] += k * g[static_cast<std::size_t>(j)];
      for (int q = 0; q < m; ++q) KT[static_cast<std::size_t>(i) * m + q] += k * T[static_cast<std::size_t>(j) * m + q];
    }
  // A is the augmented m x (m + 1) matrix [T' K T | T' (f - K g)].
  std::vector<double> A(static_cast<std::size_t>(m) * (m + 1), 0.0);
  for (int p = 0; p < m; ++p) {
    for (int i = 0; i < n; ++i) {
      const double t = T[static_cast<std::size_t>(i) * m + p];
      if (t == 0.0) continue;
      for (int q = 0; q < m; ++q) A[static_cast<std::size_t>(p) * (m + 1) + q] += t * KT[static_cast<std::size_t>(i) * m + q];
      A[static_cast<std::size_t>(p) * (m + 1) + m] += t * (f[static_cast<std::size_t>(i)] - Kg[static_cast<std::size_t>(i)]);
    }
  }
  const auto at = [&A, m](int r, int c) -> double& { return A[static_cast<std::size_t>(r) * (m + 1) + c]; };
  for (int p = 0; p < m; ++p) {
    int pivot = p;
    for (int r = p + 1; r < m; ++r)
      if (std::fabs(at(r, p)) > std::fabs(at(pivot, p))) pivot = r;
    // After the pivot search a value this small means no usable entry at or below row p, e.g. an
    // unknown of a node that belongs to no element.
    if (std::fabs(at(pivot, p)) < 1e-300) throw std::runtime_error("singular reference model");
    for (int c = 0; c <= m; ++c) std::swap(at(p, c), at(pivot, c));
    for (int r = p + 1; r < m; ++r) {
      const double factor = at(r, p) / at(p, p);
      if (factor == 0.0) continue;
      for (int c = p; c <= m; ++c) at(r, c) -= factor * at(p, c);
    }
  }
  std::vector<double> q(static_cast<std::size_t>(m), 0.0);
  // Back substitution on the upper triangle left by the elimination.
  for (int p = m - 1; p >= 0; --p) {
    double sum = at(p, m);
    for (int c = p + 1; c < m; ++c) sum -= at(p, c) * q[static_cast<std::size_t>(c)];
    q[static_cast<std::size_t>(p)] = sum / at(p, p);
  }
  std::map<std::pair<int, int>, double> u;
  // Every (node, direction) is rebuilt from g plus its T row times q, so fixed values come back as
  // given and constrained ones as their combination.
  for (const auto& [key, i] : index) {
    double value = g[static_cast<std::size_t>(i)];
    for (int p = 0; p < m; ++p) value += T[static_cast<std::size_t>(i) * m + p] * q[static_cast<std::size_t>(p)];
    u[key] = value;
  }
  return u;
}

}  // namespace vorbix::test::reference
