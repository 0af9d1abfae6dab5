// The contact point of a node on its partner: the normal there (bilinear, blended towards the
// neighbouring faces, its turn over the face), the weights' surface gradients, and the node's share
// of the contact area and of a two-sided interface.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "constraints/contact/common/contact_node_pass.h"
#include "constraints/contact/common/contact_tuning.h"
#include "core/store/mdb.h"

namespace vorbix::contact_detail {

namespace {

using Matrix3 = double[3][3];

// out += s [v]x, the matrix of the cross product v x (.).
void addCrossMatrix(const double* v, double s, Matrix3& out) {
  out[0][1] -= s * v[2], out[0][2] += s * v[1];
  out[1][0] += s * v[2], out[1][2] -= s * v[0];
  out[2][0] -= s * v[1], out[2][1] += s * v[0];
}

// The area vector of a face from its corners' positions (tensor order), the vector its normal and
// its area follow: u x v of the diagonals u = x3 - x0, v = x2 - x1 (four corners) or of the edges
// u = x1 - x0, v = x2 - x0 (three), (t_y, -t_x) of t = x1 - x0 (a segment in two dimensions);
// with the derivative G_a = d V / d x_a of each corner a: d(u x v) = -[v]x du + [u]x dv.
bool areaVector(int32_t d, int32_t m, const double (*x)[3], double* V, Matrix3* G) {
  for (int32_t a = 0; a < m; ++a) {
    for (int32_t i = 0; i < 3; ++i) std::fill(G[a][i], G[a][i] + 3, 0.0);
  }
  if (d == 2 && m == 2) {
    V[0] = x[1][1] - x[0][1], V[1] = -(x[1][0] - x[0][0]), V[2] = 0.0;
    G[1][0][1] = 1.0, G[1][1][0] = -1.0;
    G[0][0][1] = -1.0, G[0][1][0] = 1.0;
    return true;
  }
  if (d != 3 || (m != 3 && m != 4)) return false;
  const int32_t u0 = 0, u1 = m == 4 ? 3 : 1, v0 = m == 4 ? 1 : 0, v1 = 2;
  double u[3], v[3];
  for (int32_t i = 0; i < 3; ++i) u[i] = x[u1][i] - x[u0][i], v[i] = x[v1][i] - x[v0][i];
  V[0] = u[1] * v[2] - u[2] * v[1];
  V[1] = u[2] * v[0] - u[0] * v[2];
  V[2] = u[0] * v[1] - u[1] * v[0];
  addCrossMatrix(v, -1.0, G[u1]);
  addCrossMatrix(v, 1.0, G[u0]);
  addCrossMatrix(u, 1.0, G[v1]);
  addCrossMatrix(u, -1.0, G[v0]);
  return true;
}

// (I - n n^T) / length.
void projector(const double* n, double length, Matrix3& P) {
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t k = 0; k < 3; ++k) P[i][k] = ((i == k ? 1.0 : 0.0) - n[i] * n[k]) / length;
  }
}

void multiply(const Matrix3& A, const Matrix3& B, Matrix3& out) {
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t k = 0; k < 3; ++k) {
      double v = 0.0;
      for (int32_t l = 0; l < 3; ++l) v += A[i][l] * B[l][k];
      out[i][k] = v;
    }
  }
}

}  // namespace

