// The rows of a contact: the forces and stiffness of an analytic partner in the node's own records,
// and the contact element of a face partner (the node and the face's corners).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "constraints/contact/common/contact_node_pass.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/common/contact_tuning.h"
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
// R_i += Fn nv_i - Ff t1_i - cs kn s(v)_i, diagonal (C_ii - T_ii) dt + cs kn, couplings (C_il - T_il) dt;
// the friction part as a contact element of the node alone.
void NodeWorker::assembleAnalytic(const ContactPoint& cp, const ContactForces& f) {
  const int32_t node = cp.node, d = cp.d;
  const double dt = cp.dt, g = cp.g, cs = cp.cs, kn = cp.kn;
  const double* nv = cp.nv;
  const std::span<double> block = mdbRealView(kDbNodeDiagonal, node, 0);
  const std::size_t flagAt = static_cast<std::size_t>((d + 1) * L_.U - 1);
  const Stabiliser stabilised{f.friction, nv, d};
  // Into the node's own records.
  count(node);
  if (!f.mechanical) return;
  double velocity[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) velocity[i] = velocityOf(L_, node, i);
  for (int32_t i = 0; i < d; ++i) {
    const int32_t unknown = L_.velocityVariable + i;
    if (g <= 0.0 || holdsClosed_) add(node, unknown, f.Fn * nv[i]);
    if (f.state >= 3) add(node, unknown, -(f.Ff * f.t1[i]));
    add(node, unknown, -(cs * kn * stabilised(velocity, i)));
    // The normal part: the diagonal terms go to the diagonal additions (row 0 of the block),
    // each coupling between two components once to the place contactCouplings reads it from.
    const std::size_t diagonalAt = static_cast<std::size_t>(unknown);
    if (diagonalAt < block.size()) {
      block[diagonalAt] += (f.C[i][i] - f.T[i][i]) * dt + cs * kn * (f.friction ? nv[i] * nv[i] : 1.0);
    }
    for (int32_t l = i + 1; l < d; ++l) {
      const std::size_t at = couplingEntry(L_.U, L_.velocityVariable, i, l);
      if (at < block.size()) block[at] += (f.C[i][l] - f.T[i][l]) * dt;
    }
  }
  if (flagAt < block.size()) block[flagAt] = 1.0;
  if (f.friction) analyticFrictionElement(cp, f);
  const int32_t self[1] = {node};
  const double N[1] = {-1.0};
  noteSlidingCoupling(cp, f, 1, self, N);
}

// A sliding node's coupling (see SlidingCoupling): over the nodes of its contact, with the shape
// vector N of its rows, M_jl = -dt (d Ff / d(-g)) N_j N_l t1 nv^T. Nothing for a node on the stick
// line: its matrix is the whole derivative.
void NodeWorker::noteSlidingCoupling(const ContactPoint& cp, const ContactForces& f, int32_t count,
                                     const int32_t* nodes, const double* N) {
  if (!f.mechanical || f.state < 3 || !(f.normalSlope > 0.0) || count > 10) return;
  SlidingCoupling s;
  s.count = count;
  std::copy(nodes, nodes + count, s.nodes);
  std::copy(N, N + count, s.N);
  s.velocityVariable = L_.velocityVariable;
  s.d = cp.d;
  for (int32_t i = 0; i < 3; ++i) {
    s.t1[i] = i < cp.d ? f.t1[i] : 0.0;
    s.nv[i] = i < cp.d ? cp.nv[i] : 0.0;
  }
  s.scale = cp.dt * f.normalSlope;
  arrays_.sliding[static_cast<std::size_t>(cp.node)].push_back(s);
}

// The friction part of an analytic contact with all its couplings, T dt: a contact element of the
// node alone. Friction turns with the slip in every direction of the surface, and without the
// couplings Newton crawls wherever the slip runs across the coordinate directions.
void NodeWorker::analyticFrictionElement(const ContactPoint& cp, const ContactForces& f) {
  const int32_t order = L_.n;
  matrix_.assign(static_cast<std::size_t>(order) * order, 0.0);
  for (int32_t i = 0; i < cp.d; ++i) {
    for (int32_t l = 0; l < cp.d; ++l) {
      const int32_t ki = L_.velocityEquation[i], kl = L_.velocityEquation[l];
      if (ki >= 0 && kl >= 0) matrix_[static_cast<std::size_t>(ki) * order + static_cast<std::size_t>(kl)] = f.T[i][l] * cp.dt;
    }
  }
  const int32_t self[1] = {cp.node};
  writeElement(1, self, order);
}

