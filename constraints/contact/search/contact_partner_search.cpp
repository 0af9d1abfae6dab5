// The partner search of the node pass: analytic surfaces, then the faces of the contact sets,
// and a node that keeps the face it held over the face's outer edge.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/geometric_predicates.h"
#include "analysis_data/octree.h"
#include "analysis_data/point_location.h"
#include "analysis_data/surface_gap.h"
#include "constraints/contact/common/contact_node_pass.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/common/contact_tuning.h"
#include "constraints/contact/law/contact_law.h"
#include "core/store/mdb.h"

namespace vorbix::contact_detail {

// The node's partner: the first analytic surface that takes it, else the first face (nearest
// first, those of the element that took it in the last pass before all), else the face it held
// over that face's outer edge.
bool NodeWorker::findPartner(int32_t node, ContactNodeRecord P, Partner& partner) {
  const ContactState& c = contactState();
  bool found = false;
  for (int32_t i = 0; i < c.surfaceCount && !found; ++i) found = tryAnalytic(i, node, partner);
  if (!found && c.faceCount > 0) {
    if (L_.tree != nullptr) {
      // The candidates: the faces whose centroids lie within three face radii (the largest
      // of the model) of x1 in every coordinate. tryFace turns down, before anything else,
      // every face whose centroid lies further than three of its radii from x1, so no face it
      // can take is left out. A node with a thickness skips that filter and tries all faces.
      double lower[3], upper[3];
      const ContactTuning& t = kContactTuning;
      const double reach = tn_ > 0.0 ? HUGE_VAL : t.reachOtherwise * L_.faceReach * (1.0 + t.treeReachRoundOff);
      for (int32_t i = 0; i < 3; ++i) {
        lower[i] = x1_[i] - reach;
        upper[i] = x1_[i] + reach;
      }
      std::vector<void*>& objects = candidates_;
      objects.clear();
      octreePointsInBox(L_.tree, lower, upper, objects);
      // By increasing distance of the face centroid from x0, equal distances by face number:
      // (distance, face) are unique keys, so sorting the nearest few first and the rest only
      // when none of them is taken gives the order of a full sort. The faces of the element
      // that took the node in the last pass come first: a node over the edge or corner that
      // faces share is as near to each of them, and the centroids move with the forces of the
      // faces it is given to, so that the nearest could turn from one iteration to the next
      // between faces of different normals and the iterations never settle.
      std::vector<std::pair<double, int32_t>>& order = order_;
      order.clear();
      const int32_t lastElement = P.contactCode() > 0.0 ? static_cast<int32_t>(P.contactCode() / kContactCodeScale) : -1;
      for (void* object : objects) {
        const int32_t f = *static_cast<const int32_t*>(object);
        const std::span<const double> G = mdbRealView(kDbContactFaceGeometry, f, 0);
        double r2 = 0.0;
        for (int32_t i = 0; i < L_.d && G.size() > 11; ++i) {
          const double dx = x0_[i] - G[static_cast<std::size_t>(kFaceCentroid + i)];
          r2 += dx * dx;
        }
        const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
        if (lastElement >= 0 && !face.empty() && static_cast<int32_t>(face[kContactFaceElement]) == lastElement) r2 = -1.0;
        order.emplace_back(r2, f);
      }
      const std::size_t nearest = std::min<std::size_t>(order.size(), t.treeNearestSorted);
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(nearest), order.end());
      bool seamTried = false;
      for (std::size_t k = 0; k < order.size() && !found; ++k) {
        if (k == nearest) std::sort(order.begin() + static_cast<std::ptrdiff_t>(nearest), order.end());
        if (!seamTried && order[k].first >= 0.0) {
          seamTried = true;
          if ((found = keepFaceAtSeam(lastElement, node, P, partner))) break;
        }
        found = tryFace(order[k].second, node, P, partner);
      }
    } else {
      // The faces of the element that took the node in the last pass first, then all in face
      // order (see above).
      const int32_t lastElement = P.contactCode() > 0.0 ? static_cast<int32_t>(P.contactCode() / kContactCodeScale) : -1;
      const auto ofLastElement = [&](int32_t f) {
        const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
        return lastElement >= 0 && !face.empty() && static_cast<int32_t>(face[kContactFaceElement]) == lastElement;
      };
      if (lastElement >= 0) {
        for (int32_t f = 0; f < c.faceCount && !found; ++f) {
          if (ofLastElement(f)) found = tryFace(f, node, P, partner);
        }
        if (!found) found = keepFaceAtSeam(lastElement, node, P, partner);
      }
      for (int32_t f = 0; f < c.faceCount && !found; ++f) {
        if (!ofLastElement(f)) found = tryFace(f, node, P, partner);
      }
    }
  }
  // A node pressed into a warped face (the dent a coarse body's node presses into a fine one)
  // near an end of the diagonal its test splits the face along lies in neither triangle when
  // it lies deeper than the triangles' turn carries it sideways: every face turns it down, so
  // that of two nodes pressed alike into faces that mirror each other one kept its face and
  // the other sank through the body. Such a node is tried again on the other diagonal's split.
  if (!found && c.faceCount > 0) {
    if (L_.tree != nullptr) {
      for (std::size_t k = 0; k < order_.size() && !found; ++k) found = tryOtherDiagonal(order_[k].second, node, P, partner);
    } else {
      for (int32_t f = 0; f < c.faceCount && !found; ++f) found = tryOtherDiagonal(f, node, P, partner);
    }
  }
  if (!found && c.faceCount > 0) found = keepFaceOverItsEdge(node, P, partner);
  return found;
}

