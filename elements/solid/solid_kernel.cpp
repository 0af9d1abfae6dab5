#include "elements/solid/solid_kernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/constraint_hooks.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "elements/common/pass_shape.h"
#include "elements/kinematics/point_kinematics.h"
#include "elements/kinematics/polar_decomposition.h"
#include "elements/kinematics/strain_operators.h"
#include "elements/kinematics/tensor_turns.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/point_records.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/materials/piezoelectric_stress.h"
#include "elements/materials/point_state_view.h"
#include "elements/simd/double_pair.h"
#include "elements/simd/solid_vector_kernels.h"
#include "elements/finite/hyperelastic_point.h"
#include "elements/finite/rate_tangents.h"
#include "elements/prestress/initial_stress.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

double contract(const double* a, const double* b) {
  double s = 0.0;
  for (int32_t i = 0; i < 9; ++i) s += a[i] * b[i];
  return s;
}

// The equation-order path (ElementPointContext::equationStiffness) without damping, geometric
// matrix or rotations: the loads as in assembleStandard and the lower triangle of dt w Kp added
// to the equation-order matrix, whose row j d + i is the velocity component i of node j.
void assembleEquationOrder(const ElementPointContext& c, const double* f, const double* Kp, double rho,
                           const double* body) {
  const PassShape shape = passShape(c);
  const ElementPassLayout& layout = *c.layout;
  const int32_t ndof = shape.nodeCount * shape.dimension;
  const double w = c.weight;
  const double tw = c.stepIncrement * w;
  const double half = 0.5 * shape.nodeCount;
  const int32_t velocityVariable = layout.groupVariable(kGroupVelocity);
  double* E = c.equationStiffness;
  for (int32_t j = 0; j < shape.nodeCount; ++j) {
    for (int32_t i = 0; i < shape.dimension; ++i) {
      const int32_t r = j * shape.unknownsPerNode + velocityVariable + i;
      const int32_t prow = j * shape.dimension + i;
      if (body != nullptr) c.residual[r] += rho * c.N[j] * body[i] * w;
      c.residual[r] -= w * f[prow];
      const double* k = Kp + static_cast<std::size_t>(prow) * ndof;
      if (c.equationBlocks) {
        for (int32_t pcol = 0; pcol <= prow; ++pcol) E[equationBlockIndex(shape.nodeCount, prow, pcol)] += tw * k[pcol];
      } else {
        double* e = E + static_cast<std::size_t>(prow) * ndof;
        const int32_t pairEnd = (prow + 1) / 2 * 2;
        int32_t pcol = 0;
        for (; pcol < pairEnd; pcol += 2) storePair(e + pcol, loadPair(e + pcol) + tw * loadPair(k + pcol));
        for (; pcol <= prow; ++pcol) e[pcol] += tw * k[pcol];
      }
      c.diagonal[r] += tw * k[prow] * half;
    }
  }
}

// The point's terms of a pass that stores no stiffness (ElementPointContext::stiffnessUnread):
// the loads as assembleEquationOrder adds them and dt w times kDiagonal, the diagonal of the
// point's stiffness (ndof values, row j d + i the velocity component i of node j), to the
// diagonal, each entry through the operations every stiffness path of the equation order gives it.
void assembleLoadsAndDiagonal(const ElementPointContext& c, const double* f, const double* kDiagonal, double rho,
                              const double* body) {
  const PassShape shape = passShape(c);
  const ElementPassLayout& layout = *c.layout;
  const double w = c.weight;
  const double tw = c.stepIncrement * w;
  const double half = 0.5 * shape.nodeCount;
  const int32_t velocityVariable = layout.groupVariable(kGroupVelocity);
  for (int32_t j = 0; j < shape.nodeCount; ++j) {
    for (int32_t i = 0; i < shape.dimension; ++i) {
      const int32_t r = j * shape.unknownsPerNode + velocityVariable + i;
      const int32_t prow = j * shape.dimension + i;
      if (body != nullptr) c.residual[r] += rho * c.N[j] * body[i] * w;
      c.residual[r] -= w * f[prow];
      c.diagonal[r] += tw * kDiagonal[prow] * half;
    }
  }
}

// The loads and the node-block stiffness of a 3-D continuum point (addContinuumBlocks; the loads
// as in assembleEquationOrder). fullProduct: the stiffness through every term of the products
// (addEightNodeFullBlocks), which the caller has checked applies. biot (with its stress; eight
// nodes): a Biot point's initial stress joins the blocks (addBiotInitialStressBlocks), or, where
// its operator is the plain one of its gradients, the tangent and the initial stress enter
// together through the gradient forms (biotPointGradientForms).
__attribute__((always_inline)) inline void assembleContinuumBlocks(const ElementPointContext& c, const double* f,
                                                                   const double* B, const double* D, double rho,
                                                                   const double* body, bool fullProduct = false,
                                                                   const HyperelasticPoint* biot = nullptr,
                                                                   const double* stress = nullptr) {
  const PassShape shape = passShape(c);
  const ElementPassLayout& layout = *c.layout;
  const double w = c.weight;
  const double tw = c.stepIncrement * w;
  const double half = 0.5 * shape.nodeCount;
  const int32_t velocityVariable = layout.groupVariable(kGroupVelocity);
  double kDiagonal[3][kEquationBlockNodes];
  // An unblended Biot point's operator is the plain one of its gradients (an element without a
  // centre point, outside the strain-enriched patches): its tangent and initial stress form one
  // bilinear form of the gradients.
  const bool gradientForms = biot != nullptr && fullProduct && c.centreDN == nullptr && !c.patchElement &&
                             c.dN != nullptr && c.dofPerNode == 3;
  if (gradientForms) {
    double M[81];
    biotPointGradientForms(D, stress, M);
    addEightNodeGradientBlocks(c.dN, c.shapeStride, M, tw, c.equationStiffness, kDiagonal);
  } else if (fullProduct) {
    addEightNodeFullBlocks(B, D, tw, c.equationStiffness, kDiagonal);
  } else {
    addContinuumBlocks(B, shape.nodeCount, D, tw, c.equationStiffness, kDiagonal);
  }
  if (biot != nullptr && !gradientForms) {
    addBiotInitialStressBlocks<8>(c, *biot, stress, tw, c.equationStiffness, kDiagonal);
  }
  double* __restrict residual = c.residual + velocityVariable;
  double* __restrict diagonal = c.diagonal + velocityVariable;
  const double* N = c.N;
  if (body != nullptr) {
    for (int32_t j = 0; j < shape.nodeCount; ++j) {
#pragma GCC unroll 3
      for (int32_t i = 0; i < 3; ++i) {
        const int32_t r = j * shape.unknownsPerNode + i;
        residual[r] += rho * N[j] * body[i] * w;
        residual[r] -= w * f[j * 3 + i];
        diagonal[r] += tw * kDiagonal[i][j] * half;
      }
    }
    return;
  }
  // The same terms, the first two dofs of a node side by side.
  for (int32_t j = 0; j < shape.nodeCount; ++j) {
    double* res = residual + j * shape.unknownsPerNode;
    double* diag = diagonal + j * shape.unknownsPerNode;
    const double* fj = f + 3 * j;
    storePair(res, loadPair(res) - w * loadPair(fj));
    res[2] -= w * fj[2];
    const DoublePair k01 = {kDiagonal[0][j], kDiagonal[1][j]};
    storePair(diag, loadPair(diag) + tw * k01 * half);
    diag[2] += tw * kDiagonal[2][j] * half;
  }
}