void NodeWorker::writeElement(int32_t count, const int32_t* nodes, int32_t order) {
  const std::size_t slot = static_cast<std::size_t>(arrays_.elementSlot[static_cast<std::size_t>(nodes[0])]);
  const int32_t index = contactState().elementListBase + 1 + static_cast<int32_t>(slot);
  std::array<int32_t, 11> record{};
  record[0] = kContactElementType;
  std::copy(nodes, nodes + count, record.begin() + 1);
  mdbWriteIntRecord(kDbSolverElement, index, record.data(), count + 1);
  if (L_.storeMatrices) {
    packElementMatrix(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, index, 0, order * order, matrix_.data(), words_);
  }
  arrays_.elementWritten[slot] = 1;
}

// The contact element of a face partner: the node and the face's corners, with the shape vector
// N = (-1, w_1 .. w_m) that takes the node's motion relative to its contact point.
struct FaceElement {
  int32_t m = 0;      // corners
  int32_t count = 0;  // nodes: the contact node, then the corners
  double N[10] = {};
  int32_t nodes[10] = {};
  // The stabilising damper's relative velocity sum_l N_l v_l and its factor cs min(kn, kf).
  double relative[3] = {0.0, 0.0, 0.0};
  double ks = 0.0;
  // The flow integral's matrix of the partner face, or nullptr (see integrateConduction).
  const double (*K)[5] = nullptr;
  bool integrated = false;
};

// The normal force moves with the contact point: as the node slides over the face, the share
// of each corner changes (the weights' surface gradients c_j), and as the corners move, the
// face normal turns (d nv / d x_j = -c_j nv^T), which at the depth g moves the point over the
// face again. With these terms the matrix is the derivative of the residual of a flat face even
// while the bodies slide against each other:
// K_jl -= dt Fn (s N_l nv h_j^T + N_j c_l nv^T - g (h_j . c_l) nv nv^T), s 0 over the edge, else 1,
// where h_j = c_j but for a point held on the face's edges (Partner::held) short of the edge's
// reach (beyondEdge), whose weights move by the free parameter alone (the normal still turns
// with every corner: c_l in the middle term). Over the edge h_j stays c_j: a C-slab's upper tip
// corner, driven past the end of the lower arm's face and held on its corner, then lost the
// last term and its last step did not converge in 40 iterations (11 with it).
template <class At>
void NodeWorker::addContactPointMotion(const ContactPoint& cp, double Fn, const double* N, const At& at) const {
  const Partner& p = cp.p;
  const int32_t m = p.corners, nodesOfElement = m + 1, d = cp.d;
  const double dt = cp.dt, g = cp.g;
  const double* nv = cp.nv;
  double xc[9][3] = {};
  double c9[9][3] = {}, h9[9][3] = {};
  bool placed = true;
  for (int32_t j = 0; j < m && placed; ++j) {
    double start[3];
    placed = positions(p.cornerNodes[j], d, start, xc[j]);
  }
  // Over the edge the weights stay as they are while the node moves on.
  const double slide = p.beyondEdge ? 0.0 : 1.0;
  if (!placed || !weightGradients(d, m, xc, p.w, c9) || !weightGradients(d, m, xc, p.w, h9, p.held)) return;
  // c and h of the element's nodes: none for the contact node itself.
  const auto grad = [&](int32_t j, int32_t i) { return j == 0 ? 0.0 : c9[j - 1][i]; };
  const auto moved = [&](int32_t j, int32_t i) { return j == 0 ? 0.0 : p.beyondEdge ? c9[j - 1][i] : h9[j - 1][i]; };
  for (int32_t j = 0; j < nodesOfElement; ++j) {
    for (int32_t l = 0; l < nodesOfElement; ++l) {
      double cc = 0.0;  // h_j . c_l: how a corner's motion along the normal, at the depth g, moves the point
      for (int32_t i = 0; i < d; ++i) cc += moved(j, i) * grad(l, i);
      for (int32_t i = 0; i < d; ++i) {
        const int32_t ki = L_.velocityEquation[i];
        if (ki < 0) continue;
        for (int32_t ii = 0; ii < d; ++ii) {
          const int32_t kl = L_.velocityEquation[ii];
          if (kl < 0) continue;
          at(j, ki, l, kl) -= dt * Fn * (slide * N[l] * nv[i] * moved(j, ii) + N[j] * grad(l, i) * nv[ii] - g * cc * nv[i] * nv[ii]);
        }
      }
    }
  }
}