// A node that pressed on a face of element `last` in the last pass and now lies just beyond that
// face's outer edge keeps the face, its contact point held on the edge, before any other face is
// tried (see heldFaceOverItsEdge for the reach). Where two surfaces butt (two bases side by side,
// each its own set or body, their tops flush), the edge of one is the edge of the other, but
// their nodes are not shared: the corner of the surface that no node presses stands proud of the
// pressed one by the pressed body's own sinking under the load. A node on that seam handed from
// one face to the other met the proud corner, pressed it down, let the other corner rise, and
// moved back across the seam, so that the iterations swung between the two faces for as long as
// they lasted (a block across two bases pushed sideways failed its push). Held, the node goes
// over to the other face once it has passed the seam by more than the hold's reach, and not back
// unless it comes back as far.
bool NodeWorker::keepFaceAtSeam(int32_t last, int32_t node, ContactNodeRecord P, Partner& p) {
  if (last <= 0 || lastState_ < 2 || !(P.lastGap() < 0.0)) return false;
  return heldFaceOverItsEdge(last, node, P, p);
}

// Face f with its four-corner faces split along both diagonals; it takes the node only where the
// node lies in it no deeper than otherDiagonalDepth face radii.
bool NodeWorker::tryOtherDiagonal(int32_t f, int32_t node, ContactNodeRecord P, Partner& p) {
  bothDiagonals_ = true;
  const bool taken = tryFace(f, node, P, p);
  bothDiagonals_ = false;
  return taken && p.face && p.corners == 4 && p.gap < 0.0 && -p.gap <= kContactTuning.otherDiagonalDepth * p.radius;
}

bool NodeWorker::tryAnalytic(int32_t index, int32_t node, Partner& p) {
  const std::span<const int32_t> s = mdbIntView(kDbAnalyticContactSurface, index, 0);
  if (s.size() < 3) return false;
  if (sameSetOnly_ && s[kSurfaceSet] != nodeSet_) return false;
  const ContactSetParameters* set = parameters(s[kSurfaceSet]);
  if (set == nullptr) return false;
  int32_t contact = 0;
  double normal[3] = {0.0, 0.0, 0.0};
  double gap = 0.0;
  double Z[3] = {0.0, 0.0, 0.0};
  const int32_t surface[3] = {s[kSurfaceDatabase], s[kSurfaceIndex], s[kSurfaceSet]};
  computeContactGap(node, x1_, surface, &contact, set->auxiliary, normal, &gap, Z, kGapCurrentPosition, kGapRunMode, 0);
  // A surface that measured the node (its normal set) and found it in front: how near it is.
  if (contact == 0 && gap > 0.0 && gap < approachGap_ && dot(normal, normal, 3) > 0.0) {
    approachGap_ = gap;
    std::copy(normal, normal + 3, approachNormal_);
  }
  if (contact == 0) return false;
  p = Partner{};
  p.face = false;
  p.code = -index;
  p.set = s[kSurfaceSet];
  p.tol = kGapTolerance;
  std::copy(normal, normal + 3, p.nv);
  std::copy(Z, Z + 3, p.Z);
  p.gap = gap;
  return acceptGap(p, *set);
}

// A node of a frictionless contact of a static stage, closed on its face in the last pass, that
// now lies in front of a four-corner face by no more than warpHoldShare of the face's warp over
// the step: |m0 - m1 - m2 + m3|, m_j the motion of corner j along the normal since the step
// began (0 for a face that moved, tilted or bent as a plane). The dent a node presses into a finer
// face is its warp; within a few hundredths of it the iterates swing about the converged contact.
bool NodeWorker::heldInTheDent(const Partner& p, const ContactSetParameters& s) const {
  if (!p.face || p.corners != 4 || L_.dynamic || s.friction > 0.0 || lastState_ < 2 || !closedLastPass_) return false;
  if (!(p.gap > 0.0)) return false;
  double m[4] = {0.0, 0.0, 0.0, 0.0};
  for (int32_t j = 0; j < 4; ++j) {
    double start[3], now[3];
    if (!positions(p.cornerNodes[j], L_.d, start, now)) return false;
    for (int32_t i = 0; i < L_.d; ++i) m[j] += (now[i] - start[i]) * p.nv[i];
  }
  return p.gap <= kContactTuning.warpHoldShare * std::fabs(m[0] - m[1] - m[2] + m[3]);
}

// A node of a one-sided frictionless contact of a static stage, not in contact at the step's start
// and not let go for the step, open by no more than edgeLiftShare of the face's radius: pressed in
// the last pass with its contact point held on the face's outer edge then or now, or held so in
// the last pass and coming back (its gap shrank by more than a tenth). Such a node is the end of a
// body that rests on the face's edge and may be all that holds it: a slab's arm whose tip lies
// flush on its other arm's end swings over that end and back as the arm turns, and its tip lifts
// off the edge by 1.5e-4 (a slab 4 long) on the way. Let go there, the arm fell freely through the
// other arm, and the iterations repeated that fall every fourth iterate. Held closed, the node pulls
// back by its spring (its force and its stiffness alike) for the pass, and the arm turns about it
// onto the tip. A held node that still pulls once the iterations converge is let go for the step.
bool NodeWorker::heldLiftingOffTheEdge(const Partner& p, const ContactSetParameters& s) const {
  if (!p.face || L_.dynamic || s.friction > 0.0 || stepState_ >= 2 || lastState_ < 2 || letGo_) return false;
  if (!(p.gap > 0.0) || p.gap > kContactTuning.edgeLiftShare * p.radius) return false;
  if (interfaceShare(node_, p, p.gap) < 1.0) return false;
  const bool offTheEdge = lastGap_ < 0.0 && (p.beyondEdge || edgeLastPass_ == ContactState::kOverTheEdge);
  const bool comingBack = edgeLastPass_ == ContactState::kHeldOffTheEdge && lastGap_ > 0.0 &&
                          p.gap <= kContactTuning.openGapSettling * lastGap_;
  return offTheEdge || comingBack;
}