// The unit normal of the bilinear surface of a four-corner face (tensor order) at the point of
// weights w, du x dv at its parameters (u, v) = (w1 + w3, w2 + w3), turned like nf; false (out
// untouched) where it is degenerate or turned more than 60 degrees from nf.
bool bilinearNormal(const double (*xc)[3], const double* w, const double* nf, double* out) {
  const double u = w[1] + w[3], v = w[2] + w[3];
  double du[3], dv[3];
  for (int32_t i = 0; i < 3; ++i) {
    du[i] = (1.0 - v) * (xc[1][i] - xc[0][i]) + v * (xc[3][i] - xc[2][i]);
    dv[i] = (1.0 - u) * (xc[2][i] - xc[0][i]) + u * (xc[3][i] - xc[1][i]);
  }
  double n[3] = {du[1] * dv[2] - du[2] * dv[1], du[2] * dv[0] - du[0] * dv[2], du[0] * dv[1] - du[1] * dv[0]};
  const double length = std::sqrt(dot(n, n, 3));
  if (!(length > 0.0)) return false;
  const double sign = dot(n, nf, 3) < 0.0 ? -1.0 : 1.0;
  for (int32_t i = 0; i < 3; ++i) n[i] *= sign / length;
  if (!(dot(n, nf, 3) > kContactTuning.bilinearTurnDot)) return false;
  // A flat face keeps its own normal to the last digit.
  double apart = 0.0;
  for (int32_t i = 0; i < 3; ++i) apart = std::max(apart, std::fabs(n[i] - nf[i]));
  if (apart > kContactTuning.flatNormal) std::copy(n, n + 3, out);
  return true;
}

// The surface gradients c_j of the weights of a face's corners at the contact point: the change
// of the weights as a point moves along the face is c_j . (motion). The face's own parameters:
// a segment (two corners), a triangle (barycentric) or a four-corner face (bilinear, tensor
// order: corners 0, 1, 3, 2 around). False for a degenerate face or another corner count. With
// held (a four-corner face's parameters held on its edges, Partner::held) the weights move by the
// free parameter alone: the point follows the free parameter of the surface's nearest point.
bool weightGradients(int32_t d, int32_t m, const double (*x)[3], const double* w, double (*c)[3],
                     const bool* held) {
  double dw[2][4] = {};  // d w_j / d xi_a
  int32_t parameters = 2;
  if (m == 2) {
    parameters = 1;
    dw[0][0] = -1.0, dw[0][1] = 1.0;
  } else if (m == 3) {
    dw[0][0] = -1.0, dw[0][1] = 1.0;
    dw[1][0] = -1.0, dw[1][2] = 1.0;
  } else if (m == 4) {
    const double xi = w[1] + w[3], eta = w[2] + w[3];
    dw[0][0] = -(1.0 - eta), dw[0][1] = 1.0 - eta, dw[0][2] = -eta, dw[0][3] = eta;
    dw[1][0] = -(1.0 - xi), dw[1][1] = -xi, dw[1][2] = 1.0 - xi, dw[1][3] = xi;
  } else {
    return false;
  }
  double tau[2][3] = {};
  for (int32_t a = 0; a < parameters; ++a) {
    for (int32_t j = 0; j < m; ++j) {
      for (int32_t i = 0; i < d; ++i) tau[a][i] += dw[a][j] * x[j][i];
    }
  }
  // The dual tangents tau^a = sum_b (A^-1)_ab tau_b, A_ab = tau_a . tau_b.
  double dual[2][3] = {};
  if (parameters == 1) {
    const double a11 = dot(tau[0], tau[0], d);
    if (!(a11 > 0.0)) return false;
    for (int32_t i = 0; i < d; ++i) dual[0][i] = tau[0][i] / a11;
  } else {
    const double a11 = dot(tau[0], tau[0], d), a12 = dot(tau[0], tau[1], d), a22 = dot(tau[1], tau[1], d);
    const double det = a11 * a22 - a12 * a12;
    if (!(det > kContactTuning.degenerateMetric * a11 * a22)) return false;
    for (int32_t i = 0; i < d; ++i) {
      dual[0][i] = (a22 * tau[0][i] - a12 * tau[1][i]) / det;
      dual[1][i] = (a11 * tau[1][i] - a12 * tau[0][i]) / det;
    }
  }
  for (int32_t j = 0; j < m; ++j) {
    for (int32_t i = 0; i < 3; ++i) c[j][i] = 0.0;
    for (int32_t a = 0; a < parameters; ++a) {
      if (held != nullptr && m == 4 && held[a]) continue;
      for (int32_t i = 0; i < d; ++i) c[j][i] += dw[a][j] * dual[a][i];
    }
  }
  return true;
}