// The force turns with the blended normal as the point moves over the face: the node and the
// face's corners move it apart (d nv = -sum N_l D dx_l), -R_j = Fn nv N_j:
// K_jl -= dt Fn N_j N_l D.
template <class At>
void NodeWorker::addNormalTurn(const ContactPoint& cp, double Fn, const double* N, const At& at) const {
  const int32_t nodesOfElement = cp.p.corners + 1, d = cp.d;
  for (int32_t j = 0; j < nodesOfElement; ++j) {
    for (int32_t l = 0; l < nodesOfElement; ++l) {
      for (int32_t i = 0; i < d; ++i) {
        const int32_t ki = L_.velocityEquation[i];
        if (ki < 0) continue;
        for (int32_t ii = 0; ii < d; ++ii) {
          const int32_t kl = L_.velocityEquation[ii];
          if (kl >= 0) at(j, ki, l, kl) -= cp.dt * Fn * N[j] * N[l] * cp.p.curvature[i][ii];
        }
      }
    }
  }
}

namespace {

// An unsymmetric coupling of the contact element's rows (its nodes and shape values), its columns
// still to come.
NormalTurnCoupling couplingOver(const FaceElement& e, int32_t velocityVariable, int32_t d) {
  NormalTurnCoupling t;
  t.count = e.count;
  std::copy(e.nodes, e.nodes + e.count, t.nodes);
  std::copy(e.N, e.N + e.count, t.N);
  t.velocityVariable = velocityVariable;
  t.d = d;
  return t;
}

}  // namespace

// The turn of a blended normal with the nodes around the face (see NormalTurnCoupling): over the
// rows of the element, B_q = dt ((Fn I - k nv (x - Z)^T) J_q + Fn c_q nv^T), the last term over
// the face's corners only (it takes back the turn of the face's own normal that
// addContactPointMotion put in the element's matrix). A point held on the face's edges takes
// the weights' gradients of its free parameter alone here too: on the bump's fixture the
// matrix's entries off the contact pass's differences by 1e-4 of its scale went from 8 to 4.
void NodeWorker::noteNormalTurn(const ContactPoint& cp, double Fn, const FaceElement& e) {
  const Partner& p = cp.p;
  const int32_t d = cp.d, m = p.corners;
  double xc[9][3] = {}, c[9][3] = {};
  for (int32_t j = 0; j < m; ++j) {
    double start[3];
    if (!positions(p.cornerNodes[j], d, start, xc[j])) return;
  }
  if (!weightGradients(d, m, xc, p.w, c, p.held)) return;
  NormalTurn turn;
  if (!normalTurn(p, c, turn)) return;
  // A = Fn I - k nv (x - Z)^T: the force along the turned normal, and its spring as the gap
  // g = (x - Z) . nv changes with it.
  double A[3][3] = {};
  for (int32_t i = 0; i < d; ++i) {
    for (int32_t l = 0; l < d; ++l) A[i][l] = (i == l ? Fn : 0.0) - cp.k * cp.nv[i] * (x1_[l] - p.Z[l]);
  }
  NormalTurnCoupling t = couplingOver(e, L_.velocityVariable, d);
  for (std::size_t q = 0; q < turn.nodes.size(); ++q) {
    const std::array<double, 9>& J = turn.J[q];
    std::array<double, 9> B{};
    for (int32_t i = 0; i < d; ++i) {
      for (int32_t k = 0; k < d; ++k) {
        double v = 0.0;
        for (int32_t l = 0; l < d; ++l) v += A[i][l] * J[static_cast<std::size_t>(3 * l + k)];
        B[static_cast<std::size_t>(3 * i + k)] = cp.dt * v;
      }
    }
    for (int32_t j = 0; j < m; ++j) {
      if (p.cornerNodes[j] != turn.nodes[q]) continue;
      for (int32_t i = 0; i < d; ++i) {
        for (int32_t k = 0; k < d; ++k) B[static_cast<std::size_t>(3 * i + k)] += cp.dt * Fn * c[j][i] * cp.nv[k];
      }
    }
    t.columns.push_back(turn.nodes[q]);
    t.B.push_back(B);
  }
  arrays_.turns[static_cast<std::size_t>(cp.node)].push_back(std::move(t));
}