bool NodeWorker::acceptGap(const Partner& p, const ContactSetParameters& s) const {
  const double tm = std::max(p.tol, e_);
  if (heldInTheDent(p, s) || heldLiftingOffTheEdge(p, s)) return true;
  // A node that closed on a face in the last pass of this step and was thrown back out by no more
  // than it was pressed in keeps the face: it would otherwise lose it at once and meet it again
  // from afar, from one iteration to the next.
  if (p.face && lastState_ > 1 && stepState_ < 2 && lastGap_ < 0.0 && p.gap <= -lastGap_) return true;
  if ((stepState_ < 2 || lastState_ < 2) && !holdsClosed_) {
    if (s.openGap > 0.0) {
      if (p.gap > kContactTuning.openGapTolerances * tm) return false;
    } else if (s.toleranceFactor > 0.0) {
      if (p.gap > kContactTuning.toleranceFactorWide * s.toleranceFactor * p.tol) return false;
    } else if (p.gap > kContactTuning.toleranceFactorNarrow * s.toleranceFactor * p.tol && lastState_ < 2) {
      return false;
    }
  }
  return true;
}

// The projection of a contact node onto one face of a solid or plane element E, by the face's
// family: an edge (two dimensions), a triangle or a four-corner face (tensor order).
struct FaceSearch {
  int32_t type = 0;
  int32_t count = 0;    // nodes of E
  int32_t faceKind = 0;
  double tol = kGapTolerance;  // the face tolerance
  const double* nf = nullptr;  // unit outward normal
  const double* cf = nullptr;  // face centroid
  const double* ce = nullptr;  // element centroid
  const double* x0 = nullptr;
  const double* x1 = nullptr;
  double xr[3] = {0.0, 0.0, 0.0};
  double xc[4][3] = {};
  double elementX[kMaxElementNodes * 3];  // current positions of E's nodes, d each (edges and triangles)
  // The node held this face and no face takes it now: it may lie over the face's outer edge by
  // up to edgeHoldReach face radii (kContactTuning) and keep the face, its contact point held
  // on the edge.
  bool overEdge = false;
  bool bothDiagonals = false;
  double radius = 0.0;
  // Such a node's offset from the point friction holds it to (its stick anchor), as its last pass
  // left it, and the most of it friction carries (the sliding offset 1.1 ag at its last normal
  // force): the anchor, not the node, must lie within the reach of the edge.
  double stick[3] = {0.0, 0.0, 0.0};
  double stickReach = 0.0;

  bool inElement(const double* x, double naturalTolerance, double triangleTolerance) const {
    double shape[kMaxElementNodes];
    return locatePointInElement(x, elementX, shape, type, count, nullptr, naturalTolerance, tol, triangleTolerance) == 1;
  }

  // Two dimensions: x1 inside E takes the clamped projection on the edge; otherwise the edge
  // takes x1 unless it lies more than 0.02 of the edge's length beyond the edge into E's side
  // (it is then past E, not in it: a node of the same surface behind a neighbouring face).
  bool onEdge(double* w) const {
    const ContactTuning& t = kContactTuning;
    if (inElement(x1, t.inElementShare, t.inElementTriangle)) return projectOnSegmentClamped(x1, xc[0], xc[1], w) != 0;
    double n[3];
    return projectPointOnEdge(x1, xc[0], xc[1], w, n, cf, ce) != 0;
  }

  // A triangle: the first of the trial points x1, 0.75 x1 + 0.25 x0, (x0 + x1) / 2 and
  // 0.25 x1 + 0.75 x0 that lies in E, moved a quarter of the way back to x1, that projects
  // onto the triangle. Failing that, in the first two iterations of a node that was not in
  // contact, the point where the path x0-x1 hits the triangle, likewise moved and projected.
  bool onTriangle(double* w, int32_t iteration, int32_t lastState) const {
    double flat[9];
    for (int32_t j = 0; j < 3; ++j) std::copy(xc[j], xc[j] + 3, flat + 3 * j);
    static constexpr double kAlong[4] = {1.0, 0.75, 0.5, 0.25};  // share of x1
    const ContactTuning& t = kContactTuning;
    const double pull = t.trialPullToNode;
    for (const double a : kAlong) {
      double trial[3];
      for (int32_t i = 0; i < 3; ++i) trial[i] = a * x1[i] + (1.0 - a) * x0[i];
      if (!inElement(trial, t.inElementTrial, 0.0)) continue;
      for (int32_t i = 0; i < 3; ++i) trial[i] = (1.0 - pull) * trial[i] + pull * x1[i];
      if (projectPointOnTriangle(trial, flat, w, faceKind > 0 ? t.projectionShareShared : t.projectionShareSingle) != 0) {
        return true;
      }
    }
    if (iteration >= 2 || lastState >= 2) return false;
    double Z[3], L[3];
    if (segmentTriangleHit(x0, x1, xc[0], xc[1], xc[2], nf, Z, L, t.hitTolerances * tol, t.crossingShare) == 0) return false;
    for (int32_t i = 0; i < 3; ++i) Z[i] = (1.0 - pull) * Z[i] + pull * x1[i];
    return projectPointOnTriangle(Z, flat, w, faceKind > 0 ? t.hitProjectionShare : t.projectionShareSingle) != 0;
  }