// The node's share of the contact area: its shares of those of its faces that lie within 60
// degrees of the plane of the contact (the face's normal along the partner's normal nv), so that
// the faces of a body's edge that stand across the contact add nothing; the node's whole area
// share when it has no listed faces or when they all stand across the contact.
double NodeWorker::contactArea(int32_t node, const double* nv) const {
  const ContactNodeView<const double> P{mdbRealView(kDbContactNode, node, 1)};
  const double whole = P.has(kNodeAreaShare) ? std::fabs(P.areaShare()) : 0.0;
  if (L_.faceStart == nullptr || L_.faceShares == nullptr || node < 0 ||
      static_cast<std::size_t>(node) + 1 >= L_.faceStart->size()) {
    return whole;
  }
  const int32_t from = (*L_.faceStart)[static_cast<std::size_t>(node)];
  const int32_t to = (*L_.faceStart)[static_cast<std::size_t>(node) + 1];
  if (from >= to) return whole;
  double A = 0.0;
  for (int32_t k = from; k < to; ++k) {
    const std::array<double, 4>& f = (*L_.faceShares)[static_cast<std::size_t>(k)];
    if (std::fabs(dot(&f[1], nv, L_.d)) >= kContactTuning.inPlaneDot) A += f[0];
  }
  return A > 0.0 ? A : whole;
}

// The share of a face contact's penalty and conductances that the node carries at the gap g:
// where every corner of the face is itself a contact node of the face's set, both sides of the
// interface are contact nodes, each meeting the other's faces, and each side's pass carries half
// the interface, so that a two-sided interface, and a body in contact with itself, takes its
// values per unit area once, not twice; else the whole. A node pressed into the face carries the
// half where the face's corners (by their weights at the contact point) were pressed at least
// half as deep as itself into this side in the last pass, the whole where they were not pressed
// (a corner or an edge pressed onto the other side's face, whose nodes meet no face of this
// side, as a slab's end pressed onto its own other arm), and in between in proportion.
double NodeWorker::interfaceShare(int32_t node, const Partner& p, double g) const {
  if (!p.face || p.corners < 1) return 1.0;
  double depth = 0.0, sum = 0.0;
  for (int32_t j = 0; j < p.corners; ++j) {
    const CommittedContactNode Q{mdbRealView(kDbContactNode, p.cornerNodes[j], 0)};
    if (!Q.has(kNodeSet) || static_cast<int32_t>(Q.set()) != p.set) return 1.0;
    const double w = std::clamp(p.w[j], 0.0, 1.0);
    const std::size_t at = static_cast<std::size_t>(p.cornerNodes[j]);
    sum += w;
    depth += w * (L_.depthLast != nullptr && at < L_.depthLast->size() ? (*L_.depthLast)[at] : 0.0);
  }
  // A node that was open in the last pass closes on the half, as both sides of an interface
  // that closes together do; from then on its share follows its own depth and the corners'.
  const std::size_t me = static_cast<std::size_t>(node);
  const double self = L_.depthLast != nullptr && me < L_.depthLast->size() ? (*L_.depthLast)[me] : 0.0;
  if (!(g < 0.0) || !(self > 0.0) || !(sum > 0.0)) return 0.5;
  return 1.0 - 0.5 * std::min(2.0 * depth / sum / self, 1.0);
}