// Internal force of a point: f = B^T sigma (sigma the six stress components, row-packed).
__attribute__((always_inline)) inline void pointInternalForce(const double* B, const double* sigma6, int32_t ndof,
                                                             double* f) {
  int32_t column = ndof >= 4 ? internalForceFourColumns(B, sigma6, ndof, f) : 0;
  for (; column + 1 < ndof; column += 2) {
    DoublePair sum = {0.0, 0.0};
#pragma GCC unroll 6
    for (int32_t r = 0; r < 6; ++r) sum += loadPair(B + r * ndof + column) * sigma6[r];
    storePair(f + column, sum);
  }
  for (; column < ndof; ++column) {
    double sum = 0.0;
    for (int32_t r = 0; r < 6; ++r) sum += B[r * ndof + column] * sigma6[r];
    f[column] = sum;
  }
}

// Material stiffness of a point: Kp = B^T D B, through DB = D B (both kept).
__attribute__((always_inline)) inline void pointMaterialStiffness(const double* B, const double* D, int32_t ndof,
                                                                 double* DB, double* Kp) {
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t col = 0; col < ndof; ++col) {
      double sum = 0.0;
      for (int32_t q = 0; q < 6; ++q) sum += D[r * 6 + q] * B[q * ndof + col];
      DB[r * ndof + col] = sum;
    }
  }
  for (int32_t row = 0; row < ndof; ++row) {
    for (int32_t col = 0; col < ndof; ++col) {
      double sum = 0.0;
      for (int32_t r = 0; r < 6; ++r) sum += B[r * ndof + row] * DB[r * ndof + col];
      Kp[row * ndof + col] = sum;
    }
  }
}

// Geometric (initial-stress) stiffness of a point: Gp = G^T diag(S, S, S) G, S the stress tensor.
__attribute__((always_inline)) inline void pointGeometricStiffness(const double* G, const double* sigma6, int32_t ndof,
                                                                  double* Gp) {
  double S[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) S[i * 3 + j] = sigma6[symmetricIndex(i, j)];
  }
  for (int32_t row = 0; row < ndof; ++row) {
    for (int32_t col = 0; col < ndof; ++col) {
      double sum = 0.0;
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
          const double gj = G[(3 * i + j) * ndof + row];
          if (gj == 0.0) continue;
          for (int32_t q = 0; q < 3; ++q) sum += gj * S[j * 3 + q] * G[(3 * i + q) * ndof + col];
        }
      }
      Gp[row * ndof + col] = sum;
    }
  }
}

// The point's terms in the element arrays of the variable-order path (and of the equation-order
// path with stiffness damping): dt w Kp (plus beta w Kp and its damping force) on the velocity
// rows and columns, -w f and the body force rho N b w into the residual, the rotational blocks,
// and dt w Gp into the geometric matrix.
__attribute__((always_inline)) inline void addStandardPointTerms(const ElementPointContext& c, const PassShape& shape,
                                                                 const double* f, const double* Kp, const double* Gp,
                                                                 bool geometric, double beta, bool damping, double rho,
                                                                 const double* body) {
  const ElementPassLayout& layout = *c.layout;
  const int32_t dof = c.dofPerNode;
  const int32_t ndof = shape.nodeCount * dof;
  const int32_t order = shape.order();
  const double dt = c.stepIncrement;
  const double w = c.weight;
  const bool bodyLoad = body != nullptr;
  const int32_t velocity = layout.groupStart(kGroupVelocity);
  const bool rotations = c.rotationDofs && dof >= shape.dimension + 3;
  const int32_t velocityVariable = layout.groupVariable(kGroupVelocity);
  const int32_t rotationalVariable = layout.groupVariable(kGroupRotationalVelocity);
  double* K = c.stiffness;
  double* E = c.equationStiffness;  // the equation-order path with damping (no rotations)
  double* Rv = c.residual;
  double* Dg = c.diagonal;
  double* M = c.geometric;
  const double half = 0.5 * shape.nodeCount;
  for (int32_t j = 0; j < shape.nodeCount && velocityVariable >= 0; ++j) {
    for (int32_t i = 0; i < shape.dimension; ++i) {
      const int32_t r = j * shape.unknownsPerNode + velocityVariable + i;
      const int32_t prow = j * dof + i;
      if (bodyLoad) Rv[r] += rho * c.N[j] * body[i] * w;
      Rv[r] -= w * f[prow];
      const int32_t r2 = rotations ? j * shape.unknownsPerNode + rotationalVariable + i : -1;
      if (rotations) Rv[r2] -= w * f[prow + 3];
      for (int32_t kk = 0; kk < shape.nodeCount; ++kk) {
        for (int32_t l = 0; l < shape.dimension; ++l) {
          const int32_t col = kk * shape.unknownsPerNode + velocityVariable + l;
          const int32_t pcol = kk * dof + l;
          const double kp = Kp[prow * ndof + pcol];
          double sv = dt * w * kp;
          if (damping) {
            sv += beta * w * kp;
            Rv[r] -= beta * w * kp * c.currentNodalValues[kk * shape.valuesPerNode + velocity + l * shape.valuesPerVariable];
          }
          if (E != nullptr) {
            if (pcol <= prow) {
              E[c.equationBlocks ? equationBlockIndex(shape.nodeCount, prow, pcol)
                                 : static_cast<std::size_t>(prow) * ndof + pcol] += sv;
            }
          } else {
            K[static_cast<std::size_t>(r) * order + col] += sv;
          }
          if (r == col) Dg[r] += sv * half;
          // The initial-stress matrix at its own weight for every element: a factor on it (as a
          // lumped mass of shell6 or shell9 might take) would scale the prestress's stiffness.
          if (geometric) M[static_cast<std::size_t>(r) * order + col] += dt * w * Gp[prow * ndof + pcol];
          if (rotations) {
            const int32_t col2 = kk * shape.unknownsPerNode + rotationalVariable + l;
            const double tw = dt * w;
            const double rr = tw * Kp[(prow + 3) * ndof + pcol + 3];
            K[static_cast<std::size_t>(r2) * order + col2] += rr;
            if (r2 == col2) Dg[r2] += rr * half;
            K[static_cast<std::size_t>(r2) * order + col] += tw * Kp[(prow + 3) * ndof + pcol];
            K[static_cast<std::size_t>(r) * order + col2] += tw * Kp[prow * ndof + pcol + 3];
            if (geometric) {
              M[static_cast<std::size_t>(r2) * order + col2] += tw * Gp[(prow + 3) * ndof + pcol + 3];
            }
          }
        }
      }
    }
  }

}