  // A four-corner face: x1 must project inside it and, on an element with several contact
  // faces, the segment from the reference point to x1 must cross it. The weights are those of
  // the point where the path x0-x1 crosses the face, else of x1's projection. The face is split
  // into two triangles along the diagonal of corners 1 and 2 for the first test (with
  // bothDiagonals, also along that of corners 0 and 3).
  bool onQuadrilateral(double* w) const {
    double flat[12];
    for (int32_t j = 0; j < 4; ++j) std::copy(xc[j], xc[j] + 3, flat + 3 * j);
    const double share = kContactTuning.quadShare;
    int32_t hits[2] = {0, 0};
    bool inside = pointInQuadFace(x1, flat, hits, share) != 0;
    if (!inside && bothDiagonals) {
      // Corners 1, 3, 0, 2 in the places of 0 to 3: the split runs from corner 0 to corner 3.
      constexpr int32_t kTurned[4] = {1, 3, 0, 2};
      double turned[12];
      for (int32_t j = 0; j < 4; ++j) std::copy(xc[kTurned[j]], xc[kTurned[j]] + 3, turned + 3 * j);
      inside = pointInQuadFace(x1, turned, hits, share) != 0;
    }
    if (!inside) return overEdge && heldOnEdge(w);
    if (faceKind > 0) {
      double out[3];
      int32_t crossed[2] = {0, 0};
      // A path within the face's tolerance (a length) of the face's plane lies in it: a share of the
      // face taken as that length let the same path cross in one length unit and not in another.
      if (edgeCrossesFace(xr, x1, flat, out, crossed, 4, tol) == 0) return false;
    }
    if (segmentCrossesFace(x0, x1, xc[0], xc[1], xc[3], xc[2], w, tol, share) != 0) return true;
    return projectPointOnFace(x1, xc[0], xc[1], xc[3], xc[2], w) != 0;
  }

  // A node over the face's edge: the nearest point of the face, held on its edges, lies within
  // edgeHoldReach face radii of x1 across the face's normal, less the part of the node's stick
  // offset that points out across the edge (at most stickReach). A block standing flush on a base
  // of its footprint and pushed sideways below the friction limit carries the push on the stick
  // springs of its nodes, which take up to 1.1 ag = 110 mu |g| (g the node's penetration) of
  // offset from their anchors before they slide: its leading nodes so lie beyond the base's edge
  // by that much while they stick to the edge, and the offset grows with the push until it passes
  // any fixed share of a face (three blocks stacked on a base of 16 cells lost their leading
  // nodes, which carried most of the pressure, at 0.93 mu N, and the stack fell over its edge).
  bool heldOnEdge(double* w) const {
    double distance = 0.0;
    if (!projectOnContactFace(3, 4, xc, nf, x1, HUGE_VAL, w, &distance)) return false;
    double off[3] = {0.0, 0.0, 0.0};
    double aside = 0.0;
    for (int32_t i = 0; i < 3; ++i) {
      double Z = 0.0;
      for (int32_t j = 0; j < 4; ++j) Z += w[j] * xc[j][i];
      off[i] = x1[i] - Z - distance * nf[i];
      aside += off[i] * off[i];
    }
    aside = std::sqrt(aside);
    const double outward = aside > 0.0 ? (stick[0] * off[0] + stick[1] * off[1] + stick[2] * off[2]) / aside : 0.0;
    return aside - std::clamp(outward, 0.0, stickReach) <= kContactTuning.edgeHoldReach * radius;
  }
};

