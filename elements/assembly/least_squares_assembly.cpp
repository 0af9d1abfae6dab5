/*
 * Builds one point's least-squares terms: the operator functions fill the derivative and plain
 * operators Ax, Ay, (Az), A0 and the load f, from which assembleLeastSquares forms the rows L of
 * the first-order system from the blended shape values and derivatives. It scales each row, forms
 * Kp = L^T L and the residual gradient, and adds them into the element's stiffness, residual and
 * diagonal. c.work must hold the rows, Kp, the nodal values and that gradient one after another.
 */
#include "elements/assembly/least_squares_assembly.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "analysis_data/analysis_layout.h"
#include "elements/common/pass_shape.h"
#include "elements/materials/elastic_matrices.h"

namespace vorbix {

void assembleLeastSquares(const ElementPointContext& c, const double* tangent, double rho, const double* body,
                          const double* acceleration) {
  const PassShape shape = passShape(c);
  const ElementPassLayout& layout = *c.layout;
  const int32_t order = shape.order();
  const double w = c.weight;
  // q is the number of unknowns per node: 3 velocities and 6 stresses in 3-D, 2 and 3 in 2-D; the
  // system has one row per unknown, so m equals q.
  const int32_t q = shape.dimension == 3 ? 9 : 5;
  const int32_t m = q;
  double Ax[9][9] = {}, Ay[9][9] = {}, Az[9][9] = {}, A0[9][9] = {}, f[9] = {};
  // A null body acceleration reads as zero, so the equilibrium load becomes -rho times the
  // acceleration.
  const double zero[3] = {};
  if (shape.dimension == 3) {
    leastSquaresOperator3d(9, 9, Ax, Ay, Az, A0, f, rho, acceleration, body ? body : zero, tangent);
  } else {
    leastSquaresOperator2d(5, 5, Ax, Ay, A0, f, rho, acceleration, body ? body : zero, tangent);
  }
  const int32_t nq = shape.nodeCount * q;
  // For eight 3-D nodes nq is 72, so the scratch takes 72*9 + 72*72 + 2*72 = 5976 doubles.
  double* rows = c.work;                                   // m x nq
  double* Kp = rows + static_cast<std::size_t>(m) * nq;    // nq x nq
  double* values = Kp + static_cast<std::size_t>(nq) * nq; // nq
  double* rp = values + nq;                                // nq
  // At a centre point with centre shape values the rows use 99.5% of the centre values and 0.5% of
  // the point's own; otherwise mix is 0 and only N and dN count.
  const double mix = c.centrePoint && c.centreN != nullptr ? 0.995 : 0.0;
  const int32_t stride = c.shapeStride;
  for (int32_t e = 0; e < m; ++e) {
    double largest = 0.0;
    for (int32_t k = 0; k < shape.nodeCount; ++k) {
      const double Nk = mix * (c.centreN ? c.centreN[k] : 0.0) + (1.0 - mix) * c.N[k];
      double dN[3] = {};
      for (int32_t j = 0; j < shape.dimension; ++j) {
        dN[j] = mix * (c.centreDN ? c.centreDN[j * stride + k] : 0.0) + (1.0 - mix) * c.dN[j * stride + k];
      }
      for (int32_t u = 0; u < q; ++u) {
        double v = A0[e][u] * Nk + Ax[e][u] * dN[0] + Ay[e][u] * dN[1];
        if (shape.dimension == 3) v += Az[e][u] * dN[2];
        rows[static_cast<std::size_t>(e) * nq + k * q + u] = v;
        largest = std::max(largest, std::fabs(v));
      }
    }
    // After scaling, the row's largest entry is 1/sqrt(w), so once Kp is multiplied by w it
    // contributes 1. f is scaled alike to keep the residual consistent, and an all-zero row is
    // left as it is.
    if (largest > 0.0) {
      const double scale = 1.0 / (largest * std::sqrt(w));
      for (int32_t col = 0; col < nq; ++col) rows[static_cast<std::size_t>(e) * nq + col] *= scale;
      f[e] *= scale;
    }
  }
  // Element positions of the q unknowns: velocity components, then the least-squares stresses.
  int32_t position[9];
  const int32_t velocityVariable = layout.groupVariable(kGroupVelocity);
  const int32_t stressVariable = layout.groupVariable(kGroupLeastSquaresStress);
  const int32_t velocityStart = layout.groupStart(kGroupVelocity);
  const int32_t stressStart = layout.groupStart(kGroupLeastSquaresStress);
  int32_t valuePosition[9];
  for (int32_t u = 0; u < q; ++u) {
    // position indexes the node's unknowns and valuePosition its stored values; in 3-D, u = 4 maps
    // to the second stress (xy).
    position[u] = u < shape.dimension ? velocityVariable + u : stressVariable + (u - shape.dimension);
    valuePosition[u] = u < shape.dimension ? velocityStart + u : stressStart + (u - shape.dimension);
  }
  for (int32_t k = 0; k < shape.nodeCount; ++k) {
    const double* nodeValues = c.currentNodalValues + k * shape.valuesPerNode;
    for (int32_t u = 0; u < q; ++u) values[k * q + u] = nodeValues[valuePosition[u]];
  }
  for (int32_t i = 0; i < nq; ++i) {
    for (int32_t j = 0; j < nq; ++j) {
      double sum = 0.0;
      for (int32_t e = 0; e < m; ++e) sum += rows[static_cast<std::size_t>(e) * nq + i] * rows[static_cast<std::size_t>(e) * nq + j];
      Kp[static_cast<std::size_t>(i) * nq + j] = sum;
    }
  }
  // rp = Kp values - L^T f = L^T (L values - f), the gradient of half the squared residual at the
  // current values.
  for (int32_t i = 0; i < nq; ++i) {
    double sum = 0.0;
    for (int32_t j = 0; j < nq; ++j) sum += Kp[static_cast<std::size_t>(i) * nq + j] * values[j];
    for (int32_t e = 0; e < m; ++e) sum -= rows[static_cast<std::size_t>(e) * nq + i] * f[e];
    rp[i] = sum;
  }
  // Each diagonal entry goes into the diagonal with weight nodeCount/2, as in the standard paths.
  const double half = 0.5 * shape.nodeCount;
  for (int32_t j = 0; j < shape.nodeCount; ++j) {
    for (int32_t u = 0; u < q; ++u) {
      const int32_t r = j * shape.unknownsPerNode + position[u];
      c.residual[r] -= w * rp[j * q + u];
      for (int32_t k = 0; k < shape.nodeCount; ++k) {
        for (int32_t v = 0; v < q; ++v) {
          const int32_t col = k * shape.unknownsPerNode + position[v];
          const double kv = w * Kp[static_cast<std::size_t>(j * q + u) * nq + k * q + v];
          c.stiffness[static_cast<std::size_t>(r) * order + col] += kv;
          if (r == col) c.diagonal[r] += kv * half;
        }
      }
    }
  }
}

void leastSquaresOperator3d(int32_t rows, int32_t columns, double (*Ax)[9], double (*Ay)[9], double (*Az)[9],
                            double (*A0)[9], double* f, double rho, const double* acceleration,
                            const double* bodyAcceleration, const double* D) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) Ax[r][c] = Ay[r][c] = Az[r][c] = A0[r][c] = 0.0;
    f[r] = 0.0;
  }
  // Equilibrium rows: the divergence of the stress, e.g. row 0 is d(xx)/dx + d(xy)/dy + d(xz)/dz.
  Ax[0][3] = Ax[1][4] = Ax[2][5] = 1.0;
  Ay[0][4] = Ay[1][6] = Ay[2][7] = 1.0;
  Az[0][5] = Az[1][7] = Az[2][8] = 1.0;
  // D is read as a 6 x 6 row-major matrix whose column comes from symmetricIndex of the strain
  // pair.
  const auto Dv = [D](int32_t row, int32_t i, int32_t j) { return D[row * 6 + symmetricIndex(i, j)]; };
  for (int32_t r = 0; r < 6; ++r) {
    const int32_t e = 3 + r;  // stress component r in the order xx, xy, xz, yy, yz, zz
    A0[e][e] = 1.0;
    // Constitutive row: stress minus D times the strain of the velocity gradients; a shear strain
    // is half the sum of its two gradients, hence the /2 on both.
    Ax[e][0] = -Dv(r, 0, 0);
    Ax[e][1] = -Dv(r, 0, 1) / 2.0;
    Ax[e][2] = -Dv(r, 0, 2) / 2.0;
    Ay[e][0] = -Dv(r, 0, 1) / 2.0;
    Ay[e][1] = -Dv(r, 1, 1);
    Ay[e][2] = -Dv(r, 1, 2) / 2.0;
    Az[e][0] = -Dv(r, 0, 2) / 2.0;
    Az[e][1] = -Dv(r, 1, 2) / 2.0;
    Az[e][2] = -Dv(r, 2, 2);
  }
  // Only the equilibrium rows carry a load; the constitutive rows keep f = 0.
  for (int32_t i = 0; i < 3; ++i) f[i] = rho * (bodyAcceleration[i] - acceleration[i]);
}