// Standard form: stiffness dt w B^T D B (plus stiffness damping), internal force w B^T sigma,
// body force, and the initial-stress matrix dt w G^T diag(S, S, S) G into the geometric matrix.
// (Built also for AVX, as solidPointKernel.)
__attribute__((always_inline)) inline void assembleStandardBody(const ElementPointContext& c, const MaterialPointState& s,
                                                                double beta, bool damping, double rho, const double* body,
                                                                const HyperelasticPoint& hyper) {
  const AnalysisLayout& a = analysisLayout();
  const PassShape shape = passShape(c);
  const int32_t dof = c.dofPerNode;
  const int32_t ndof = shape.nodeCount * dof;
  double* Kp = c.work;
  double* f = Kp + static_cast<std::size_t>(ndof) * ndof;
  double* Gp = f + ndof;
  double* DB = Gp + (c.geometric ? static_cast<std::size_t>(ndof) * ndof : 0);
  double sigma6[6];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = i; j < 3; ++j) sigma6[symmetricIndex(i, j)] = s.stressOut[i * 3 + j];
  }
  const double* B = c.B;
  pointInternalForce(B, sigma6, ndof, f);
  // A hyperelastic point of a stage without the geometric matrix takes its initial stress into
  // the stiffness; so does a Biot point of a small strain.
  const bool initialStress = hyper.active && hyper.stressTerms && a.geometricMatrixMode == 0;
  // The equation-order path stores the lower triangle alone; stiffness damping reads whole rows.
  // A Biot point's initial stress joins the point's lower triangle there.
  const bool biotStress = initialStress && hyper.biot;
  if (c.stiffnessUnread && c.equationStiffness != nullptr && !damping && !initialStress) {
    // Nothing reads the stiffness: its diagonal alone (the entries every path below gives it),
    // in the stiffness's scratch.
    pointStiffnessDiagonal(B, s.tangent, ndof, Kp);
    assembleLoadsAndDiagonal(c, f, Kp, rho, body);
    return;
  }
  if (c.equationStiffness != nullptr && !damping && (!initialStress || biotStress)) {
    const bool blocks = c.equationBlocks && equationBlocksApply(shape.dimension, dof, shape.nodeCount);
    if (biotStress && blocks && shape.nodeCount == 8 && fullProductBlocksAvailable()) {
      // Every term of the products (the tangent of a turned point couples normal and shear) and
      // the initial stress, straight into the blocks.
      assembleContinuumBlocks(c, f, B, s.tangent, rho, body, true, &hyper, s.stressOut);
      return;
    }
    if (!biotStress && blocks) {
      if (normalShearUncoupled(s.tangent)) {
        if (continuumShearZeros(B, shape.nodeCount)) {
          assembleContinuumBlocks(c, f, B, s.tangent, rho, body);
          return;
        }
      } else if (shape.nodeCount == 8 && fullProductBlocksAvailable()) {
        // A coupling D (a plastic point's tangent): every term, as lowerPointStiffness forms it.
        assembleContinuumBlocks(c, f, B, s.tangent, rho, body, true);
        return;
      }
    }
    lowerPointStiffness(B, s.tangent, ndof, DB, Kp);
    if (biotStress) addBiotInitialStress(c, hyper, s.stressOut, Kp, true);
    assembleEquationOrder(c, f, Kp, rho, body);
    return;
  }
  pointMaterialStiffness(B, s.tangent, ndof, DB, Kp);
  if (initialStress) {
    if (hyper.biot) {
      addBiotInitialStress(c, hyper, s.stressOut, Kp, false);
    } else {
      addHyperelasticInitialStress(c, hyper, s.stressOut, Kp);
    }
  }
  if (c.directorShell != nullptr && c.G != nullptr && dof >= shape.dimension + 3) {
    addDirectorShellInitialStress(c, sigma6, dof, Kp, DB + 6 * ndof);
    addAssumedStrainInitialStress(c, sigma6, dof, Kp, s.deformationGradient);
  }
  const bool geometric = c.geometric != nullptr && a.geometricMatrixMode != 0 && c.G != nullptr;
  if (geometric) pointGeometricStiffness(c.G, sigma6, ndof, Gp);
  addStandardPointTerms(c, passShape(c), f, Kp, Gp, geometric, beta, damping, rho, body);
}

__attribute__((target("avx"))) void assembleStandardAvx(const ElementPointContext& c, const MaterialPointState& s,
                                                        double beta, bool damping, double rho, const double* body,
                                                        const HyperelasticPoint& hyper) {
  assembleStandardBody(c, s, beta, damping, rho, body, hyper);
}

void assembleStandardPlain(const ElementPointContext& c, const MaterialPointState& s, double beta, bool damping,
                           double rho, const double* body, const HyperelasticPoint& hyper) {
  assembleStandardBody(c, s, beta, damping, rho, body, hyper);
}

void assembleStandard(const ElementPointContext& c, const MaterialPointState& s, double beta, bool damping, double rho,
                      const double* body, const HyperelasticPoint& hyper) {
  if (processorHas(InstructionSet::Avx)) {
    assembleStandardAvx(c, s, beta, damping, rho, body, hyper);
  } else {
    assembleStandardPlain(c, s, beta, damping, rho, body, hyper);
  }
}