bool NodeWorker::tryFace(int32_t f, int32_t node, ContactNodeRecord P, Partner& p) {
  const int32_t d = L_.d;
  SearchFace face;
  const ContactSetParameters* s = readSearchFace(f, node, face);
  if (s == nullptr) return false;
  if (tn_ <= 0.0 && !face.shell && outOfReach(node, P, face)) return false;
  FaceSearch search;
  if (!prepareSearch(node, face, search)) return false;
  if (search.overEdge && P.complete() && P.lastGap() < 0.0) {
    const ContactTuning& t = kContactTuning;
    for (int32_t i = 0; i < d; ++i) search.stick[i] = P.stickOffset()[i];
    search.stickReach = t.slideStart * std::fabs(s->friction) * -P.lastGap() / (t.stickSpring * t.faceStickFactor);
  }
  // A shell: its thickness and the normal of the accepted triangle of its mid-surface.
  const double te = face.shell ? shellThicknessOf(face.element) : 0.0;
  double shellNormal[3] = {face.nf[0], face.nf[1], face.nf[2]};
  double w[9] = {};
  if (!crossingWeights(face, search, te, w, shellNormal)) return false;
  // The contact point of an accepted face: the projection of x1 on it, held on its edges. The
  // point where the increment's path crossed the face tells which face the node meets, but it
  // moves with the path, not with the node: a node that slides or overhangs the face's edge
  // would hand its force to other corners from one iteration to the next.
  if (!face.shell && d == 3) holdContactPointOnFace(face.m, search, face.nf, w);
  double faceNormal[3];
  fillFacePartner(f, face, search, w, shellNormal, faceNormal, p);
  if (face.shell) placeOnShellSide(face.element, P.reference(), te, p);  // from the node's reference point
  const int32_t m = face.m;
  const bool shell = face.shell;
  const double rf = face.rf;
  if (!shell && m >= 2) {
    // Off the face's normal through the contact point by more than a thousandth of the face's
    // radius: the node overhangs the face's edge, where the contact point is held.
    double dz[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) dz[i] = x1_[i] - p.Z[i];
    const double along = dot(dz, p.nv, d);
    double aside = 0.0;
    for (int32_t i = 0; i < d; ++i) aside += (dz[i] - along * p.nv[i]) * (dz[i] - along * p.nv[i]);
    p.beyondEdge = std::sqrt(aside) > kContactTuning.beyondEdgeShare * rf;
    if (m == 4 && d == 3 && std::sqrt(aside) > kContactTuning.heldPointAside * std::sqrt(dot(dz, dz, d))) {
      const double u = p.w[1] + p.w[3], v = p.w[2] + p.w[3];
      p.held[0] = u <= 0.0 || u >= 1.0;
      p.held[1] = v <= 0.0 || v >= 1.0;
    }
    smoothNormal(p);
    normalCurvature(p, search.xc, faceNormal);
  }
  double dv[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) dv[i] = x1_[i] - p.Z[i];
  p.gap = dot(dv, p.nv, d) - 0.5 * tn_;
  if (p.gap > kContactTuning.farGap * rf) return false;
  return acceptGap(p, *s);
}

// Contact face f as the search sees it, into face; the parameters of its set, or nullptr where
// the face is no candidate for the node (another set than the node's own where the node meets
// only those, an element of the node's own, no element side or geometry).
const ContactSetParameters* NodeWorker::readSearchFace(int32_t f, int32_t node, SearchFace& face) {
  const std::span<const double> record = mdbRealView(kDbContactFace, f, 0);
  if (record.size() < 4) return nullptr;
  face.element = static_cast<int32_t>(record[kContactFaceElement]);
  face.side = static_cast<int32_t>(record[kContactFaceSide]);
  face.set = static_cast<int32_t>(record[kContactFaceSet]);
  const int32_t multiplicity = static_cast<int32_t>(record[kContactFaceMultiplicity]);
  face.kind = multiplicity >= 2 ? multiplicity : 0;
  if (sameSetOnly_ && face.set != nodeSet_) return nullptr;
  face.count = getElementRecord(face.element, &face.type, &face.nodes);
  if (face.count == 0) return nullptr;
  face.shell = isShellType(face.type);
  const ContactSetParameters* s = parameters(face.set);
  if (s == nullptr) return nullptr;
  if (std::find(face.nodes, face.nodes + face.count, node) != face.nodes + face.count) return nullptr;
  const ElementSideTable sides = getElementSides(face.type, kShellFaceView);
  if (face.side >= sides.sideCount) return nullptr;
  face.corners = sides.sideCorners(face.side);
  face.m = static_cast<int32_t>(face.corners.size());
  if (face.m < 1 || face.m > 4) return nullptr;
  face.G = mdbRealView(kDbContactFaceGeometry, f, 0);
  if (face.G.size() < static_cast<std::size_t>(kFaceStiffness)) return nullptr;
  face.allContact = true;
  for (int32_t j = 0; j < face.count && face.allContact; ++j) {
    face.allContact = mdbHasRecord(kDbContactNode, face.nodes[j], 1) != 0;
  }
  face.tol = face.G[kFaceTolerance];
  face.rf = face.G[kFaceRadius];
  face.cf = &face.G[kFaceCentroid];
  face.ce = &face.G[kFaceElementCentroid];
  face.nf = &face.G[kFaceNormal];
  return s;
}

// The pre-filter of a solid face for a node without thickness: true where the face cannot take
// the node (turned the same way as the node's own surface, the node deep behind it, beside it or
// in front of it beyond the reach of the search).
bool NodeWorker::outOfReach(int32_t node, ContactNodeRecord P, const SearchFace& face) const {
  const int32_t d = L_.d;
  const double tol = face.tol, rf = face.rf;
  const double *cf = face.cf, *ce = face.ce, *nf = face.nf;
  const std::span<const double> G = face.G;
  const ContactTuning& t = kContactTuning;
  double a[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) a[i] = x1_[i] - cf[i];
  const double d0 = std::sqrt(dot(a, a, d));
  const double dn = dot(a, nf, d);
  if (P.faceCount() > 0.0 && dot(P.surfaceNormal(), nf, d) > kContactTuning.facingDot) return true;
  // A node behind the element's centre as seen from the face (a step tol out along the face
  // normal brings it nearer to the centre, by more than a squared tol) lies deep inside the
  // element or beyond its far side: not this face's partner unless it moves out along the
  // normal. (The squared margin keeps the test free of the model's length unit.)
  double moved = tol * tol, here = 0.0;
  for (int32_t i = 0; i < d; ++i) {
    const double q = x1_[i] + tol * nf[i] - ce[i];
    const double r = x1_[i] - ce[i];
    moved += q * q;
    here += r * r;
  }
  // A node that touched this element at the start of the step and lies within the element's
  // depth behind the face is left to the test of its path from its reference point below:
  // pressed more than half a thin element's depth into it, it is still that element's. One
  // beyond the element's far side has passed through it (see passedThrough).
  double span[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) span[i] = ce[i] - cf[i];
  const bool touchedHere = stepState_ >= 2 && stepElement_ == face.element && dn > -kContactTuning.touchedDepths * std::fabs(dot(span, nf, d));
  if (moved < here && !touchedHere) {
    double motion[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) motion[i] = x1_[i] - x0_[i];
    if (dot(motion, nf, d) < kContactTuning.outwardMotion * std::fabs(dot(span, nf, d))) return true;
  }
  if (dn > tol) {
    double tangential = 0.0;
    for (int32_t i = 0; i < d; ++i) tangential += (a[i] - dn * nf[i]) * (a[i] - dn * nf[i]);
    if (std::sqrt(tangential) > kContactTuning.tangentialReach * rf) return true;
  }
  if (dn > kContactTuning.frontLimit * rf) {
    double rel[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) rel[i] = velocityOf(L_, node, i) - G[static_cast<std::size_t>(kFaceVelocity + i)];
    if (dot(rel, nf, d) > 0.0 && dn > kContactTuning.movingAwayLimit * rf) return true;
    double depth[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) depth[i] = ce[i] - cf[i];
    if (dn > kContactTuning.frontDepthShare * std::fabs(dot(depth, nf, d))) return true;
  }
  const double factor = face.kind >= 3    ? t.reachManyFaces
                        : face.kind == 2  ? t.reachTwoFaces
                        : face.allContact ? t.reachAllContact
                                          : t.reachOtherwise;
  return d0 > rf * factor;
}