// Where the contact point's parameters are held on the face's edges (Partner::held), the point
// moves only by the free parameter, as the nearest point of the bilinear surface would move it:
// dZ = sum N_l dx_l + T a^T (dx - sum N_l dx_l), T the surface's tangent along the edge and a
// its dual (a . T = 1, a normal to the other tangent), so the gap's change is nv . (dx - dZ)
// less (nv . T) a . (dx - sum N_l dx_l), and apart is -(nv . T) a; held on a corner, the point
// moves with the corner alone and the penalty's rows are the whole derivative (returns false: no
// coupling). A coarse block's node on a symmetry plane, pressed into the dent a finer base takes
// under it there, lies just off the dent's faces across the plane: with the apart of a free
// point its step converged by a factor of twenty an iteration.
bool NodeWorker::heldOnFaceEdge(const ContactPoint& cp, double* apart) const {
  const Partner& p = cp.p;
  if (p.held[0] && p.held[1]) return false;
  if (!p.held[0] && !p.held[1]) return true;
  double x[4][3] = {};
  for (int32_t j = 0; j < 4; ++j) {
    double start[3];
    if (!positions(p.cornerNodes[j], 3, start, x[j])) return true;
  }
  const double u = p.w[1] + p.w[3], v = p.w[2] + p.w[3];
  double tu[3], tv[3];
  for (int32_t i = 0; i < 3; ++i) {
    tu[i] = (1.0 - v) * (x[1][i] - x[0][i]) + v * (x[3][i] - x[2][i]);
    tv[i] = (1.0 - u) * (x[2][i] - x[0][i]) + u * (x[3][i] - x[1][i]);
  }
  const double a11 = dot(tu, tu, 3), a12 = dot(tu, tv, 3), a22 = dot(tv, tv, 3);
  const double det = a11 * a22 - a12 * a12;
  if (!(det > kContactTuning.degenerateMetric * a11 * a22)) return true;
  const bool alongU = p.held[1];  // the free parameter
  const double* along = alongU ? tu : tv;
  const double turn = dot(cp.nv, along, 3);
  for (int32_t i = 0; i < 3; ++i) apart[i] = -turn * (alongU ? a22 * tu[i] - a12 * tv[i] : a11 * tv[i] - a12 * tu[i]) / det;
  return true;
}