// Least-squares form: the scaled rows of the first-order system at the point, Kp = L^T L and the
// residual of the element's current velocities and stresses.
void assembleLeastSquares(const ElementPointContext& c, const double* tangent, double rho, const double* body,
                          const double* acceleration) {
  const PassShape shape = passShape(c);
  const ElementPassLayout& layout = *c.layout;
  const int32_t order = shape.order();
  const double w = c.weight;
  const int32_t q = shape.dimension == 3 ? 9 : 5;
  const int32_t m = q;
  double Ax[9][9] = {}, Ay[9][9] = {}, Az[9][9] = {}, A0[9][9] = {}, f[9] = {};
  const double zero[3] = {};
  if (shape.dimension == 3) {
    leastSquaresOperator3d(9, 9, Ax, Ay, Az, A0, f, rho, acceleration, body ? body : zero, tangent);
  } else {
    leastSquaresOperator2d(5, 5, Ax, Ay, A0, f, rho, acceleration, body ? body : zero, tangent);
  }
  const int32_t nq = shape.nodeCount * q;
  double* rows = c.work;                                   // m x nq
  double* Kp = rows + static_cast<std::size_t>(m) * nq;    // nq x nq
  double* values = Kp + static_cast<std::size_t>(nq) * nq; // nq
  double* rp = values + nq;                                // nq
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
  for (int32_t i = 0; i < nq; ++i) {
    double sum = 0.0;
    for (int32_t j = 0; j < nq; ++j) sum += Kp[static_cast<std::size_t>(i) * nq + j] * values[j];
    for (int32_t e = 0; e < m; ++e) sum -= rows[static_cast<std::size_t>(e) * nq + i] * f[e];
    rp[i] = sum;
  }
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

}  // namespace

void leastSquaresOperator3d(int32_t rows, int32_t columns, double (*Ax)[9], double (*Ay)[9], double (*Az)[9],
                            double (*A0)[9], double* f, double rho, const double* acceleration,
                            const double* bodyAcceleration, const double* D) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) Ax[r][c] = Ay[r][c] = Az[r][c] = A0[r][c] = 0.0;
    f[r] = 0.0;
  }
  Ax[0][3] = Ax[1][4] = Ax[2][5] = 1.0;
  Ay[0][4] = Ay[1][6] = Ay[2][7] = 1.0;
  Az[0][5] = Az[1][7] = Az[2][8] = 1.0;
  const auto Dv = [D](int32_t row, int32_t i, int32_t j) { return D[row * 6 + symmetricIndex(i, j)]; };
  for (int32_t r = 0; r < 6; ++r) {
    const int32_t e = 3 + r;  // stress component r in the order xx, xy, xz, yy, yz, zz
    A0[e][e] = 1.0;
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

void symmetricTensorToBlock(const double* s6, double* S9) {
  std::fill(S9, S9 + 81, 0.0);
  for (int32_t b = 0; b < 3; ++b) {
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) S9[(3 * b + i) * 9 + 3 * b + j] = s6[symmetricIndex(i, j)];
    }
  }
}

