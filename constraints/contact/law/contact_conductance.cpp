// The conductances of a face contact (heat, current, magnetic flux) and the flow across it
// integrated over the node's own faces.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/octree.h"
#include "constraints/contact/common/contact_node_pass.h"
#include "constraints/contact/common/contact_quadrature.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/common/contact_tuning.h"
#include "constraints/contact/law/contact_law.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/worker/packed_matrix.h"

namespace vorbix::contact_detail {

// The conductances of a face contact, h = hc A, each hc per unit area (kept in its record entry:
// the set's value, or 100 blend(face, node) x option / A), and the flux into the node from the
// face's values q = h (sum_j w_j v_j - v); true when any is on.
bool NodeWorker::conductances(const ContactPoint& cp, ContactNodeRecord P, std::span<const double> G, double A,
                              bool recompute, Conduction (&conduction)[3]) {
  const int32_t node = cp.node;
  const Partner& p = cp.p;
  const ContactTuning& t = kContactTuning;
  bool conducting = false;
  for (Conduction& x : conduction) {
    x.on = x.on && p.face && x.variable >= 0 && x.start >= 0 && x.equation >= 0;
    if (!x.on) continue;
    conducting = true;
    double hc = P.at(x.entry);
    if (recompute || hc <= 0.0) {
      if (x.option < -t.optionGiven) {
        hc = -x.option;  // given per unit area
      } else {
        const std::size_t at = static_cast<std::size_t>(kFaceStiffness + x.equation);
        const double faceTerm = G.size() > at ? G[at] : 0.0;
        const double nodeTerm = elementDiagonal(L_, node, x.equation);
        hc = blendStiffness(faceTerm, nodeTerm) * t.conductanceOverStiffness;
        if (L_.rigidBodies && hc < t.noStiffness) hc = t.rigidFaceStiffness * nodeTerm;
        if (x.option > t.optionGiven) hc *= x.option;
        hc /= A;
      }
      P.at(x.entry) = hc;
    }
    x.h = hc * A;
    double faceValue = 0.0;
    for (int32_t j = 0; j < p.corners; ++j) faceValue += p.w[j] * valueOf(x.start, p.cornerNodes[j]);
    x.q = x.h * (faceValue - valueOf(x.start, node));
  }
  return conducting;
}

// The flow across a face contact is the integral over the node's own faces of the conductance
// per unit area times the jump between the partner's value at the point's projection and the
// node's: the node's share of its faces' area is not handed into the face at one point but spread
// over the partner faces that lie across its faces, so that the partner's nodes between the
// node's take their share of a uniform flow whatever the two meshes. Each face of the node in the
// plane of the contact (as in contactArea) is cut into cells about the size of the partner face,
// two Gauss points a direction; each point goes to the partner face of the contact set it
// projects onto nearest to the node's gap (faces turned to the contact, not behind the point by
// more than half their element's depth). The points' weights are shares of the node's area; a
// point that lies over no face (beyond the partner's edge) carries nothing. False, and the node
// conducts at its own place, where a face of the node has nodes besides its corners, where it
// has no face in the plane of the contact or where no point meets a face.
bool NodeWorker::integrateConduction(int32_t node, const Partner& p) {
  groups_.clear();
  double reach = 0.0;
  if (!gatherConductionPoints(node, p, reach)) return false;
  double total = 0.0;
  for (const ContactQuadraturePoint& q : points_) total += q.weight;
  if (!(total > 0.0)) return false;
  gatherConductionFaces(node, p, reach);
  if (conductionFaces_.empty() || conductionFaces_.front().face != p.faceIndex) return false;
  groupConductionPoints(p, total);
  return !groups_.empty();
}

// The points of the flow integral over the node's faces in the plane of the contact, into
// points_; reach the largest distance of their corners from the node. False where a face of the
// node has nodes besides its corners.
bool NodeWorker::gatherConductionPoints(int32_t node, const Partner& p, double& reach) {
  const int32_t d = L_.d;
  if (!p.face || p.corners < 2 || L_.faceStart == nullptr || L_.faceShares == nullptr || L_.faceOfNode == nullptr ||
      static_cast<std::size_t>(node) + 1 >= L_.faceStart->size() || !(p.radius > 0.0)) {
    return false;
  }
  const int32_t from = (*L_.faceStart)[static_cast<std::size_t>(node)];
  const int32_t to = (*L_.faceStart)[static_cast<std::size_t>(node) + 1];
  points_.clear();
  for (int32_t k = from; k < to; ++k) {
    const std::array<double, 4>& share = (*L_.faceShares)[static_cast<std::size_t>(k)];
    if (std::fabs(dot(&share[1], p.nv, d)) < kContactTuning.inPlaneDot) continue;
    const FaceOfNode& f = (*L_.faceOfNode)[static_cast<std::size_t>(k)];
    if (f.m == 0) return false;
    double x[4][3] = {}, centre[3] = {0.0, 0.0, 0.0};
    for (int32_t j = 0; j < f.m; ++j) {
      double x0[3];
      if (!positions(f.nodes[j], d, x0, x[j])) return false;
      for (int32_t i = 0; i < d; ++i) centre[i] += x[j][i] / f.m;
    }
    double radius = 0.0;
    for (int32_t j = 0; j < f.m; ++j) {
      double r2 = 0.0, s2 = 0.0;
      for (int32_t i = 0; i < d; ++i) {
        r2 += (x[j][i] - centre[i]) * (x[j][i] - centre[i]);
        s2 += (x[j][i] - x1_[i]) * (x[j][i] - x1_[i]);
      }
      radius = std::max(radius, std::sqrt(r2));
      reach = std::max(reach, std::sqrt(s2));
    }
    const int32_t cells = static_cast<int32_t>(
        std::clamp(std::ceil(radius / p.radius - kContactTuning.flowCellsRoundOff), 1.0, kContactTuning.flowCellsMost));
    if (!appendContactQuadrature(d, f.m, x, f.corner, cells, L_.axisymmetric, points_)) return false;
  }
  return true;
}

// A face of the partner's set near the node's faces, turned to the contact, not of an element of
// the node, into out; false for any other.
bool NodeWorker::conductionFace(int32_t f, int32_t node, const Partner& p, double reach, ConductionFace& out) const {
  const int32_t d = L_.d;
  const double gap = std::fabs(p.gap);
  const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
  const std::span<const double> G = mdbRealView(kDbContactFaceGeometry, f, 0);
  if (face.size() < 3 || G.size() < static_cast<std::size_t>(kFaceStiffness)) return false;
  if (static_cast<int32_t>(face[kContactFaceSet]) != p.set) return false;
  if (dot(&G[kFaceNormal], p.nv, d) < kContactTuning.inPlaneDot) return false;
  double r2 = 0.0;
  for (int32_t i = 0; i < d; ++i) r2 += std::pow(G[static_cast<std::size_t>(kFaceCentroid + i)] - x1_[i], 2);
  if (std::sqrt(r2) > reach + G[kFaceRadius] + gap + kContactTuning.flowReachTolerances * G[kFaceTolerance]) return false;
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(static_cast<int32_t>(face[kContactFaceElement]), &type, &nodes);
  if (count == 0 || isShellType(type) || std::find(nodes, nodes + count, node) != nodes + count) return false;
  const ElementSideTable sides = getElementSides(type, kShellFaceView);
  const int32_t side = static_cast<int32_t>(face[kContactFaceSide]);
  if (side < 0 || side >= sides.sideCount) return false;
  const std::span<const int32_t> corners = sides.sideCorners(side);
  ConductionFace& cf = out;
  cf = ConductionFace{};
  cf.face = f;
  cf.m = static_cast<int32_t>(corners.size());
  if (cf.m < 2 || cf.m > 4 || (d == 2) != (cf.m == 2)) return false;
  for (int32_t j = 0; j < cf.m; ++j) {
    cf.nodes[j] = nodes[corners[static_cast<std::size_t>(j)]];
    double x0[3];
    if (!positions(cf.nodes[j], d, x0, cf.x[j])) return false;
  }
  double depth = 0.0;
  for (int32_t i = 0; i < d; ++i) {
    cf.n[i] = G[static_cast<std::size_t>(kFaceNormal + i)];
    depth += (G[static_cast<std::size_t>(kFaceElementCentroid + i)] - G[static_cast<std::size_t>(kFaceCentroid + i)]) *
             cf.n[i];
  }
  cf.depth = std::fabs(depth);
  cf.radius = G[kFaceRadius];
  return true;
}

// The faces the points may meet, into conductionFaces_: the partner face first, then those
// conductionFace takes among the faces near the node.
void NodeWorker::gatherConductionFaces(int32_t node, const Partner& p, double reach) {
  conductionFaces_.clear();
  const double gap = std::fabs(p.gap);
  const ContactState& c = contactState();
  const auto consider = [&](int32_t f) {
    ConductionFace cf;
    if (conductionFace(f, node, p, reach, cf)) conductionFaces_.push_back(cf);
  };
  consider(p.faceIndex);
  if (L_.tree != nullptr) {
    double lower[3], upper[3];
    const double around = reach + L_.faceReach + gap;
    for (int32_t i = 0; i < 3; ++i) {
      lower[i] = x1_[i] - around;
      upper[i] = x1_[i] + around;
    }
    std::vector<void*>& objects = candidates_;
    objects.clear();
    octreePointsInBox(L_.tree, lower, upper, objects);
    order_.clear();
    for (void* object : objects) order_.emplace_back(0.0, *static_cast<const int32_t*>(object));
    std::sort(order_.begin(), order_.end());
    for (const auto& [unused, f] : order_) {
      if (f != p.faceIndex) consider(f);
    }
  } else {
    for (int32_t f = 0; f < c.faceCount; ++f) {
      if (f != p.faceIndex) consider(f);
    }
  }
}

// Each point to the face it projects onto nearest to the node's gap; per face, the matrix sum of
// w N N^T (N = (-1, the corners' weights at the point), w the point's share total of the area).
void NodeWorker::groupConductionPoints(const Partner& p, double total) {
  const int32_t d = L_.d;
  for (const ContactQuadraturePoint& q : points_) {
    const ConductionFace* best = nullptr;
    double bestMiss = HUGE_VAL, bestW[4] = {};
    for (const ConductionFace& cf : conductionFaces_) {
      double w[4] = {}, distance = 0.0;
      if (!projectOnContactFace(d, cf.m, cf.x, cf.n, q.x, kContactTuning.flowProjectionSlack, w, &distance)) continue;
      if (distance < -kContactTuning.flowBehindDepth * cf.depth) continue;
      const double miss = std::fabs(distance - p.gap);
      if (miss > cf.radius || !(miss < bestMiss)) continue;
      best = &cf;
      bestMiss = miss;
      std::copy(w, w + 4, bestW);
    }
    if (best == nullptr) continue;
    ConductionGroup* group = nullptr;
    for (ConductionGroup& g : groups_) {
      if (g.face == best->face) group = &g;
    }
    if (group == nullptr) {
      // The partner face's group first: the node's own contact element takes it.
      groups_.emplace_back();
      if (best->face == p.faceIndex) std::rotate(groups_.begin(), groups_.end() - 1, groups_.end());
      group = best->face == p.faceIndex ? &groups_.front() : &groups_.back();
      group->face = best->face;
      group->m = best->m;
      std::copy(best->nodes, best->nodes + 4, group->nodes);
    }
    double N[5] = {-1.0, 0.0, 0.0, 0.0, 0.0};
    for (int32_t j = 0; j < best->m; ++j) N[j + 1] = bestW[j];
    const double share = q.weight / total;
    for (int32_t j = 0; j <= best->m; ++j) {
      for (int32_t l = 0; l <= best->m; ++l) group->K[j][l] += share * N[j] * N[l];
    }
  }
}

// The contact elements of the flow into partner faces other than the one each node met, in node
// order above the node pass's elements.
void writeConductionElements(const PassLayout& L, NodePassArrays& arrays) {
  std::size_t extra = 0;
  for (const auto& list : arrays.conduction) extra += list.size();
  if (extra == 0) return;
  int32_t index = mdbLastIndex(kDbSolverElement, nullptr, 0);
  const int32_t top = index + static_cast<int32_t>(extra) + 1;
  mdbReserve(kDbSolverElement, top, 0, kGrowMinimum, 0, 0);
  if (L.storeMatrices) {
    fdbReserveRecord(kStiffnessValueDatabase, top, 0, kGrowMinimum, 0, 0);
    mdbReserve(kDbStiffnessMatrixIndex, top, 0, kGrowMinimum, 0, 0);
  }
  WorkBuffer words;
  for (auto& list : arrays.conduction) {
    for (NodePassArrays::ConductionElement& e : list) {
      ++index;
      std::array<int32_t, 6> record{};
      record[0] = kContactElementType;
      std::copy(e.nodes, e.nodes + e.count, record.begin() + 1);
      mdbWriteIntRecord(kDbSolverElement, index, record.data(), e.count + 1);
      if (L.storeMatrices) {
        const int32_t size = e.count * L.n;
        packElementMatrix(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, index, 0, size * size, e.matrix.data(), words);
      }
    }
    list.clear();
  }
}

}  // namespace vorbix::contact_detail