// The normal at a contact point near the face's edge, blended over the face's corners from their
// own normals (each the area-weighted mean of the normals of the corner's faces that lie within
// 60 degrees of this face's), so that it turns smoothly from face to face: a node on the edge
// between two faces that meet at an angle, as a fine face bends under a coarse body's nodes,
// would otherwise be pushed along one face's normal and then along the other's from one
// iteration to the next. A flat surface keeps its face normal; the faces of a body's edge,
// across the surface, are left out of the corners' normals.
void NodeWorker::smoothNormal(Partner& p) const {
  if (L_.faceStart == nullptr || L_.faceShares == nullptr) return;
  const int32_t d = L_.d;
  double n[3] = {0.0, 0.0, 0.0};
  for (int32_t j = 0; j < p.corners; ++j) {
    const int32_t node = p.cornerNodes[j];
    if (node < 0 || static_cast<std::size_t>(node) + 1 >= L_.faceStart->size()) return;
    double corner[3] = {0.0, 0.0, 0.0};
    for (int32_t k = (*L_.faceStart)[static_cast<std::size_t>(node)]; k < (*L_.faceStart)[static_cast<std::size_t>(node) + 1]; ++k) {
      const std::array<double, 4>& f = (*L_.faceShares)[static_cast<std::size_t>(k)];
      if (dot(&f[1], p.nv, d) < kContactTuning.inPlaneDot) continue;
      for (int32_t i = 0; i < d; ++i) corner[i] += f[0] * f[1 + i];
    }
    const double length = std::sqrt(dot(corner, corner, d));
    if (!(length > 0.0)) return;
    for (int32_t i = 0; i < d; ++i) n[i] += p.w[j] * corner[i] / length;
  }
  double length = std::sqrt(dot(n, n, d));
  if (!(length > 0.0)) return;
  for (int32_t i = 0; i < d; ++i) n[i] /= length;
  if (dot(n, p.nv, d) < kContactTuning.inPlaneDot) return;
  // Within the face the face's own normal holds; towards an edge it turns into the blended
  // normal, which the faces on both sides share (the contact matrix follows the turn, see
  // normalCurvature).
  double nearest = 1.0;
  for (int32_t j = 0; j < p.corners; ++j) nearest = std::min(nearest, p.w[j]);
  const double blend = std::clamp(1.0 - nearest / kContactTuning.edgeBlendShare, 0.0, 1.0);
  if (blend <= 0.0) return;
  for (int32_t i = 0; i < d; ++i) n[i] = blend * n[i] + (1.0 - blend) * p.nv[i];
  length = std::sqrt(dot(n, n, d));
  if (!(length > 0.0)) return;
  for (int32_t i = 0; i < d; ++i) n[i] /= length;
  p.blend = blend;
  std::copy(p.nv, p.nv + 3, p.faceNv);
  std::copy(n, n + 3, p.nv);
}