namespace {

__attribute__((always_inline)) inline PointGroups pointGroups(const ElementPassLayout& layout, const AnalysisLayout& a) {
  return pointStateGroups(layout, a.userVariableCount);
}

// The point's material data, damping and body load.
struct PointLoads {
  double beta = 0.0;          // stiffness damping
  double heatFraction = 0.0;  // the share of the plastic work that heats
  double rho = 0.0;           // density, at the point's temperature
  bool damping = false;
  bool bodyLoad = false;
  double body[3] = {};        // the body acceleration, when bodyLoad
  double point[3] = {};       // the point's coordinates
};

__attribute__((always_inline)) inline void pointLoads(const ElementPointContext& c, const AnalysisLayout& a,
                                                      const PointGroups& groups, PointLoads& out) {
  const PassShape shape = passShape(c);
  const cmaterial* m = c.materialData;
  const double* state = c.currentValues;

  // 1. Material data.
  double beta = m ? firstPropertyValue(m->prop_stiffness_damping.get(), c.element, state, 0.0) : 0.0;
  const double heatFraction = m ? firstPropertyValue(m->prop_plastic_heatgeneration.get(), c.element, state, 0.0) : 0.0;
  double rho = m ? firstPropertyValue(m->prop_mass_density.get(), c.element, state, 0.0) : 0.0;

  // 2. Damping.
  bool damping = false;
  if (std::abs(a.stageAnalysisType) != kKwFrequencydomain) {
    // The stabilising stiffness damping of a hyperelastic point acts in dynamic stages only: in a
    // static stage the velocity is the step's displacement over its pseudo-time, and a force
    // beta K v would shift the equilibrium (by beta K tr(v) in the pressure of a nearly
    // incompressible law).
    if (c.hyperelasticKind != 0 && a.dynamicSwitch == -kKwOn) {
      double Z = beta + 1e-4;
      if (constraintHooks().contactSurfacesPresent()) Z += 0.02;
      beta += a.newtonIteration > 3 ? Z : (4 - a.newtonIteration) * Z;
    }
    damping = beta > 0.0;
  }

  // 3. Body load.
  const int32_t velocity = groups.velocity;
  const int32_t temperature = groups.temperature;
  double* body = out.body;
  double* point = out.point;
  point[0] = c.coordinates[0];
  point[1] = shape.dimension > 1 ? c.coordinates[1] : 0.0;
  point[2] = shape.dimension > 2 ? c.coordinates[2] : 0.0;
  bool bodyLoad = addAccelerationLoad(body, point) != 0;
  if (bodyLoad && a.dynamicSwitch == -kKwOn && velocity >= 0) {
    double v[3] = {};
    for (int32_t i = 0; i < shape.dimension; ++i) v[i] = state[shape.valueIndex(velocity, i)];
    addCoriolisTerm(body, v);
  }
  if (temperature >= 0 && m) {
    const double alpha = firstPropertyValue(m->prop_thermal_expansion.get(), c.element, state, 0.0);
    const double Tref = firstPropertyValue(m->prop_thermal_expansion_ref.get(), c.element, state, 0.0);
    rho *= 1.0 - alpha * (state[temperature] - Tref);
  }
  out.beta = beta;
  out.heatFraction = heatFraction;
  out.rho = rho;
  out.damping = damping;
  out.bodyLoad = bodyLoad;
}

// The material state of the point before its update: its old tensors, user variables, damage and
// equivalent plastic strain (userOld and userCurrent: 64 doubles each, which s points to).
__attribute__((always_inline)) inline void readPointState(const ElementPointContext& c, const AnalysisLayout& a,
                                                          const PointGroups& groups, const double* point,
                                                          double* userOld, double* userCurrent, MaterialPointState& s) {
  const PassShape shape = passShape(c);
  bindPointRecords(c, point, s);
  // The tensors of absent groups stay 0 as s starts.
  const PointStateView old(c.oldValues, groups, shape.valuesPerVariable);
  const PointStateView current(c.currentValues, groups, shape.valuesPerVariable);
  old.stress(a.leastSquaresFlag != 0, s.stressIn);
  old.totalStrain(s.totalStrainOld);
  old.plasticStrain(s.plasticStrainOld);
  old.creepStrain(s.creepStrainOld);
  old.backStress(s.backStressOld);
  for (int32_t k = 0; k < groups.userCount && k < 64; ++k) {
    userOld[k] = old.userVariable(k);
    userCurrent[k] = current.userVariable(k);
  }
  s.userVariablesOld = userOld;
  s.userVariablesCurrent = userCurrent;
  s.damageOld = old.damage();
  s.damage = current.damage();
  s.equivalentPlasticStrainOld = old.equivalentPlasticStrain();
}

// The scalar changes of the updated point that both its nodal terms and its new state take.
struct PointScalarChanges {
  double plasticVolume = 0.0;    // the trace of the plastic strain increment
  double voidRatio = 0.0;
  double energyIncrement = 0.0;  // (sigma_new - sigma_old) : d eps, with an energy group
  bool plasticHeating = false;
  double plasticHeat = 0.0;      // the heat fraction of sigma : d eps_p
};

__attribute__((always_inline)) inline PointScalarChanges pointScalarChanges(const ElementPointContext& c,
                                                                            const MaterialPointState& s,
                                                                            const PointGroups& groups,
                                                                            double heatFraction) {
  PointScalarChanges changes;
  const double* dPlastic = s.plasticStrainIncrement;
  changes.plasticVolume = dPlastic[0] + dPlastic[4] + dPlastic[8];
  changes.voidRatio = groups.voidStart >= 0 ? c.currentValues[groups.voidStart] : 0.0;
  double energyIncrement = 0.0;
  if (groups.energyStart >= 0) {
    for (int32_t i = 0; i < 9; ++i) energyIncrement += (s.stressOut[i] - s.stressIn[i]) * s.strainIncrement[i];
  }
  changes.energyIncrement = energyIncrement;
  changes.plasticHeating = groups.plasticStart >= 0 && groups.temperature >= 0;
  changes.plasticHeat = changes.plasticHeating ? heatFraction * contract(s.stressOut, dPlastic) : 0.0;
  return changes;
}

// 10. Nodal terms of the point variables. Every term goes to its own row of a node (the
// temperature row alone takes two, added in the order below), so the terms may be taken group
// by group; what a term needs is formed only when its group is there.
__attribute__((always_inline)) inline void addPointVariableTerms(const ElementPointContext& c, const AnalysisLayout& a,
                                                                 const MaterialPointState& s,
                                                                 const PointGroups& groups,
                                                                 const PointScalarChanges& changes,
                                                                 const double* userOld, const double* userCurrent) {
  const PassShape shape = passShape(c);
  const auto variableOf = [&shape](int32_t start) { return start / shape.valuesPerVariable; };
  const double dt = c.stepIncrement;
  const double w = c.weight;
  const int32_t temperature = groups.temperature;
  const int32_t stressStart = groups.stressStart, elasticStart = groups.elasticStart;
  const int32_t plasticStart = groups.plasticStart, creepStart = groups.creepStart, totalStart = groups.totalStart;
  const int32_t backStart = groups.backStart, damageStart = groups.damageStart;
  const int32_t epsPlasticStart = groups.epsPlasticStart, yieldStart = groups.yieldStart;
  const int32_t userStart = groups.userStart, userCount = groups.userCount;
  const int32_t voidStart = groups.voidStart, energyStart = groups.energyStart;
  const bool leastSquaresStress = groups.leastSquaresStress;
  double* Rv = c.residual;
  const double* dPlastic = s.plasticStrainIncrement;
  const double plasticVolume = changes.plasticVolume;
  const double voidRatio = changes.voidRatio;
  const double energyIncrement = changes.energyIncrement;
  const bool plasticHeating = changes.plasticHeating;
  const double plasticHeat = changes.plasticHeat;
  // The rows of a tensor group: the six changes (upper triangle, in the order of the group's
  // variables) of the point, to, or to minus from, added node by node.
  struct TensorRows {
    int32_t variable;
    double six[6];
  };
  TensorRows tensors[6];  // the first tensorCount set below
  int32_t tensorCount = 0;
  // The upper triangle (0, 1, 2, 4, 5 and 8 of the full tensor) in the order of the group's
  // variables (symmetricIndex).
  constexpr int32_t kUpper[6] = {0, 1, 2, 4, 5, 8};
  const auto addTensorGroup = [&](int32_t start, const double* to, const double* from) {
    if (start < 0) return;
    TensorRows& rows = tensors[tensorCount++];
    rows.variable = variableOf(start);
    if (from != nullptr) {
#pragma GCC unroll 6
      for (int32_t v = 0; v < 6; ++v) rows.six[v] = to[kUpper[v]] - from[kUpper[v]];
    } else {
#pragma GCC unroll 6
      for (int32_t v = 0; v < 6; ++v) rows.six[v] = to[kUpper[v]];
    }
  };
  addTensorGroup(leastSquaresStress ? -1 : stressStart, s.stressOut, s.stressIn);
  // A piezoelectric material's nodal stress is its total stress: the law's (elastic) stress and
  // the coupling's part P grad(phi), which the point's record does not hold.
  if (!leastSquaresStress && stressStart >= 0) {
    double piezo[6];
    if (piezoelectricStressChange(c, piezo)) {
      for (int32_t v = 0; v < 6; ++v) tensors[tensorCount - 1].six[v] += piezo[v];
    }
  }
  addTensorGroup(backStart, s.backStressNew, s.backStressOld);
  addTensorGroup(elasticStart, s.elasticStrainIncrement, nullptr);
  addTensorGroup(plasticStart, dPlastic, nullptr);
  addTensorGroup(creepStart, s.creepStrainNew, s.creepStrainOld);
  addTensorGroup(totalStart, s.strainIncrement, nullptr);
  const bool scalarTerms = userCount > 0 || damageStart >= 0 || yieldStart >= 0 || epsPlasticStart >= 0 ||
                           plasticHeating || (voidStart >= 0 && plasticStart >= 0) || energyStart >= 0 ||
                           (temperature >= 0 && a.userSubroutinesActive != 0);
  const double scale = 1.0 / dt;
  // The nodes that take the terms and their weights, a chunk at a time: w P_j for the point
  // variables (P the projection weights, N itself unless the element extrapolates to its nodes)
  // and w N_j for the temperature.
  const double* P = projectionWeights(c);
  constexpr int32_t kChunk = 32;
  for (int32_t first = 0; first < shape.nodeCount; first += kChunk) {
    int32_t nodes[kChunk];
    double weights[kChunk], heatWeights[kChunk];
    int32_t count = 0;
    const int32_t end = std::min(shape.nodeCount, first + kChunk);
    for (int32_t j = first; j < end; ++j) {
      if (std::fabs(P[j]) <= 1e-10 && std::fabs(c.N[j]) <= 1e-10) continue;
      nodes[count] = j * shape.unknownsPerNode;
      weights[count] = w * P[j];
      heatWeights[count] = w * c.N[j];
      ++count;
    }
    for (int32_t g = 0; g < tensorCount; ++g) {
      // The first four rows side by side (one AVX register where the code is built for it), then two.
      using Quad = double __attribute__((vector_size(32)));
      Quad s0123;
      std::memcpy(&s0123, tensors[g].six, sizeof s0123);
      const DoublePair s45 = loadPair(tensors[g].six + 4);
      double* rows = Rv + tensors[g].variable;
      for (int32_t i = 0; i < count; ++i) {
        double* r = rows + nodes[i];
        const double wP = weights[i];
        Quad r0123;
        std::memcpy(&r0123, r, sizeof r0123);
        r0123 += wP * s0123 * scale;
        std::memcpy(r, &r0123, sizeof r0123);
        storePair(r + 4, loadPair(r + 4) + wP * s45 * scale);
      }
    }
    if (!scalarTerms) continue;
    for (int32_t i = 0; i < count; ++i) {
      const double wP = weights[i];
      const int32_t base = nodes[i];
      for (int32_t q = 0; q < userCount; ++q) {
        Rv[base + variableOf(userStart) + q] += wP * (userCurrent[q] - userOld[q]) / dt;
      }
      if (damageStart >= 0) Rv[base + variableOf(damageStart)] += wP * (s.damage - s.damageOld) / dt;
      if (yieldStart >= 0) Rv[base + variableOf(yieldStart)] += wP * (s.yieldValue - c.oldValues[yieldStart]) / dt;
      if (epsPlasticStart >= 0) {
        Rv[base + variableOf(epsPlasticStart)] += wP * (s.equivalentPlasticStrain - s.equivalentPlasticStrainOld) / dt;
      }
      if (plasticHeating) Rv[base + variableOf(temperature)] += heatWeights[i] * plasticHeat / dt;
      if (voidStart >= 0 && plasticStart >= 0) {
        Rv[base + variableOf(voidStart)] += wP * (1.0 - voidRatio) * voidRatio * plasticVolume;
      }
      if (energyStart >= 0) Rv[base + variableOf(energyStart)] += wP * (energyIncrement - c.currentValues[energyStart]);
      if (temperature >= 0 && a.userSubroutinesActive != 0) {
        Rv[base + variableOf(temperature)] += heatWeights[i] * s.heatGeneration;
      }
    }
  }
}

// 11. The point's new state.
__attribute__((always_inline)) inline void writePointState(const ElementPointContext& c, const MaterialPointState& s,
                                                           const PointGroups& groups,
                                                           const PointScalarChanges& changes,
                                                           const double* userCurrent) {
  const int32_t valuesPerVariable = c.layout->valuesPerVariable;
  const PointStateView previous(c.oldRecord, groups, valuesPerVariable);
  const WritablePointStateView record(c.newRecord, groups, valuesPerVariable);
  const bool plastic = groups.plasticStart >= 0;
  if (!groups.leastSquaresStress) record.setStress(s.stressOut);
  if (groups.elasticStart >= 0) {
    double e[9];
    previous.elasticStrain(e);
    for (int32_t i = 0; i < 9; ++i) e[i] += s.elasticStrainIncrement[i];
    record.setElasticStrain(e);
  }
  if (plastic) {
    double e[9];
    previous.plasticStrain(e);
    for (int32_t i = 0; i < 9; ++i) e[i] += s.plasticStrainIncrement[i];
    record.setPlasticStrain(e);
  }
  record.setCreepStrain(s.creepStrainNew);
  record.setTotalStrain(s.totalStrainNew);
  record.setBackStress(s.backStressNew);
  record.setDamage(s.damage);
  record.setEquivalentPlasticStrain(s.equivalentPlasticStrain);
  record.setYieldValue(s.yieldValue);
  for (int32_t q = 0; q < groups.userCount; ++q) record.setUserVariable(q, userCurrent[q]);
  if (plastic) record.addHeat(changes.plasticHeat);
  if (plastic) record.setVoidRatio(changes.plasticVolume * (1.0 - changes.voidRatio) * changes.voidRatio);
  record.setEnergy(changes.energyIncrement);
  if (groups.userCount > 0) record.addHeat(s.heatGeneration);
}

// 5. The point's kinematics and the strain its law works on, eps_new = eps_old + Delta eps of the
// formulation's measure (the Hencky strain for a plastic law under total_lagrangian, the Biot
// strain of an exact polar decomposition for the other laws there), into the material state.
__attribute__((always_inline)) inline HyperelasticPoint pointStrains(const ElementPointContext& c, const double* point,
                                                                     bool logarithmic, PointKinematicsResult& k,
                                                                     MaterialPointState& s) {
  const PassShape shape = passShape(c);
  const ElementPassLayout& layout = *c.layout;
  const double dt = c.stepIncrement;
  // Any other law under total_lagrangian (3-D, translations only) takes the strain of Fbar too,
  // and R and U of one exact polar decomposition, so that its tangent below is the slope of its
  // force to the precision of the arithmetic.
  const bool totalLagrangian = c.formulation == -kKwTotalLagrangian;
  const bool biotLaw = totalLagrangian && c.hyperelasticKind == 0 && !logarithmic && shape.dimension == 3 &&
                       !c.rotationDofs && c.directorShell == nullptr;
  // So does a director shell under it (the iterated decomposition stops at a turn of 1e-7, a
  // noise in the forces below which Newton's iteration of a shell rolled far cannot go), and a
  // point on the Hencky strain. Their kinematics form F alone: the iterated decomposition runs
  // only where the exact one fails, on the F the point ends with.
  const bool directorShellBiot = c.directorShell != nullptr && totalLagrangian && !logarithmic;
  const bool exactFollows = biotLaw || directorShellBiot || logarithmic;
  pointKinematics(layout, c.material, c.oldValues, c.currentValues, c.gradientOld, c.gradientCurrent, s.totalStrainOld,
                  point, c.rotationState, c.formulation, c.smallRotation, c.axisymmetric, dt, k, logarithmic,
                  exactFollows);
  HyperelasticPoint hyper = hyperelasticPointKinematics(c, s.totalStrainOld, k, logarithmic, biotLaw, exactFollows);
  bool exact = false;
  if (hyper.biot || directorShellBiot) {
    exact = takeExactBiotStrain(k, s.totalStrainOld, hyper);
  } else if (logarithmic && exactPolarDecomposition(k.F, k.Rt, k.totalStrainNew)) {
    for (int32_t i = 0; i < 9; ++i) k.strainIncrement[i] = k.totalStrainNew[i] - s.totalStrainOld[i];
    exact = true;
  }
  if (exact) {
    storeRotation(k.Rt, c.rotationState);
  } else if (exactFollows) {
    iteratedTotalLagrangianStrain(c.rotationState, s.totalStrainOld, logarithmic, k);
  }
  std::copy(k.strainIncrement, k.strainIncrement + 9, s.strainIncrement);
  std::copy(k.totalStrainNew, k.totalStrainNew + 9, s.totalStrainNew);
  s.oldDeformationGradient = k.F0;
  s.deformationGradient = k.F;
  s.rotation = k.Ru;
  s.normal = c.normal;
  s.shellAxes = c.shellAxes;
  s.formulation = c.formulation;
  s.rotationDofs = c.rotationDofs;
  s.hyperelasticKind = c.hyperelasticKind;
  s.stepIncrement = dt;

  return hyper;
}

// A plastic law under the logarithmic strain starts from the Kirchhoff stress in the unturned axes of
// the step's start, tau = R0^T (J0 sigma) R0; the stored stress and back stress are kept to be put
// back after the law. Gives the volume ratio J of the step's end.
__attribute__((always_inline)) inline double startLogarithmicLaw(const PointKinematicsResult& k, const PointGroups& groups,
                                                                MaterialPointState& s, double* storedStress,
                                                                double* storedBackStress) {
  std::copy(s.stressIn, s.stressIn + 9, storedStress);
  std::copy(s.backStressOld, s.backStressOld + 9, storedBackStress);
  double oldVolumeRatio = determinant(k.F0, 3);
  double volumeRatio = determinant(k.F, 3);
  if (!(oldVolumeRatio > 0.0)) oldVolumeRatio = 1.0;
  if (!(volumeRatio > 0.0)) volumeRatio = 1.0;
  // The stored stress is the Cauchy stress in the global frame; the law continues from the
  // Kirchhoff stress in the unturned axes of the step's start, as it finds its plastic strain.
  // So does the back stress.
  for (double& v : s.stressIn) v *= oldVolumeRatio;
  double R0[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}, R0t[9];
  exactPolarDecomposition(k.F0, R0, nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) R0t[i * 3 + j] = R0[j * 3 + i];
  }
  rotateTensor(R0t, s.stressIn);
  if (groups.backStart >= 0) rotateTensor(R0t, s.backStressOld);
  return volumeRatio;
}

