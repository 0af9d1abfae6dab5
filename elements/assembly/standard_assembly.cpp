#include "elements/assembly/standard_assembly.h"

#include <cstddef>
#include <cstdint>

#include "analysis_data/analysis_layout.h"
#include "elements/common/equation_blocks.h"
#include "elements/common/pass_shape.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/prestress/initial_stress.h"
#include "elements/simd/double_pair.h"
#include "elements/simd/instruction_set.h"
#include "elements/simd/solid_vector_kernels.h"

namespace vorbix {

namespace {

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
  if (c.stiffnessUnread && !damping && !initialStress && dof == shape.dimension && c.directorShell == nullptr &&
      (c.equationStiffness != nullptr || c.geometric == nullptr || a.geometricMatrixMode == 0)) {
    // Nothing reads the stiffness: its diagonal alone (the entries every path below gives it,
    // in either order of the matrix), in the stiffness's scratch.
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

}  // namespace

void assembleStandard(const ElementPointContext& c, const MaterialPointState& s, double beta, bool damping, double rho,
                      const double* body, const HyperelasticPoint& hyper) {
  if (processorHas(InstructionSet::Avx)) {
    assembleStandardAvx(c, s, beta, damping, rho, body, hyper);
  } else {
    assembleStandardPlain(c, s, beta, damping, rho, body, hyper);
  }
}

}  // namespace vorbix