// The gap is measured along the blended normal from the point of the face nearest to the node, so
// x - Z lies along the face's own normal nf there (unless the point is held on the face's edge,
// see heldOnFaceEdge): dg = (nf . nv) nf . (dx - dZ), while the penalty's rows take dg = nv .
// (dx - dZ). The difference, dt k nv ((nf . nv) nf - nv)^T over the element's nodes, is
// unsymmetric and goes to the inner solves (NormalTurnCoupling, B_l = N_l times it). Near a
// face's edge, where the normal is blended, the two normals part by the faces' angle: a coarse
// block's nodes in the dents they press into a finer base slid to and fro across the dents and
// each step converged by a factor of ten an iteration. With friction the
// stick spring and the slip lie in the blended normal's plane, and the term is left out (blocks
// stacked flush and pushed sideways lost their balance with it).
void NodeWorker::noteGapAlongTheFace(const ContactPoint& cp, const FaceElement& e) {
  const Partner& p = cp.p;
  const int32_t d = cp.d;
  const double along = dot(p.faceNv, cp.nv, d);
  double apart[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) apart[i] = along * p.faceNv[i] - cp.nv[i];
  if (!heldOnFaceEdge(cp, apart)) return;
  NormalTurnCoupling t = couplingOver(e, L_.velocityVariable, d);
  for (int32_t l = 0; l < e.count; ++l) {
    std::array<double, 9> B{};
    for (int32_t i = 0; i < d; ++i) {
      for (int32_t k = 0; k < d; ++k) {
        B[static_cast<std::size_t>(3 * i + k)] = cp.dt * cp.k * e.N[l] * cp.nv[i] * apart[k];
      }
    }
    t.columns.push_back(e.nodes[l]);
    t.B.push_back(B);
  }
  arrays_.turns[static_cast<std::size_t>(cp.node)].push_back(std::move(t));
}

// The conductances' rows of node j of the element: the flux q enters the node and leaves the face
// by the shape vector, R_j += H_j - N_j q, K_jl += N_j h N_l (q = h N.v over the element's values
// v), or with the flow integral R_j += H_j - h sum_l K_jl v_l, K_jl += h K_jl. Friction heat H_j
// goes half to each side.
template <class At>
void NodeWorker::conductionRows(const Conduction (&conduction)[3], double H, const FaceElement& e, const At& at) {
  for (int32_t j = 0; j < e.count; ++j) {
    const int32_t nj = e.nodes[j];
    count(nj);
    for (const Conduction& x : conduction) {
      if (!x.on) continue;
      const double heat = x.frictionHeat ? std::fabs(e.N[j]) * 0.5 * H : 0.0;
      if (!e.integrated) {
        add(nj, x.variable, heat - e.N[j] * x.q);
        for (int32_t l = 0; l < e.count; ++l) at(j, x.equation, l, x.equation) += e.N[j] * x.h * e.N[l];
        continue;
      }
      // The integral: residual -h K v, matrix h K.
      double flow = 0.0;
      if (e.K != nullptr) {
        for (int32_t l = 0; l < e.count; ++l) {
          flow += e.K[j][l] * valueOf(x.start, e.nodes[l]);
          at(j, x.equation, l, x.equation) += x.h * e.K[j][l];
        }
      }
      add(nj, x.variable, heat - x.h * flow);
    }
  }
}