// The law's update, in its own axes: an anisotropic law under updated_lagrangian reads its inputs
// turned back by R0 and gives its stress and tangent turned forth again, sigma = R0 sigma' R0^T.
__attribute__((always_inline)) inline void updateMaterialInItsAxes(const ElementPointContext& c,
                                                                  const PointKinematicsResult& k, MaterialPointState& s) {
  const cmaterial* m = c.materialData;
  // An anisotropic law under updated_lagrangian: its axes turn with the body, by R of the polar
  // decomposition of the total deformation gradient at the step's start (the step's own turn Ru
  // follows in 8.). The law works in its unturned axes: the stress it continues from and the
  // step's strain are turned back by R0, its stress and tangent forth again. A rigid turn then
  // leaves the law's axes on the body's, and the tangent stays the slope of the stress.
  double anisotropicTurn[9];
  const bool turnedAxes = c.formulation == -kKwUpdatedLagrangian && !c.smallRotation && !c.rotationDofs &&
                          c.hyperelasticKind == 0 && c.directorShell == nullptr && m != nullptr &&
                          m->mat_aniso_stress && updatedLagrangianStartRotation(k, anisotropicTurn);
  // The tensors the law reads, turned back and restored after it (the stored ones stay global).
  double* const lawInputs[] = {s.stressIn,         s.backStressOld,    s.strainIncrement, s.totalStrainOld,
                               s.totalStrainNew,   s.plasticStrainOld, s.creepStrainOld};
  double storedInputs[7][9];
  if (turnedAxes) {
    double back[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) back[i * 3 + j] = anisotropicTurn[j * 3 + i];
    }
    for (int32_t g = 0; g < 7; ++g) {
      std::copy(lawInputs[g], lawInputs[g] + 9, storedInputs[g]);
      rotateTensor(back, lawInputs[g]);
    }
  }
  updateContinuumMaterial(s);
  if (turnedAxes) {
    for (double* out : {s.stressOut, s.backStressNew, s.elasticStrainIncrement, s.plasticStrainIncrement,
                        s.creepStrainNew}) {
      rotateTensor(anisotropicTurn, out);
    }
    rotatePointTangent(anisotropicTurn, s.tangent);
    for (int32_t g = 0; g < 7; ++g) std::copy(storedInputs[g], storedInputs[g] + 9, lawInputs[g]);
  }
}