// The search's points: the current positions of the face's corners and, for the point location
// in the element, of all its nodes; and the node's reference point. False for an element of more
// nodes than the search takes.
bool NodeWorker::prepareSearch(int32_t node, const SearchFace& face, FaceSearch& search) const {
  const int32_t d = L_.d, m = face.m;
  const double *cf = face.cf, *ce = face.ce, *nf = face.nf;
  const double rf = face.rf;
  search.type = face.type;
  search.count = face.count;
  search.faceKind = face.kind;
  search.tol = face.tol;
  search.nf = nf;
  search.cf = cf;
  search.ce = ce;
  search.x0 = x0_;
  search.x1 = x1_;
  search.overEdge = overEdge_;
  search.bothDiagonals = bothDiagonals_;
  search.radius = rf;
  double motion[3] = {0.0, 0.0, 0.0};  // mean motion of the corners over the increment
  for (int32_t j = 0; j < m; ++j) {
    double x0[3];
    positions(face.nodes[face.corners[static_cast<std::size_t>(j)]], d, x0, search.xc[j]);
    for (int32_t i = 0; i < d; ++i) motion[i] += (search.xc[j][i] - x0[i]) / m;
  }
  if (m <= 3) {
    if (face.count > kMaxElementNodes) return false;
    for (int32_t j = 0; j < face.count; ++j) {
      double x0[3], x1[3];
      positions(face.nodes[j], d, x0, x1);
      std::copy(x1, x1 + d, search.elementX + static_cast<std::ptrdiff_t>(j) * d);
    }
  }
  // The reference point: x0 for a node that meets the faces in this increment; for a node that
  // touched a face at the start of the step, its reference point of then (the contact point
  // lifted off the face by the law), carried along with this face over the increment, so that
  // it stays on the outer side of the face however far the bodies move together.
  const CommittedContactNode committed{mdbRealView(kDbContactNode, node, 0)};
  const bool touched = stepState_ >= 2 && stepElement_ > 0 && committed.complete();
  for (int32_t i = 0; i < 3; ++i) {
    search.xr[i] = i < d ? (touched ? committed.reference()[i] : x0_[i]) + motion[i] : x0_[i];
  }
  // Carried with the face, the reference point keeps the node's place relative to it. Where the
  // face turned or moved past it (a thin master that passes over the node in one increment, a
  // node that started on the face), a point that lay on the face or less than half the element's
  // depth behind it is lifted to just outside it: the path from there to x1 then enters the
  // element through this face, which is the face the node met, not one of the element's others.
  if (!face.shell && face.kind > 0) {
    double r[3] = {0.0, 0.0, 0.0}, depth[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) {
      r[i] = search.xr[i] - cf[i];
      depth[i] = ce[i] - cf[i];
    }
    const double along = dot(r, nf, d);
    const double lift = kContactTuning.referenceLift * rf;
    if (along < lift && along > -kContactTuning.referenceDepthShare * std::fabs(dot(depth, nf, d))) {
      for (int32_t i = 0; i < d; ++i) search.xr[i] += (lift - along) * nf[i];
    }
  }
  return true;
}

// The weights of the corners where the face takes the node: where the increment's path crosses
// it, else by the face's family (a shell's mid-surface, an edge, a triangle, a four-corner
// face); false where it does not take it.
bool NodeWorker::crossingWeights(const SearchFace& face, const FaceSearch& search, double te, double* w,
                                 double* shellNormal) const {
  const int32_t d = L_.d, m = face.m;
  const bool shell = face.shell;
  const double tol = face.tol;
  bool accepted = false;
  // Crossing of the increment's path through the triangle of the first three corners.
  if (d == 3 && m >= 3) {
    double X[3], N[3], Lb[3];
    if (segmentTriangleIntersect(x0_, x1_, X, N, search.xc[0], search.xc[1], search.xc[2], Lb, tol,
                                 kContactTuning.crossingShare, 1) == '1') {
      w[0] = Lb[0], w[1] = Lb[1], w[2] = Lb[2];
      // A four-corner face shares the crossing point among its corners by its own bilinear
      // interpolation, not by that of the triangle the test used.
      double weights[4];
      if (m == 4 && projectPointOnFace(X, search.xc[0], search.xc[1], search.xc[3], search.xc[2], weights) != 0) {
        std::copy(weights, weights + 4, w);
      }
      accepted = true;
    }
  }
  if (!accepted && shell) accepted = d == 3 && projectOnShell(face.type, search.xc, tn_ + te, w, shellNormal);
  if (!accepted && !shell) {
    if (d == 2 && m == 2) {
      accepted = search.onEdge(w);
    } else if (d == 3 && m == 3) {
      accepted = search.onTriangle(w, L_.iteration, lastState_);
    } else if (d == 3 && m == 4) {
      accepted = search.onQuadrilateral(w);
    }
  }
  return accepted;
}

