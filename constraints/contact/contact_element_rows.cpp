// The rows of a contact: the forces and stiffness of an analytic partner in the node's own records,
// and the contact element of a face partner (the node and the face's corners).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "constraints/contact/contact_node_pass.h"
#include "core/parallel/parallel_region.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/worker/packed_matrix.h"

namespace vorbix::contact_detail {

// Where the node pass puts the coupling between velocity components i < l of an analytic
// contact in the nodal matrix block (U unknowns per node, v the first velocity unknown): row i,
// column l; the first component has no row of its own (row 0 holds the diagonal additions), so
// its coupling with component l sits in row l, column 0, which no other term uses.
std::size_t couplingEntry(int32_t U, int32_t v, int32_t i, int32_t l) {
  return i == 0 ? static_cast<std::size_t>(l * U + v) : static_cast<std::size_t>(i * U + v + l);
}

// An analytic partner: the forces and the normal part of the stiffness into the node's own records,
// the friction part with its couplings as a contact element of the node alone.
void NodeWorker::assembleAnalytic(int32_t node, ContactState& c, std::span<double> block, std::size_t flagAt,
                                  bool mechanical, bool friction, int32_t d, double dt, double g, const double* nv,
                                  double Fn, double Ff, const double* t1, int32_t state, const double (&C)[3][3],
                                  const double (&T)[3][3], double cs, double kn, double* velocity,
                                  const Stabiliser& stabilised) {
  // Into the node's own records.
  count(node);
  if (mechanical) {
    for (int32_t i = 0; i < d; ++i) velocity[i] = velocityOf(L_, node, i);
    for (int32_t i = 0; i < d; ++i) {
      const int32_t unknown = L_.velocityVariable + i;
      if (g <= 0.0 || holdsClosed_) add(node, unknown, Fn * nv[i]);
      if (state >= 3) add(node, unknown, -(Ff * t1[i]));
      add(node, unknown, -(cs * kn * stabilised(velocity, i)));
      // The normal part: the diagonal terms go to the diagonal additions (row 0 of the block),
      // each coupling between two components once to the place contactCouplings reads it from.
      const std::size_t diagonalAt = static_cast<std::size_t>(unknown);
      if (diagonalAt < block.size()) {
        block[diagonalAt] += (C[i][i] - T[i][i]) * dt + cs * kn * (friction ? nv[i] * nv[i] : 1.0);
      }
      for (int32_t l = i + 1; l < d; ++l) {
        const std::size_t at = couplingEntry(L_.U, L_.velocityVariable, i, l);
        if (at < block.size()) block[at] += (C[i][l] - T[i][l]) * dt;
      }
    }
    if (flagAt < block.size()) block[flagAt] = 1.0;
    // The friction part with all its couplings: a contact element of the node alone. Friction
    // turns with the slip in every direction of the surface, and without the couplings Newton
    // crawls wherever the slip runs across the coordinate directions.
    if (friction) {
      int32_t id = 0, copy = 0;
      nextLockedId(&id, &copy);
      const int32_t index = c.elementListBase + id;
      const std::array<int32_t, 2> record{kContactElementType, node};
      mdbWriteIntRecord(kDbSolverElement, index, record.data(), 2);
      const int32_t order = L_.n;
      matrix_.assign(static_cast<std::size_t>(order) * order, 0.0);
      for (int32_t i = 0; i < d; ++i) {
        for (int32_t l = 0; l < d; ++l) {
          const int32_t ki = L_.velocityEquation[i], kl = L_.velocityEquation[l];
          if (ki >= 0 && kl >= 0) matrix_[static_cast<std::size_t>(ki) * order + static_cast<std::size_t>(kl)] = T[i][l] * dt;
        }
      }
      if (L_.storeMatrices) {
        packElementMatrix(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, index, 0, order * order, matrix_.data(), words_);
      }
    }
  }
}

// The normal force moves with the contact point: as the node slides over the face, the share
// of each corner changes (the weights' surface gradients c_j), and as the corners move, the
// face normal turns (d nv / d x_j = -c_j nv^T), which at the depth g moves the point over the
// face again. With these terms the matrix is the derivative of the residual of a flat face even
// while the bodies slide against each other.
template <class At>
void NodeWorker::addContactPointMotion(const Partner& p, int32_t m, int32_t nodesOfElement, int32_t d, double dt,
                                       double g, double Fn, const double* N, const double* nv, const At& at) const {
  double xc[9][3] = {};
  double c9[9][3] = {};
  bool placed = true;
  for (int32_t j = 0; j < m && placed; ++j) {
    double start[3];
    placed = positions(p.cornerNodes[j], d, start, xc[j]);
  }
  // Over the edge the weights stay as they are while the node moves on.
  const double slide = p.beyondEdge ? 0.0 : 1.0;
  if (placed && weightGradients(d, m, xc, p.w, c9)) {
    // c of the element's nodes: none for the contact node itself.
    const auto grad = [&](int32_t j, int32_t i) { return j == 0 ? 0.0 : c9[j - 1][i]; };
    for (int32_t j = 0; j < nodesOfElement; ++j) {
      for (int32_t l = 0; l < nodesOfElement; ++l) {
        double cc = 0.0;  // c_j . c_l: how a corner's motion along the normal, at the depth g, moves the point
        for (int32_t i = 0; i < d; ++i) cc += grad(j, i) * grad(l, i);
        for (int32_t i = 0; i < d; ++i) {
          const int32_t ki = L_.velocityEquation[i];
          if (ki < 0) continue;
          for (int32_t ii = 0; ii < d; ++ii) {
            const int32_t kl = L_.velocityEquation[ii];
            if (kl < 0) continue;
            at(j, ki, l, kl) -= dt * Fn * (slide * N[l] * nv[i] * grad(j, ii) + N[j] * grad(l, i) * nv[ii] - g * cc * nv[i] * nv[ii]);
          }
        }
      }
    }
  }
}

// A face partner: a contact element of the node and the face's corner nodes, with the
// conductances' fluxes and the mechanical forces and stiffness.
void NodeWorker::assembleFaceElement(int32_t node, const Partner& p, ContactState& c, std::span<double> block,
                                     std::size_t flagAt, const Conduction (&conduction)[3], bool mechanical,
                                     bool friction, int32_t d, double dt, double g, const double* nv, double Fn,
                                     double Ff, const double* t1, int32_t state, const double (&C)[3][3], double cs,
                                     double kn, double kf, double H, const Stabiliser& stabilised) {
  // A contact element: the node and the face's corner nodes.
  const int32_t m = p.corners;
  const int32_t nodesOfElement = m + 1;
  int32_t id = 0, copy = 0;
  nextLockedId(&id, &copy);
  const int32_t index = c.elementListBase + id;
  std::array<int32_t, 11> record{};
  record[0] = kContactElementType;
  record[1] = node;
  for (int32_t j = 0; j < m; ++j) record[static_cast<std::size_t>(2 + j)] = p.cornerNodes[j];
  mdbWriteIntRecord(kDbSolverElement, index, record.data(), m + 2);
  double N[10] = {};
  N[0] = -1.0;
  for (int32_t j = 0; j < m; ++j) N[j + 1] = p.w[j];
  int32_t nodeList[10] = {};
  nodeList[0] = node;
  for (int32_t j = 0; j < m; ++j) nodeList[j + 1] = p.cornerNodes[j];
  const int32_t order = nodesOfElement * L_.n;
  matrix_.assign(static_cast<std::size_t>(order) * order, 0.0);
  const auto at = [&](int32_t j, int32_t kk, int32_t l, int32_t ll) -> double& {
    return matrix_[static_cast<std::size_t>(j * L_.n + kk) * order + static_cast<std::size_t>(l * L_.n + ll)];
  };
  const double ks = cs * std::min(kn, kf);
  // The stabilising damper acts on the velocity of the node relative to its point on the face
  // (sum of N_l v_l), with equal and opposite forces on the node and the face's corners: it
  // steadies the contact without loading the bodies from outside, so that the reactions at
  // their supports balance.
  double relative[3] = {0.0, 0.0, 0.0};
  if (mechanical) {
    for (int32_t l = 0; l < nodesOfElement; ++l) {
      for (int32_t i = 0; i < d; ++i) relative[i] += N[l] * velocityOf(L_, nodeList[l], i);
    }
  }
  // The flow integrated over the node's faces: the part that meets the partner face here (K of
  // the node's first group when that is the partner's), the rest as contact elements of their own.
  const bool integrated = !groups_.empty();
  const double(*K)[5] = integrated && groups_.front().face == p.faceIndex ? groups_.front().K : nullptr;
  for (int32_t j = 0; j < nodesOfElement; ++j) {
    const int32_t nj = nodeList[j];
    count(nj);
    // The flux q enters the node and leaves the face by the shape vector; the matrix is the
    // derivative of that residual (q = h N.v over the element's values v). Friction heat goes
    // half to each side.
    for (const Conduction& x : conduction) {
      if (!x.on) continue;
      const double heat = x.frictionHeat ? std::fabs(N[j]) * 0.5 * H : 0.0;
      if (!integrated) {
        add(nj, x.variable, heat - N[j] * x.q);
        for (int32_t l = 0; l < nodesOfElement; ++l) at(j, x.equation, l, x.equation) += N[j] * x.h * N[l];
        continue;
      }
      // The integral: residual -h K v, matrix h K.
      double flow = 0.0;
      if (K != nullptr) {
        for (int32_t l = 0; l < nodesOfElement; ++l) {
          flow += K[j][l] * valueOf(x.start, nodeList[l]);
          at(j, x.equation, l, x.equation) += x.h * K[j][l];
        }
      }
      add(nj, x.variable, heat - x.h * flow);
    }
    if (mechanical) {
      for (int32_t i = 0; i < d; ++i) {
        const int32_t unknown = L_.velocityVariable + i;
        if (g <= 0.0 || holdsClosed_) add(nj, unknown, -(Fn * nv[i] * N[j]));
        if (state >= 3) add(nj, unknown, Ff * t1[i] * N[j]);
        add(nj, unknown, -(N[j] * ks * stabilised(relative, i)));
        const int32_t ki = L_.velocityEquation[i];
        if (ki < 0) continue;
        for (int32_t l = 0; l < nodesOfElement; ++l) {
          for (int32_t ii = 0; ii < d; ++ii) {
            const int32_t kl = L_.velocityEquation[ii];
            if (kl < 0) continue;
            at(j, ki, l, kl) += N[j] * dt * N[l] * C[i][ii];
          }
        }
        for (int32_t l = 0; l < nodesOfElement; ++l) {
          if (!friction) {
            at(j, ki, l, ki) += N[j] * N[l] * ks;
            continue;
          }
          for (int32_t ii = 0; ii < d; ++ii) {
            const int32_t kl = L_.velocityEquation[ii];
            if (kl >= 0) at(j, ki, l, kl) += N[j] * N[l] * ks * nv[i] * nv[ii];
          }
        }
      }
    }
  }
  // A node that carries part of a two-sided interface (its share below the whole) takes the
  // penalty part alone: where both sides of a body closing on itself are pressed into each
  // other's faces, the contact point's motion over the face and the turn of the normal are
  // taken by the elements of both sides for the same pair of surfaces, and together they threw
  // the first correction of a closing slab far past the closed state.
  const bool pointMotion = mechanical && g < 0.0 && Fn > 0.0 && !twoSided_;
  if (pointMotion) addContactPointMotion(p, m, nodesOfElement, d, dt, g, Fn, N, nv, at);
  // The force turns with the blended normal as the point moves over the face: the node and the
  // face's corners move it apart (d nv = -sum N_l D dx_l), -R_j = Fn nv N_j.
  if (pointMotion && p.curved && !p.beyondEdge) {
    for (int32_t j = 0; j < nodesOfElement; ++j) {
      for (int32_t l = 0; l < nodesOfElement; ++l) {
        for (int32_t i = 0; i < d; ++i) {
          const int32_t ki = L_.velocityEquation[i];
          if (ki < 0) continue;
          for (int32_t ii = 0; ii < d; ++ii) {
            const int32_t kl = L_.velocityEquation[ii];
            if (kl >= 0) at(j, ki, l, kl) -= dt * Fn * N[j] * N[l] * p.curvature[i][ii];
          }
        }
      }
    }
  }
  if (flagAt < block.size()) block[flagAt] = 1.0;
  if (L_.storeMatrices) {
    packElementMatrix(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, index, 0, order * order, matrix_.data(), words_);
  }
  // The groups of the other partner faces: their residuals here, their elements after the join.
  for (std::size_t k = K != nullptr ? 1 : 0; integrated && k < groups_.size(); ++k) {
    const ConductionGroup& group = groups_[k];
    NodePassArrays::ConductionElement e;
    e.count = group.m + 1;
    e.nodes[0] = node;
    std::copy(group.nodes, group.nodes + group.m, e.nodes + 1);
    const int32_t size = e.count * L_.n;
    e.matrix.assign(static_cast<std::size_t>(size) * size, 0.0);
    for (int32_t j = 0; j < e.count; ++j) {
      count(e.nodes[j]);
      for (const Conduction& x : conduction) {
        if (!x.on) continue;
        double flow = 0.0;
        for (int32_t l = 0; l < e.count; ++l) {
          flow += group.K[j][l] * valueOf(x.start, e.nodes[l]);
          e.matrix[static_cast<std::size_t>(j * L_.n + x.equation) * size + static_cast<std::size_t>(l * L_.n + x.equation)] +=
              x.h * group.K[j][l];
        }
        add(e.nodes[j], x.variable, -x.h * flow);
      }
    }
    arrays_.conduction[static_cast<std::size_t>(node)].push_back(std::move(e));
  }
}

}  // namespace vorbix::contact_detail