// The turn of the contact normal as the contact point moves over the face, d nv / d Z, by central
// differences of the normal over the point's weights along the face's tangents (the weights move
// by c_j . t for a motion t, by the free parameter alone where the point is held on the face's
// edges): where the normal is blended towards the neighbouring faces' near
// an edge it turns with the point, and the contact force along it with it; without that term in
// the contact matrix Newton overshoots a node pressed near such an edge from one side to the
// other, and converges slowly or not at all. Symmetrised in the face's plane.
void NodeWorker::normalCurvature(Partner& p, const double (*xc)[3], const double* faceNormal) const {
  p.curved = false;
  const int32_t d = L_.d;
  const int32_t m = p.corners;
  double c[9][3] = {};
  if (!weightGradients(d, m, xc, p.w, c, p.held)) return;
  // The normal at the weights w: the face's (at the point, for a four-corner face), blended.
  const auto normalAt = [&](const double* w, double* n) {
    Partner q = p;
    std::copy(faceNormal, faceNormal + 3, q.nv);
    std::copy(w, w + m, q.w);
    if (d == 3 && m == 4) bilinearNormal(xc, q.w, faceNormal, q.nv);
    smoothNormal(q);
    std::copy(q.nv, q.nv + 3, n);
  };
  // An orthonormal basis of the face's plane.
  double t[2][3] = {};
  int32_t tangents = 0;
  {
    const double* n = p.nv;
    double a[3] = {1.0, 0.0, 0.0};
    if (d == 2) {
      t[0][0] = -n[1], t[0][1] = n[0];
      tangents = 1;
    } else {
      if (std::fabs(n[0]) > kContactTuning.tangentAxisDot) a[0] = 0.0, a[1] = 1.0;
      const double along = dot(a, n, 3);
      for (int32_t i = 0; i < 3; ++i) t[0][i] = a[i] - along * n[i];
      const double l = std::sqrt(dot(t[0], t[0], 3));
      if (!(l > 0.0)) return;
      for (double& x : t[0]) x /= l;
      t[1][0] = n[1] * t[0][2] - n[2] * t[0][1];
      t[1][1] = n[2] * t[0][0] - n[0] * t[0][2];
      t[1][2] = n[0] * t[0][1] - n[1] * t[0][0];
      tangents = 2;
    }
  }
  const double h = kContactTuning.normalTurnStep * p.radius;
  if (!(h > 0.0)) return;
  double D[3][3] = {};
  bool turns = false;
  for (int32_t a = 0; a < tangents; ++a) {
    double plus[9], minus[9];
    for (int32_t j = 0; j < m; ++j) {
      const double dw = h * dot(c[j], t[a], d);
      plus[j] = p.w[j] + dw;
      minus[j] = p.w[j] - dw;
    }
    double np[3], nm[3];
    normalAt(plus, np);
    normalAt(minus, nm);
    for (int32_t i = 0; i < d; ++i) {
      const double rate = (np[i] - nm[i]) / (2.0 * h);
      if (rate != 0.0) turns = true;
      for (int32_t k = 0; k < d; ++k) D[i][k] += rate * t[a][k];
    }
  }
  if (!turns) return;
  // Symmetric and in the plane: P (D + D^T) / 2 P, P = I - nv nv^T.
  double S[3][3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t k = 0; k < 3; ++k) S[i][k] = 0.5 * (D[i][k] + D[k][i]);
  }
  double PS[3][3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t k = 0; k < 3; ++k) {
      double v = 0.0;
      for (int32_t l = 0; l < 3; ++l) v += ((i == l ? 1.0 : 0.0) - p.nv[i] * p.nv[l]) * S[l][k];
      PS[i][k] = v;
    }
  }
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t k = 0; k < 3; ++k) {
      double v = 0.0;
      for (int32_t l = 0; l < 3; ++l) v += PS[i][l] * ((l == k ? 1.0 : 0.0) - p.nv[l] * p.nv[k]);
      p.curvature[i][k] = v;
    }
  }
  p.curved = true;
}