// The weights w of the contact point held on the face: x1's projection on the bilinear surface
// of a four-corner face, or on a triangle, clamped to its edges.
void NodeWorker::holdContactPointOnFace(int32_t m, const FaceSearch& search, const double* nf, double* w) const {
  double projected[4] = {0.0, 0.0, 0.0, 0.0};
  double distance = 0.0, midLine[4] = {0.0, 0.0, 0.0, 0.0};
  if (m == 4 && projectOnContactFace(3, 4, search.xc, nf, x1_, HUGE_VAL, projected, &distance)) {
    // The point of the bilinear surface nearest to x1, held on the face's edges: its weights
    // are those whose surface gradients the contact matrix takes. On a rectangle the mid-line
    // rule gives the same weights, without the round-off of the iteration.
    if (projectPointOnFace(x1_, search.xc[0], search.xc[1], search.xc[3], search.xc[2], midLine) != 0) {
      double apart = 0.0;
      for (int32_t j = 0; j < 4; ++j) apart = std::max(apart, std::fabs(midLine[j] - projected[j]));
      if (apart < kContactTuning.midLineAgreement) std::copy(midLine, midLine + 4, projected);
    }
    std::copy(projected, projected + 4, w);
  } else if (m == 3) {
    projectPointOnTriangleClamped(x1_, search.xc[0], search.xc[1], search.xc[2], projected);
    if (projected[0] + projected[1] + projected[2] > 0.5) std::copy(projected, projected + 3, w);
  }
}

// The partner of an accepted face: its element, set, corners and weights, the contact point Z
// and the normal there (faceNormal the face's own, before the bilinear surface turns it).
void NodeWorker::fillFacePartner(int32_t f, const SearchFace& face, const FaceSearch& search, double* w,
                                 const double* shellNormal, double* faceNormal, Partner& p) const {
  const int32_t d = L_.d, m = face.m;
  const bool shell = face.shell;
  const double *cf = face.cf, *ce = face.ce, *nf = face.nf;
  p = Partner{};
  p.face = true;
  p.code = face.element;
  p.side = 0;
  p.set = face.set;
  p.faceIndex = f;
  p.tol = face.tol;
  p.radius = face.rf;
  p.corners = m;
  std::copy(nf, nf + 3, p.nv);
  if (shell) std::copy(shellNormal, shellNormal + 3, p.nv);
  if (m == 1) {
    p.nv[0] = -1.0, p.nv[1] = p.nv[2] = 0.0;
    w[0] = 1.0;
  } else if (m == 2) {
    // An edge's normal points away from its element.
    double outward[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) outward[i] = cf[i] - ce[i];
    if (dot(outward, p.nv, d) < 0.0) {
      for (double& c : p.nv) c = -c;
    }
  }
  clampPartitionWeights(w, m);
  for (int32_t j = 0; j < m; ++j) {
    p.cornerNodes[j] = face.nodes[face.corners[static_cast<std::size_t>(j)]];
    p.w[j] = w[j];
    for (int32_t i = 0; i < d; ++i) p.Z[i] += w[j] * search.xc[j][i];
  }
  // The normal of a four-corner face at the contact point: that of the bilinear surface there. On
  // a flat face it is the face's normal; where the corners move off the face's plane it turns as
  // the surface does at that point (d nv / d x_j = -c_j nv^T, the term of the contact matrix), not
  // as the face's mean normal does.
  std::copy(p.nv, p.nv + 3, faceNormal);
  if (!shell && d == 3 && m == 4) bilinearNormal(search.xc, p.w, faceNormal, p.nv);
}

// A shell face: x1 lies within half the thickness sum (the node's and the shell's) of the shell's
// mid-surface over one of its triangles (one for shell3 and shell6, two for shell4, shell9 and
// shell16, over the corners in tensor order). Gives the weights of the corners and the unit
// normal of that triangle, oriented by the shell's node order. A point that a triangle takes
// within its tolerance is accepted also where the clamped projection moved it onto the
// triangle's edge (the projection then gives 0): a point on the edge between two elements
// belongs to both, whichever side of it round-off puts it.
bool NodeWorker::projectOnShell(int32_t type, const double (*xc)[3], double thickness, double* w,
                                double* normal) const {
  double weights[4] = {0.0, 0.0, 0.0, 0.0};
  double N[3] = {0.0, 0.0, 0.0};
  double s = 0.0;
  int32_t hits[2] = {0, 0};
  locateOnShellSurface(x1_, &xc[0][0], weights, N, &s, hits, type, thickness);
  if (hits[0] == 0 && hits[1] == 0) return false;
  if (dot(N, N, 3) <= 0.0) return false;
  std::copy(weights, weights + 4, w);
  std::copy(N, N + 3, normal);
  return true;
}