// The mechanical rows of the element: R_j += -Fn nv N_j (pressed in or held closed) + Ff t1 N_j
// - N_j ks s(relative), K_jl += N_j dt N_l C + N_j N_l ks (nv nv^T with friction, else I).
template <class At>
void NodeWorker::mechanicalRows(const ContactPoint& cp, const ContactForces& f, const FaceElement& e, const At& at) {
  const int32_t d = cp.d;
  const double dt = cp.dt, g = cp.g;
  const double* nv = cp.nv;
  const double* N = e.N;
  const double ks = e.ks;
  const Stabiliser stabilised{f.friction, nv, d};
  for (int32_t j = 0; j < e.count; ++j) {
    const int32_t nj = e.nodes[j];
    for (int32_t i = 0; i < d; ++i) {
      const int32_t unknown = L_.velocityVariable + i;
      if (g <= 0.0 || holdsClosed_) add(nj, unknown, -(f.Fn * nv[i] * N[j]));
      if (f.state >= 3) add(nj, unknown, f.Ff * f.t1[i] * N[j]);
      add(nj, unknown, -(N[j] * ks * stabilised(e.relative, i)));
      const int32_t ki = L_.velocityEquation[i];
      if (ki < 0) continue;
      for (int32_t l = 0; l < e.count; ++l) {
        for (int32_t ii = 0; ii < d; ++ii) {
          const int32_t kl = L_.velocityEquation[ii];
          if (kl < 0) continue;
          at(j, ki, l, kl) += N[j] * dt * N[l] * f.C[i][ii];
        }
      }
      for (int32_t l = 0; l < e.count; ++l) {
        if (!f.friction) {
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

// A face partner: a contact element of the node and the face's corner nodes, with the
// conductances' fluxes and the mechanical forces and stiffness.
void NodeWorker::assembleFaceElement(const ContactPoint& cp, const ContactForces& f, const Conduction (&conduction)[3]) {
  const Partner& p = cp.p;
  const int32_t node = cp.node, d = cp.d;
  FaceElement e;
  e.m = p.corners;
  e.count = e.m + 1;
  e.N[0] = -1.0;
  for (int32_t j = 0; j < e.m; ++j) e.N[j + 1] = p.w[j];
  e.nodes[0] = node;
  for (int32_t j = 0; j < e.m; ++j) e.nodes[j + 1] = p.cornerNodes[j];
  const int32_t order = e.count * L_.n;
  matrix_.assign(static_cast<std::size_t>(order) * order, 0.0);
  const auto at = [&](int32_t j, int32_t kk, int32_t l, int32_t ll) -> double& {
    return matrix_[static_cast<std::size_t>(j * L_.n + kk) * order + static_cast<std::size_t>(l * L_.n + ll)];
  };
  e.ks = cp.cs * std::min(cp.kn, cp.kf);
  // The stabilising damper acts on the velocity of the node relative to its point on the face
  // (sum of N_l v_l), with equal and opposite forces on the node and the face's corners: it
  // steadies the contact without loading the bodies from outside, so that the reactions at
  // their supports balance.
  if (f.mechanical) {
    for (int32_t l = 0; l < e.count; ++l) {
      for (int32_t i = 0; i < d; ++i) e.relative[i] += e.N[l] * velocityOf(L_, e.nodes[l], i);
    }
  }
  // The flow integrated over the node's faces: the part that meets the partner face here (K of
  // the node's first group when that is the partner's), the rest as contact elements of their own.
  e.integrated = !groups_.empty();
  e.K = e.integrated && groups_.front().face == p.faceIndex ? groups_.front().K : nullptr;
  conductionRows(conduction, f.H, e, at);
  if (f.mechanical) mechanicalRows(cp, f, e, at);
  noteSlidingCoupling(cp, f, e.count, e.nodes, e.N);
  // A node that carries part of a two-sided interface (its share below the whole) takes the
  // penalty part alone: where both sides of a body closing on itself are pressed into each
  // other's faces, the contact point's motion over the face and the turn of the normal are
  // taken by the elements of both sides for the same pair of surfaces, and together they threw
  // the first correction of a closing slab far past the closed state.
  const bool pointMotion = f.mechanical && cp.g < 0.0 && f.Fn > 0.0 && !twoSided_;
  if (pointMotion) addContactPointMotion(cp, f.Fn, e.N, at);
  if (pointMotion && p.curved && !p.beyondEdge) addNormalTurn(cp, f.Fn, e.N, at);
  // The blended normal's turn with the nodes around the face, once the step's contacts have
  // settled (see normalTurnIteration).
  const bool settled = L_.iteration >= kContactTuning.normalTurnIteration && !contactState().refresh;
  if (pointMotion && !p.beyondEdge && p.blend > 0.0 && settled) noteNormalTurn(cp, f.Fn, e);
  if (pointMotion && !p.beyondEdge && p.blend > 0.0 && f.state < 3) noteGapAlongTheFace(cp, e);
  const std::span<double> block = mdbRealView(kDbNodeDiagonal, node, 0);
  const std::size_t flagAt = static_cast<std::size_t>((d + 1) * L_.U - 1);
  if (flagAt < block.size()) block[flagAt] = 1.0;
  writeElement(e.count, e.nodes, order);
  otherConductionGroups(node, conduction, e.K != nullptr);
}

// The groups of the flow integral's other partner faces: their residuals here, R_j -= h sum_l
// K_jl v_l, their elements (matrix h K) after the join.
void NodeWorker::otherConductionGroups(int32_t node, const Conduction (&conduction)[3], bool skipFirst) {
  for (std::size_t k = skipFirst ? 1 : 0; k < groups_.size(); ++k) {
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