void leastSquaresOperator2d(int32_t rows, int32_t columns, double (*Ax)[9], double (*Ay)[9], double (*A0)[9],
                            double* f, double rho, const double* acceleration, const double* bodyAcceleration,
                            const double* D) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) Ax[r][c] = Ay[r][c] = A0[r][c] = 0.0;
    f[r] = 0.0;
  }
  Ax[0][2] = Ax[1][3] = 1.0;
  Ay[0][3] = Ay[1][4] = 1.0;
  // 2-D keeps the tangent rows and columns xx, xy, yy out of the 6 x 6 matrix.
  const int32_t components[3] = {symmetricIndex(0, 0), symmetricIndex(0, 1), symmetricIndex(1, 1)};
  const auto Dv = [D](int32_t row, int32_t i, int32_t j) { return D[row * 6 + symmetricIndex(i, j)]; };
  for (int32_t r = 0; r < 3; ++r) {
    const int32_t e = 2 + r;
    const int32_t sr = components[r];
    A0[e][e] = 1.0;
    Ax[e][0] = -Dv(sr, 0, 0);
    Ax[e][1] = -Dv(sr, 0, 1) / 2.0;
    Ay[e][0] = -Dv(sr, 0, 1) / 2.0;
    Ay[e][1] = -Dv(sr, 1, 1);
  }
  for (int32_t i = 0; i < 2; ++i) f[i] = rho * (bodyAcceleration[i] - acceleration[i]);
}

}  // namespace vorbix