// The turn of a blended normal (smoothNormal) with the nodes of the faces at its face's corners,
// J_q = d nv / d x_q at fixed weights w, for every node q of those faces:
//   nv = m / |m|,  m = s nb + (1 - s) b,  nb = r / |r|,  r = sum_j w_j C_j / |C_j|,
//   C_j = sum_f A_f n_f = sum_f kappa_f V_f   (the corner's faces f within 60 degrees of b),
// s the blend, b the face's own normal at the point, A_f n_f the face's share of its area along
// its normal, which is kappa_f times its area vector V_f (areaVector); so
//   d nv = P(nv, |m|) (s P(nb, |r|) sum_j w_j P(C_j / |C_j|, |C_j|) sum_f kappa_f dV_f + (1 - s) db),
// P(n, l) = (I - n n^T) / l, and the face's own normal turns with its corners as d b = -c_l b^T
// dx_l (c the weights' surface gradients). False where it cannot be followed (a face with nodes
// besides its corners, a degenerate one): the contact then takes no such turn.
bool NodeWorker::normalTurn(const Partner& p, const double (*c)[3], NormalTurn& out) const {
  out = NormalTurn{};
  if (!(p.blend > 0.0) || L_.faceStart == nullptr || L_.faceShares == nullptr || L_.faceOfNode == nullptr) return false;
  const int32_t d = L_.d, m = p.corners;
  const double* b = p.faceNv;
  const std::vector<int32_t>& start = *L_.faceStart;
  const std::vector<std::array<double, 4>>& shares = *L_.faceShares;
  const auto share = [&](int32_t k) -> const std::array<double, 4>& { return shares[static_cast<std::size_t>(k)]; };
  const auto inPlane = [&](int32_t k) { return !(dot(&share(k)[1], b, d) < kContactTuning.inPlaneDot); };
  // The corners' normals as smoothNormal sums them, and the blend.
  double C[9][3] = {}, length[9] = {}, r[3] = {0.0, 0.0, 0.0};
  for (int32_t j = 0; j < m; ++j) {
    const std::size_t node = static_cast<std::size_t>(p.cornerNodes[j]);
    if (node + 1 >= start.size()) return false;
    for (int32_t k = start[node]; k < start[node + 1]; ++k) {
      if (!inPlane(k)) continue;
      for (int32_t i = 0; i < d; ++i) C[j][i] += share(k)[0] * share(k)[1 + i];
    }
    length[j] = std::sqrt(dot(C[j], C[j], d));
    if (!(length[j] > 0.0)) return false;
    for (int32_t i = 0; i < d; ++i) r[i] += p.w[j] * C[j][i] / length[j];
  }
  const double rLength = std::sqrt(dot(r, r, d));
  if (!(rLength > 0.0)) return false;
  double nb[3] = {0.0, 0.0, 0.0}, mv[3] = {0.0, 0.0, 0.0}, n[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) nb[i] = r[i] / rLength, mv[i] = p.blend * nb[i] + (1.0 - p.blend) * b[i];
  const double mLength = std::sqrt(dot(mv, mv, d));
  if (!(mLength > 0.0)) return false;
  for (int32_t i = 0; i < d; ++i) n[i] = mv[i] / mLength;
  Matrix3 P2, P1, outer;
  projector(n, mLength, P2);
  projector(nb, rLength, P1);
  multiply(P2, P1, outer);
  for (int32_t j = 0; j < m; ++j) {
    if (p.w[j] == 0.0) continue;
    // F_j = s w_j P2 P1 P(C_j / |C_j|, |C_j|): how the corner's normal sum turns nv.
    double unit[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) unit[i] = C[j][i] / length[j];
    Matrix3 Pj, F;
    projector(unit, length[j], Pj);
    multiply(outer, Pj, F);
    const std::size_t node = static_cast<std::size_t>(p.cornerNodes[j]);
    for (int32_t k = start[node]; k < start[node + 1]; ++k) {
      if (!inPlane(k)) continue;
      const FaceOfNode& face = (*L_.faceOfNode)[static_cast<std::size_t>(k)];
      double x[4][3] = {}, V[3], start0[3];
      Matrix3 G[4];
      for (int32_t a = 0; a < face.m; ++a) {
        if (!positions(face.nodes[a], d, start0, x[a])) return false;
      }
      if (face.m < 2 || !areaVector(d, face.m, x, V, G)) return false;
      // kappa_f from the face's stored share along its stored normal (parallel to V_f).
      const double vLength = std::sqrt(dot(V, V, 3));
      const double along = dot(V, &share(k)[1], d);
      if (!(vLength > 0.0) || std::fabs(along) < (1.0 - kContactTuning.areaVectorSlack) * vLength) return false;
      const double kappa = p.blend * p.w[j] * std::copysign(share(k)[0] / vLength, along);
      for (int32_t a = 0; a < face.m; ++a) {
        std::array<double, 9>& J = out.at(face.nodes[a]);
        Matrix3 FG;
        multiply(F, G[a], FG);
        for (int32_t i = 0; i < 3; ++i) {
          for (int32_t l = 0; l < 3; ++l) J[static_cast<std::size_t>(3 * i + l)] += kappa * FG[i][l];
        }
      }
    }
  }
  // The face's own normal at the point: (1 - s) P2 (-c_l b^T) over the corners.
  for (int32_t l = 0; l < m; ++l) {
    std::array<double, 9>& J = out.at(p.cornerNodes[l]);
    for (int32_t i = 0; i < d; ++i) {
      double Pc = 0.0;
      for (int32_t k = 0; k < d; ++k) Pc += P2[i][k] * c[l][k];
      for (int32_t k = 0; k < d; ++k) J[static_cast<std::size_t>(3 * i + k)] -= (1.0 - p.blend) * Pc * b[k];
    }
  }
  return true;
}

}  // namespace vorbix::contact_detail