// The side of the shell that the node touches and the contact point on that side's face: the
// side the node touched at the start of the step when it touched this element then, else side
// 1 when its reference point lies on the side the normal points to and side 2 otherwise. The
// normal is turned towards the node (reversed for side 2) and the contact point moved from the
// mid-surface by half the shell's thickness along it.
void NodeWorker::placeOnShellSide(int32_t element, const double* xr, double te, Partner& p) const {
  const int32_t d = L_.d;
  int32_t side = 0;
  if (element == stepElement_ && stepSide_ >= 1) {
    side = stepSide_ > 1 ? 2 : 1;
  } else {
    double toReference[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) toReference[i] = p.Z[i] - xr[i];
    side = dot(toReference, p.nv, d) <= 0.0 ? 1 : 2;
  }
  if (side == 2) {
    for (double& c : p.nv) c = -c;
  }
  p.side = side;
  for (int32_t i = 0; i < d; ++i) p.Z[i] += 0.5 * te * p.nv[i];
}

// A node that no face takes but that was in contact with a face of element E at the start of the
// step, or in the last pass of this step, and that lies over that face's outer edge (no
// neighbouring face of the set took it), keeps the face: a node on the edge or corner of a face,
// as the end nodes of a block standing flush on a base of the same footprint, moves to and fro
// over the edge by round-off and by the block's own strain, and would otherwise leave and meet the
// face from one iteration to the next. A block that meets the base within the step, as one
// dropped on it, spreads over the edge in the same iterations in which it closes. The face held
// at the start of the step is tried first. (A node that is on no face in the last pass, as a
// corner pressed onto another body's end, finds its faces by the search alone.)
bool NodeWorker::keepFaceOverItsEdge(int32_t node, ContactNodeRecord P, Partner& p) {
  const int32_t atStart = stepState_ >= 2 ? stepElement_ : -1;
  const int32_t inLastPass = lastState_ >= 2 && P.contactCode() > 0.0 ? static_cast<int32_t>(P.contactCode() / 10.0) : -1;
  if (atStart > 0 && heldFaceOverItsEdge(atStart, node, P, p)) return true;
  return inLastPass > 0 && inLastPass != atStart && heldFaceOverItsEdge(inLastPass, node, P, p);
}

// The face of element `held` that takes the node over its outer edge, into p.
bool NodeWorker::heldFaceOverItsEdge(int32_t held, int32_t node, ContactNodeRecord P, Partner& p) {
  const ContactState& c = contactState();
  bool found = false;
  overEdge_ = true;
  for (int32_t f = 0; f < c.faceCount && !found; ++f) {
    const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
    if (!face.empty() && static_cast<int32_t>(face[kContactFaceElement]) == held) found = tryFace(f, node, P, p);
  }
  overEdge_ = false;
  return found && onOuterEdge(p);
}

// The edge or corner that holds the contact point of p (the corners of positive weight) is no
// corner or edge of another face of p's set in the plane of the contact: it is the outer edge of
// the set's surface. (A slab's arm whose tip lies flush on its other arm's end, as one set on the
// whole body, lost the face under its tip corner each time the tip swung a hundredth beyond the
// edge, the end face sharing that edge: the arm's last contact opened, the next solution pressed
// it through, and the step took 30 iterations.)
bool NodeWorker::onOuterEdge(const Partner& p) const {
  int32_t held[4] = {}, count = 0;
  for (int32_t j = 0; j < p.corners; ++j) {
    if (p.w[j] > 0.0) held[count++] = p.cornerNodes[j];
  }
  const ContactState& c = contactState();
  const std::span<const double> own = mdbRealView(kDbContactFace, p.faceIndex, 0);
  const std::span<const double> ownGeometry = mdbRealView(kDbContactFaceGeometry, p.faceIndex, 0);
  for (int32_t f = 0; f < c.faceCount; ++f) {
    if (f == p.faceIndex) continue;
    const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
    if (face.size() < 3 || static_cast<int32_t>(face[kContactFaceSet]) != p.set) continue;
    // The element's own face across the edge (its end face, turned from this one by more than
    // the plane of the contact allows) leaves the edge the outer edge of the contact surface: a
    // set on a whole body holds the faces around each of its corners.
    const std::span<const double> geometry = mdbRealView(kDbContactFaceGeometry, f, 0);
    if (!own.empty() && face[kContactFaceElement] == own[kContactFaceElement] && geometry.size() > kFaceNormal + 2 &&
        ownGeometry.size() > kFaceNormal + 2 &&
        dot(&geometry[kFaceNormal], &ownGeometry[kFaceNormal], L_.d) < kContactTuning.inPlaneDot) {
      continue;
    }
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t n = getElementRecord(static_cast<int32_t>(face[kContactFaceElement]), &type, &nodes);
    const ElementSideTable sides = getElementSides(type, kShellFaceView);
    const int32_t side = static_cast<int32_t>(face[kContactFaceSide]);
    if (n == 0 || side < 0 || side >= sides.sideCount) continue;
    const std::span<const int32_t> corners = sides.sideCorners(side);
    int32_t shared = 0;
    for (int32_t k = 0; k < count; ++k) {
      for (const int32_t local : corners) shared += nodes[local] == held[k] ? 1 : 0;
    }
    if (shared == count && count >= 1) return false;
  }
  return true;
}

}  // namespace vorbix::contact_detail