// After a plastic law under the logarithmic strain: its tangent made the rate tangent of the
// Cauchy stress less the convected part of tau, per current volume, sigma = tau / J; the stored
// stress and back stress put back.
__attribute__((always_inline)) inline void finishLogarithmicLaw(const PointKinematicsResult& k, MaterialPointState& s,
                                                               const double* storedStress,
                                                               const double* storedBackStress, double volumeRatio) {
  logarithmicRateTangent(k, s.stressOut, s.tangent);
  // The law's tangent relates the Kirchhoff stress to the logarithmic strain; the element's
  // stiffness pairs the rate of the Cauchy stress with the initial-stress block, so the
  // tangent loses the stress's own convected part, (d_ik tau_jl + d_il tau_jk + tau_ik d_jl +
  // tau_il d_jk) / 2, and is taken per current volume.
  const double* tau = s.stressOut;
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = i; j < 3; ++j) {
      for (int32_t p = 0; p < 3; ++p) {
        for (int32_t q = p; q < 3; ++q) {
          const double convected = 0.5 * ((i == p ? tau[j * 3 + q] : 0.0) + (i == q ? tau[j * 3 + p] : 0.0) +
                                          (j == q ? tau[i * 3 + p] : 0.0) + (j == p ? tau[i * 3 + q] : 0.0));
          s.tangent[symmetricIndex(i, j) * 6 + symmetricIndex(p, q)] -= convected;
        }
      }
    }
  }
  // The stored tensors stay as they were: the point's new ones are written as their changes.
  std::copy(storedStress, storedStress + 9, s.stressIn);
  std::copy(storedBackStress, storedBackStress + 9, s.backStressOld);
  for (double& v : s.stressOut) v /= volumeRatio;
  for (double& v : s.tangent) v /= volumeRatio;
}

// After a law of the Biot strain: its rate tangent, whether the stress's own terms enter the
// stiffness, and a hyperelastic point's volume scale on its stress and tangent.
__attribute__((always_inline)) inline void finishBiotAndVolume(const PointKinematicsResult& k, HyperelasticPoint& hyper,
                                                              MaterialPointState& s) {
  if (hyper.biot) {
    biotRateTangent(k, hyper, s.stressOut, s.tangent);
    // The stress's own terms only where the strain is small, the range of a law of the Biot
    // strain: their skew part, which the symmetric stiffness cannot hold, is of the order of the
    // strain times the law's tangent, and at a strain of tens of percent (a far start of Newton's
    // iteration, as a support turned through a radian in one step leaves it) their symmetric part
    // alone can make the stiffness indefinite.
    double largest = 0.0;
    for (const double v : k.totalStrainNew) largest = std::max(largest, std::fabs(v));
    hyper.stressTerms = largest < 0.05;
  }
  if (hyper.volumeScale != 1.0) {
    for (double& v : s.stressOut) v *= hyper.volumeScale;
    for (double& v : s.tangent) v *= hyper.volumeScale;
  }
}

// 8. The stress, back stress and tangent turned to the global frame, sigma = R sigma' R^T, by the
// step's turn Ru (updated_lagrangian) or the total one Rt (total_lagrangian).
__attribute__((always_inline)) inline void turnPointToGlobal(const ElementPointContext& c, const PointKinematicsResult& k,
                                                            const PointGroups& groups, bool logarithmic,
                                                            const HyperelasticPoint& hyper, MaterialPointState& s) {
  const double* R = c.formulation == -kKwUpdatedLagrangian ? k.Ru
                    : c.formulation == -kKwTotalLagrangian ? k.Rt
                                                           : nullptr;
  if (R) {
    // A Biot point's stress is symmetric (a law of the symmetric U - I).
    if (hyper.biot) {
      turnSymmetricTensor(R, s.stressOut);
    } else {
      rotateTensor(R, s.stressOut);
    }
    // The back stress is read only where the layout keeps it.
    if (groups.backStart >= 0) rotateTensor(R, s.backStressNew);
    // Every law gives its tangent in the frame of its stress, the unturned one: it turns with
    // the stress, as the strain operator is that of the current configuration (a director
    // shell's law works in the axes of the unturned shell, a plastic point under the logarithmic
    // strain in those of its stress). An isotropic tangent is the same in every frame.
    // A Biot point's rate tangent may have been turned with its rate terms already.
    const bool turned = hyper.biot && hyper.tangentTurned;
    if (!turned && (c.hyperelasticKind != 0 || c.directorShell != nullptr || logarithmic || hyper.biot ||
                    !isotropicTangent(s.tangent))) {
      rotatePointTangent(R, s.tangent);
    }
  }
}

// Built also for AVX and chosen at run time where the processor has it (wider clearing and
// copying of the point state; neither build fuses a multiply and an add, so the numbers are the
// same). The choice is made by a test of the processor, not by the loader: a loader-resolved
// choice runs before a sanitizer's run time is set up. Its parts are inlined into it, and so
// built for its instruction set too.
__attribute__((always_inline)) inline void solidPointKernelBody(const ElementPointContext& c) {
  const AnalysisLayout& a = analysisLayout();
  const PassShape shape = passShape(c);
  const ElementPassLayout& layout = *c.layout;
  const double dt = c.stepIncrement;

  // 1 to 3. Material data, damping and body load.
  const PointGroups groups = pointGroups(layout, a);
  PointLoads loads;
  pointLoads(c, a, groups, loads);
  const double beta = loads.beta;
  const double rho = loads.rho;
  const bool damping = loads.damping;
  const bool bodyLoad = loads.bodyLoad;
  const double* body = loads.body;
  const double* point = loads.point;
  const int32_t velocity = groups.velocity;

  // 4. Point variables.
  MaterialPointState s;
  double userOld[64] = {}, userCurrent[64] = {};
  readPointState(c, a, groups, point, userOld, userCurrent, s);

  // 5. Kinematics (the initial state of a first pass enters as the old state only).
  // A solid point of a plasticity law under total_lagrangian works on the Hencky strain: its
  // law gives the Kirchhoff stress in the unturned axes, the Cauchy stress is that over J.
  const cmaterial* m = c.materialData;
  const bool logarithmic = c.formulation == -kKwTotalLagrangian && c.hyperelasticKind == 0 && !c.rotationDofs &&
                           c.directorShell == nullptr && m != nullptr &&
                           (m->prop_vonmises_yield || m->prop_mohrcoulomb || m->prop_user_plasticity);
  PointKinematicsResult k;
  HyperelasticPoint hyper = pointStrains(c, point, logarithmic, k, s);

  // 7. Material update.
  double volumeRatio = 1.0;
  double storedStress[9], storedBackStress[9];
  if (logarithmic) volumeRatio = startLogarithmicLaw(k, groups, s, storedStress, storedBackStress);
  updateMaterialInItsAxes(c, k, s);
  if (logarithmic) finishLogarithmicLaw(k, s, storedStress, storedBackStress, volumeRatio);
  finishBiotAndVolume(k, hyper, s);

  // 8. Rotation to the global frame.
  turnPointToGlobal(c, k, groups, logarithmic, hyper, s);

  // 9. Assembly.
  if (a.leastSquaresFlag != 0) {
    double acceleration[3] = {};
    if (a.dynamicSwitch == -kKwOn && velocity >= 0) {
      for (int32_t i = 0; i < shape.dimension; ++i) {
        const int32_t v = shape.valueIndex(velocity, i);
        acceleration[i] = (c.currentValues[v] - c.oldValues[v]) / dt;
      }
    }
    assembleLeastSquares(c, s.tangent, rho, bodyLoad ? body : nullptr, acceleration);
  } else {
    assembleStandard(c, s, beta, damping, rho, bodyLoad ? body : nullptr, hyper);
  }

  // 10 and 11. The nodal terms of the point variables and the point's new state.
  const PointScalarChanges changes = pointScalarChanges(c, s, groups, loads.heatFraction);
  addPointVariableTerms(c, a, s, groups, changes, userOld, userCurrent);
  writePointState(c, s, groups, changes, userCurrent);
}

__attribute__((target("avx"))) void solidPointKernelAvx(const ElementPointContext& c) { solidPointKernelBody(c); }

void solidPointKernelPlain(const ElementPointContext& c) { solidPointKernelBody(c); }

}  // namespace

void solidPointKernel(const ElementPointContext& c) {
  if (processorHas(InstructionSet::Avx)) {
    solidPointKernelAvx(c);
  } else {
    solidPointKernelPlain(c);
  }
}

}  // namespace vorbix
