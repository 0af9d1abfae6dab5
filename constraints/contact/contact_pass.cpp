// The contact pass of one Newton iteration: the face pass, the node pass (partner search and
// contact law) and the reduction of the workers' residuals.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/geometric_predicates.h"
#include "analysis_data/material_access.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/octree.h"
#include "analysis_data/point_location.h"
#include "analysis_data/surface_gap.h"
#include "constraints/contact/contact.h"
#include "constraints/contact/contact_law.h"
#include "constraints/contact/contact_layout.h"
#include "constraints/contact/contact_face_pass.h"
#include "constraints/contact/contact_pass.h"
#include "constraints/contact/contact_pass_layout.h"
#include "constraints/contact/contact_quadrature.h"
#include "constraints/contact/contact_surfaces.h"
#include "constraints/contact/contact_tuning.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/matrix.h"
#include "core/parallel/parallel_region.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/worker/packed_matrix.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

using namespace contact_detail;

constexpr double kTwoPi = 6.283185307179586;

// Where the node pass puts the coupling between velocity components i < l of an analytic
// contact in the nodal matrix block (U unknowns per node, v the first velocity unknown): row i,
// column l; the first component has no row of its own (row 0 holds the diagonal additions), so
// its coupling with component l sits in row l, column 0, which no other term uses.
std::size_t couplingEntry(int32_t U, int32_t v, int32_t i, int32_t l) {
  return i == 0 ? static_cast<std::size_t>(l * U + v) : static_cast<std::size_t>(i * U + v + l);
}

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
  if (!(dot(n, nf, 3) > 0.5)) return false;
  // A flat face keeps its own normal to the last digit.
  double apart = 0.0;
  for (int32_t i = 0; i < 3; ++i) apart = std::max(apart, std::fabs(n[i] - nf[i]));
  if (apart > 1e-12) std::copy(n, n + 3, out);
  return true;
}

// The surface gradients c_j of the weights of a face's corners at the contact point: the change
// of the weights as a point moves along the face is c_j . (motion). The face's own parameters:
// a segment (two corners), a triangle (barycentric) or a four-corner face (bilinear, tensor
// order: corners 0, 1, 3, 2 around). False for a degenerate face or another corner count.
bool weightGradients(int32_t d, int32_t m, const double (*x)[3], const double* w, double (*c)[3]) {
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
    if (!(det > 1e-14 * a11 * a22)) return false;
    for (int32_t i = 0; i < d; ++i) {
      dual[0][i] = (a22 * tau[0][i] - a12 * tau[1][i]) / det;
      dual[1][i] = (a11 * tau[1][i] - a12 * tau[0][i]) / det;
    }
  }
  for (int32_t j = 0; j < m; ++j) {
    for (int32_t i = 0; i < 3; ++i) c[j][i] = 0.0;
    for (int32_t a = 0; a < parameters; ++a) {
      for (int32_t i = 0; i < d; ++i) c[j][i] += dw[a][j] * dual[a][i];
    }
  }
  return true;
}

// ---- Node pass ----------------------------------------------------------------------------------

// One addition of a contact node's pass to the residual sums: value to unknown `unknown` of node
// `node`, or (unknown -1) one contribution counted at the node.
struct ResidualAddition {
  int32_t node = 0;
  int32_t unknown = -1;
  double value = 0.0;
};

// The residual additions of each contact node, written only by the worker of that node and
// replayed after the join in node order: the sums then do not depend on which worker took which
// node, nor on the number of workers.
struct NodePassArrays {
  std::vector<std::vector<ResidualAddition>> additions;  // per node
  // Per node in contact with friction: the partner's contact set and whether the node slides.
  struct Friction {
    int32_t set = -1;
    bool sliding = false;
    double motion = 0.0;  // the step's tangential motion relative to the partner
  };
  std::vector<Friction> friction;
  // Per node: the contact set of the face it met at the start of the step and has passed through
  // since, or -1 (see NodeWorker::passedThrough).
  std::vector<int32_t> lost;
  // Per node: 1 where a node held closed pulled back at a gap in this pass.
  std::vector<int8_t> pulling;
  // Per node: 1 where the share of a pressed node moved in this pass.
  std::vector<int8_t> shareMoved;
  // Per node: the contact elements of the flow across its contact into partner faces other than
  // the one the node met (see NodeWorker::integrateConduction), written after the join in node
  // order: the node, the face's corners and the element matrix.
  struct ConductionElement {
    int32_t count = 0;
    int32_t nodes[5] = {};
    std::vector<double> matrix;
  };
  std::vector<std::vector<ConductionElement>> conduction;
};

// A partner found by the search.
struct Partner {
  bool face = false;
  int32_t code = 0;     // element, or minus the surface index
  int32_t side = 0;
  int32_t set = -1;
  int32_t faceIndex = -1;
  double tol = 1e-9;
  double radius = 0.0;
  double Z[3] = {0.0, 0.0, 0.0};
  double nv[3] = {0.0, 0.0, 0.0};
  double gap = 0.0;
  int32_t corners = 0;
  int32_t cornerNodes[9] = {};
  double w[9] = {};
  // The node lies beyond the face's edge: its contact point stays on the edge as it moves on.
  bool beyondEdge = false;
  // How the normal turns as the contact point moves over the face (d nv / d Z, symmetric, in
  // the face's plane), where it is blended towards the neighbouring faces' (smoothNormal).
  bool curved = false;
  double curvature[3][3] = {};
};

// One conductance of a face contact: heat, current or magnetic flux across the contact.
struct Conduction {
  bool on;
  double option;
  int32_t variable, start, equation, entry;
  bool frictionHeat;  // the friction heat enters too
  double h = 0.0;  // conductance of the node (per unit area x A)
  double q = 0.0;  // flux into the node
};

class NodeWorker {
 public:
  NodeWorker(const PassLayout& L, NodePassArrays& arrays, int32_t slot) : L_(L), arrays_(arrays), slot_(slot) {}

  void run(int32_t node) {
    additions_ = &arrays_.additions[static_cast<std::size_t>(node)];
    additions_->clear();
    arrays_.conduction[static_cast<std::size_t>(node)].clear();
    pass(node);
  }

 private:
  const ContactSetParameters* parameters(int32_t set) {
    if (set == held_.set) return held_.active ? &held_ : nullptr;
    const cfeamodel* model = analysisLayout().model;
    if (model == nullptr || set < 0 || static_cast<std::size_t>(set) >= model->boundary_condition.size() ||
        model->boundary_condition[static_cast<std::size_t>(set)] == nullptr) {
      held_ = ContactSetParameters{};
      held_.set = set;
      return nullptr;
    }
    held_ = readContactSet(*model->boundary_condition[static_cast<std::size_t>(set)], set);
    return held_.active ? &held_ : nullptr;
  }
  bool tryAnalytic(int32_t index, int32_t node, Partner& p);
  bool tryFace(int32_t f, int32_t node, const double* P, Partner& p);
  bool keepFaceOverItsEdge(int32_t node, const double* P, Partner& p);
  bool onOuterEdge(const Partner& p) const;
  bool projectOnShell(int32_t type, const double (*xc)[3], double thickness, double* w, double* normal) const;
  void placeOnShellSide(int32_t element, const double* xr, double te, Partner& p) const;
  bool acceptGap(const Partner& p, const ContactSetParameters& s) const;
  void applyLaw(int32_t node, double* P, const Partner& p, const ContactSetParameters& s);
  bool conductances(int32_t node, double* P, const Partner& p, std::span<const double> G, double A, bool recompute,
                    Conduction (&conduction)[3]);
  void mechanicalLaw(int32_t node, double* P, const Partner& p, const ContactSetParameters& s, int32_t d,
                     const double* nv, double g, double k, double A, double (&C)[3][3], double (&T)[3][3], double& Fn,
                     double& Ff, double (&t1)[3], int32_t& state, double& H);
  template <class Stabilised>
  void assembleAnalytic(int32_t node, ContactState& c, std::span<double> block, std::size_t flagAt, bool mechanical,
                        bool friction, int32_t d, double dt, double g, const double* nv, double Fn, double Ff,
                        const double* t1, int32_t state, const double (&C)[3][3], const double (&T)[3][3], double cs,
                        double kn, double* velocity, const Stabilised& stabilised);
  template <class Stabilised>
  void assembleFaceElement(int32_t node, const Partner& p, ContactState& c, std::span<double> block,
                           std::size_t flagAt, const Conduction (&conduction)[3], bool mechanical, bool friction,
                           int32_t d, double dt, double g, const double* nv, double Fn, double Ff, const double* t1,
                           int32_t state, const double (&C)[3][3], double cs, double kn, double kf, double H,
                           const Stabilised& stabilised);
  template <class At>
  void addContactPointMotion(const Partner& p, int32_t m, int32_t nodesOfElement, int32_t d, double dt, double g,
                             double Fn, const double* N, const double* nv, const At& at) const;
  void noPartner(int32_t node, double* P, const ContactSetParameters* s);
  int32_t passedThrough(int32_t node) const;
  double contactArea(int32_t node, const double* nv) const;
  double interfaceShare(int32_t node, const Partner& p, double g) const;
  bool integrateConduction(int32_t node, const Partner& p);
  void smoothNormal(Partner& p) const;
  void normalCurvature(Partner& p, const double (*xc)[3], const double* faceNormal) const;
  void pass(int32_t node);
  // Counts a switch of the node between closed and open (or without a partner) in this step.
  static void noteClosed(int32_t node, bool closed) {
    ContactState& c = contactState();
    const std::size_t at = static_cast<std::size_t>(node);
    if (at >= c.closedBefore.size() || at >= c.openSwitches.size()) return;
    int8_t& before = c.closedBefore[at];
    if (before >= 0 && (before != 0) != closed) ++c.openSwitches[at];
    before = closed ? 1 : 0;
  }
  // Adds value to the residual sum of the unknown of the node (a subtraction adds the negated value).
  void add(int32_t node, int32_t unknown, double value) { additions_->push_back({node, unknown, value}); }
  void count(int32_t node) { additions_->push_back({node, -1, 0.0}); }

  const PassLayout& L_;
  NodePassArrays& arrays_;
  int32_t slot_;
  std::vector<ResidualAddition>* additions_ = nullptr;
  ContactSetParameters held_;
  WorkBuffer words_;
  std::vector<double> matrix_;
  std::vector<void*> candidates_;
  std::vector<std::pair<double, int32_t>> order_;
  // Per node.
  double x0_[3] = {}, x1_[3] = {};
  int32_t stepState_ = 1, lastState_ = 1, stepElement_ = 0, stepSide_ = 0, nodeSet_ = -1;
  double tn_ = 0.0, e_ = 1e-9;
  double lastGap_ = 0.0;  // the gap of the node's last contact (P[16])
  bool openAgain_ = false;
  // The node carries part of a two-sided interface in this pass (its share below 1).
  bool twoSided_ = false;
  // The node has gone from closed to open or back four times in this step (twice round): it
  // stays closed for the rest of the step, keeping its partner and pulling back where it opens,
  // until an iteration converges with it pulling (releasePullingContacts lets it open then).
  bool holdsClosed_ = false;
  bool sameSetOnly_ = false;
  // The search's second chance: the faces of the element the node held, over their edges.
  bool overEdge_ = false;
  // The flow across a face contact integrated over the node's own faces: per partner face that
  // the points of the integral meet, the matrix sum of w N N^T over its points (N = (-1, the
  // corners' weights at the point), w the point's share of the node's area), the partner face
  // of the node first when its points meet it. Empty where the node conducts at its own place.
  struct ConductionGroup {
    int32_t face = -1;
    int32_t m = 0;
    int32_t nodes[4] = {};
    double K[5][5] = {};
  };
  std::vector<ConductionGroup> groups_;
  std::vector<ContactQuadraturePoint> points_;
  struct ConductionFace {
    int32_t face = -1;
    int32_t m = 0;
    int32_t nodes[4] = {};
    double x[4][3] = {};
    double n[3] = {};
    double depth = 0.0;
    double radius = 0.0;
  };
  std::vector<ConductionFace> conductionFaces_;
};

bool NodeWorker::tryAnalytic(int32_t index, int32_t node, Partner& p) {
  const std::span<const int32_t> s = mdbIntView(kDbAnalyticContactSurface, index, 0);
  if (s.size() < 3) return false;
  if (sameSetOnly_ && s[2] != nodeSet_) return false;
  const ContactSetParameters* set = parameters(s[2]);
  if (set == nullptr) return false;
  int32_t contact = 0;
  double normal[3] = {0.0, 0.0, 0.0};
  double gap = 0.0;
  double Z[3] = {0.0, 0.0, 0.0};
  const int32_t surface[3] = {s[0], s[1], s[2]};
  computeContactGap(node, x1_, surface, &contact, set->auxiliary, normal, &gap, Z, kGapCurrentPosition, kGapRunMode, 0);
  if (contact == 0) return false;
  p = Partner{};
  p.face = false;
  p.code = -index;
  p.set = s[2];
  p.tol = kGapTolerance;
  std::copy(normal, normal + 3, p.nv);
  std::copy(Z, Z + 3, p.Z);
  p.gap = gap;
  return acceptGap(p, *set);
}

bool NodeWorker::acceptGap(const Partner& p, const ContactSetParameters& s) const {
  const double tm = std::max(p.tol, e_);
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
  double tol = 1e-9;  // the face tolerance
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
  double radius = 0.0;

  bool inElement(const double* x, double naturalTolerance, double triangleTolerance) const {
    double shape[kMaxElementNodes];
    return locatePointInElement(x, elementX, shape, type, count, nullptr, naturalTolerance, tol, triangleTolerance) == 1;
  }

  // Two dimensions: x1 inside E takes the clamped projection on the edge; otherwise the edge
  // takes x1 unless it lies more than 0.02 of the edge's length beyond the edge into E's side
  // (it is then past E, not in it: a node of the same surface behind a neighbouring face).
  bool onEdge(double* w) const {
    if (inElement(x1, 0.001, 0.02)) return projectOnSegmentClamped(x1, xc[0], xc[1], w) != 0;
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
    for (const double a : kAlong) {
      double trial[3];
      for (int32_t i = 0; i < 3; ++i) trial[i] = a * x1[i] + (1.0 - a) * x0[i];
      if (!inElement(trial, 0.05, 0.0)) continue;
      for (int32_t i = 0; i < 3; ++i) trial[i] = 0.75 * trial[i] + 0.25 * x1[i];
      if (projectPointOnTriangle(trial, flat, w, faceKind > 0 ? 0.001 : 0.02) != 0) return true;
    }
    if (iteration >= 2 || lastState >= 2) return false;
    double Z[3], L[3];
    if (segmentTriangleHit(x0, x1, xc[0], xc[1], xc[2], nf, Z, L, 100.0 * tol, 1e-5) == 0) return false;
    for (int32_t i = 0; i < 3; ++i) Z[i] = 0.75 * Z[i] + 0.25 * x1[i];
    return projectPointOnTriangle(Z, flat, w, faceKind > 0 ? 1e-4 : 0.02) != 0;
  }

  // A four-corner face: x1 must project inside it and, on an element with several contact
  // faces, the segment from the reference point to x1 must cross it. The weights are those of
  // the point where the path x0-x1 crosses the face, else of x1's projection.
  bool onQuadrilateral(double* w) const {
    double flat[12];
    for (int32_t j = 0; j < 4; ++j) std::copy(xc[j], xc[j] + 3, flat + 3 * j);
    int32_t hits[2] = {0, 0};
    if (pointInQuadFace(x1, flat, hits, 0.001) == 0) return overEdge && heldOnEdge(w);
    if (faceKind > 0) {
      double out[3];
      int32_t crossed[2] = {0, 0};
      if (edgeCrossesFace(xr, x1, flat, out, crossed, 4, 0.001) == 0) return false;
    }
    if (segmentCrossesFace(x0, x1, xc[0], xc[1], xc[3], xc[2], w, tol, 0.001) != 0) return true;
    return projectPointOnFace(x1, xc[0], xc[1], xc[3], xc[2], w) != 0;
  }

  // A node over the face's edge: the nearest point of the face, held on its edges, lies within
  // edgeHoldReach face radii of x1 across the face's normal.
  bool heldOnEdge(double* w) const {
    double distance = 0.0;
    if (!projectOnContactFace(3, 4, xc, nf, x1, HUGE_VAL, w, &distance)) return false;
    double aside = 0.0;
    for (int32_t i = 0; i < 3; ++i) {
      double Z = 0.0;
      for (int32_t j = 0; j < 4; ++j) Z += w[j] * xc[j][i];
      const double off = x1[i] - Z - distance * nf[i];
      aside += off * off;
    }
    return std::sqrt(aside) <= kContactTuning.edgeHoldReach * radius;
  }
};

bool NodeWorker::tryFace(int32_t f, int32_t node, const double* P, Partner& p) {
  const int32_t d = L_.d;
  const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
  if (face.size() < 4) return false;
  const int32_t E = static_cast<int32_t>(face[0]);
  int32_t k = static_cast<int32_t>(face[1]);
  const int32_t set = static_cast<int32_t>(face[2]);
  const int32_t multiplicity = static_cast<int32_t>(face[3]);
  const int32_t faceKind = multiplicity >= 2 ? multiplicity : 0;
  if (sameSetOnly_ && set != nodeSet_) return false;
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(E, &type, &nodes);
  if (count == 0) return false;
  const bool shell = isShellType(type);
  const ContactSetParameters* s = parameters(set);
  if (s == nullptr) return false;
  if (std::find(nodes, nodes + count, node) != nodes + count) return false;
  const ElementSideTable sides = getElementSides(type, kShellFaceView);
  if (k >= sides.sideCount) return false;
  const std::span<const int32_t> corners = sides.sideCorners(k);
  const int32_t m = static_cast<int32_t>(corners.size());
  if (m < 1 || m > 4) return false;
  const std::span<const double> G = mdbRealView(kDbContactFaceGeometry, f, 0);
  if (G.size() < static_cast<std::size_t>(kFaceStiffness)) return false;
  bool allContact = true;
  for (int32_t j = 0; j < count && allContact; ++j) allContact = mdbHasRecord(kDbContactNode, nodes[j], 1) != 0;
  const double tol = G[kFaceTolerance];
  const double rf = G[kFaceRadius];
  const double* cf = &G[kFaceCentroid];
  const double* ce = &G[kFaceElementCentroid];
  const double* nf = &G[kFaceNormal];
  // Pre-filter.
  if (tn_ <= 0.0 && !shell) {
    double a[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) a[i] = x1_[i] - cf[i];
    const double d0 = std::sqrt(dot(a, a, d));
    const double dn = dot(a, nf, d);
    if (P[12] > 0.0 && dot(&P[13], nf, d) > kContactTuning.facingDot) return false;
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
    const bool touchedHere = stepState_ >= 2 && stepElement_ == E && dn > -kContactTuning.touchedDepths * std::fabs(dot(span, nf, d));
    if (moved < here && !touchedHere) {
      double motion[3] = {0.0, 0.0, 0.0};
      for (int32_t i = 0; i < d; ++i) motion[i] = x1_[i] - x0_[i];
      if (dot(motion, nf, d) < kContactTuning.outwardMotion) return false;
    }
    if (dn > tol) {
      double tangential = 0.0;
      for (int32_t i = 0; i < d; ++i) tangential += (a[i] - dn * nf[i]) * (a[i] - dn * nf[i]);
      if (std::sqrt(tangential) > kContactTuning.tangentialReach * rf) return false;
    }
    if (dn > kContactTuning.frontLimit * rf) {
      double rel[3] = {0.0, 0.0, 0.0};
      for (int32_t i = 0; i < d; ++i) rel[i] = velocityOf(L_, node, i) - G[static_cast<std::size_t>(kFaceVelocity + i)];
      if (dot(rel, nf, d) > 0.0 && dn > kContactTuning.movingAwayLimit * rf) return false;
      double depth[3] = {0.0, 0.0, 0.0};
      for (int32_t i = 0; i < d; ++i) depth[i] = ce[i] - cf[i];
      if (dn > kContactTuning.frontDepthShare * std::fabs(dot(depth, nf, d))) return false;
    }
    const ContactTuning& t = kContactTuning;
    const double factor = faceKind >= 3    ? t.reachManyFaces
                          : faceKind == 2  ? t.reachTwoFaces
                          : allContact     ? t.reachAllContact
                                           : t.reachOtherwise;
    if (d0 > rf * factor) return false;
  }
  // Current positions of the face's corners and, for the point location in E, of all of E's
  // nodes.
  FaceSearch search;
  search.type = type;
  search.count = count;
  search.faceKind = faceKind;
  search.tol = tol;
  search.nf = nf;
  search.cf = cf;
  search.ce = ce;
  search.x0 = x0_;
  search.x1 = x1_;
  search.overEdge = overEdge_;
  search.radius = rf;
  double motion[3] = {0.0, 0.0, 0.0};  // mean motion of the corners over the increment
  for (int32_t j = 0; j < m; ++j) {
    double x0[3];
    positions(nodes[corners[static_cast<std::size_t>(j)]], d, x0, search.xc[j]);
    for (int32_t i = 0; i < d; ++i) motion[i] += (search.xc[j][i] - x0[i]) / m;
  }
  if (m <= 3) {
    if (count > kMaxElementNodes) return false;
    for (int32_t j = 0; j < count; ++j) {
      double x0[3], x1[3];
      positions(nodes[j], d, x0, x1);
      std::copy(x1, x1 + d, search.elementX + static_cast<std::ptrdiff_t>(j) * d);
    }
  }
  // The reference point: x0 for a node that meets the faces in this increment; for a node that
  // touched a face at the start of the step, its reference point of then (the contact point
  // lifted off the face by the law), carried along with this face over the increment, so that
  // it stays on the outer side of the face however far the bodies move together.
  const std::span<const double> P0 = mdbRealView(kDbContactNode, node, 0);
  const bool touched = stepState_ >= 2 && stepElement_ > 0 && P0.size() >= static_cast<std::size_t>(kContactNodeWidth);
  for (int32_t i = 0; i < 3; ++i) {
    search.xr[i] = i < d ? (touched ? P0[static_cast<std::size_t>(7 + i)] : x0_[i]) + motion[i] : x0_[i];
  }
  // Carried with the face, the reference point keeps the node's place relative to it. Where the
  // face turned or moved past it (a thin master that passes over the node in one increment, a
  // node that started on the face), a point that lay on the face or less than half the element's
  // depth behind it is lifted to just outside it: the path from there to x1 then enters the
  // element through this face, which is the face the node met, not one of the element's others.
  if (!shell && faceKind > 0) {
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
  double w[9] = {};
  bool accepted = false;
  // Crossing of the increment's path through the triangle of the first three corners.
  if (d == 3 && m >= 3) {
    double X[3], N[3], Lb[3];
    if (segmentTriangleIntersect(x0_, x1_, X, N, search.xc[0], search.xc[1], search.xc[2], Lb, tol, 1e-5, 1) == '1') {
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
  // A shell: its thickness and the normal of the accepted triangle of its mid-surface.
  const double te = shell ? shellThicknessOf(E) : 0.0;
  double shellNormal[3] = {nf[0], nf[1], nf[2]};
  if (!accepted && shell) accepted = d == 3 && projectOnShell(type, search.xc, tn_ + te, w, shellNormal);
  if (!accepted && !shell) {
    if (d == 2 && m == 2) {
      accepted = search.onEdge(w);
    } else if (d == 3 && m == 3) {
      accepted = search.onTriangle(w, L_.iteration, lastState_);
    } else if (d == 3 && m == 4) {
      accepted = search.onQuadrilateral(w);
    }
  }
  if (!accepted) return false;
  // The contact point of an accepted face: the projection of x1 on it, held on its edges. The
  // point where the increment's path crossed the face tells which face the node meets, but it
  // moves with the path, not with the node: a node that slides or overhangs the face's edge
  // would hand its force to other corners from one iteration to the next.
  if (!shell && d == 3) {
    double projected[4] = {0.0, 0.0, 0.0, 0.0};
    double distance = 0.0, midLine[4] = {0.0, 0.0, 0.0, 0.0};
    if (m == 4 && projectOnContactFace(3, 4, search.xc, nf, x1_, HUGE_VAL, projected, &distance)) {
      // The point of the bilinear surface nearest to x1, held on the face's edges: its weights
      // are those whose surface gradients the contact matrix takes. On a rectangle the mid-line
      // rule gives the same weights, without the round-off of the iteration.
      if (projectPointOnFace(x1_, search.xc[0], search.xc[1], search.xc[3], search.xc[2], midLine) != 0) {
        double apart = 0.0;
        for (int32_t j = 0; j < 4; ++j) apart = std::max(apart, std::fabs(midLine[j] - projected[j]));
        if (apart < 1e-9) std::copy(midLine, midLine + 4, projected);
      }
      std::copy(projected, projected + 4, w);
    } else if (m == 3) {
      projectPointOnTriangleClamped(x1_, search.xc[0], search.xc[1], search.xc[2], projected);
      if (projected[0] + projected[1] + projected[2] > 0.5) std::copy(projected, projected + 3, w);
    }
  }
  p = Partner{};
  p.face = true;
  p.code = E;
  p.side = 0;
  p.set = set;
  p.faceIndex = f;
  p.tol = tol;
  p.radius = rf;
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
    p.cornerNodes[j] = nodes[corners[static_cast<std::size_t>(j)]];
    p.w[j] = w[j];
    for (int32_t i = 0; i < d; ++i) p.Z[i] += w[j] * search.xc[j][i];
  }
  // The normal of a four-corner face at the contact point: that of the bilinear surface there. On
  // a flat face it is the face's normal; where the corners move off the face's plane it turns as
  // the surface does at that point (d nv / d x_j = -c_j nv^T, the term of the contact matrix), not
  // as the face's mean normal does.
  const double faceNormal[3] = {p.nv[0], p.nv[1], p.nv[2]};
  if (!shell && d == 3 && m == 4) bilinearNormal(search.xc, p.w, faceNormal, p.nv);
  if (shell) placeOnShellSide(E, &P[7], te, p);  // from the node's reference point
  if (!shell && m >= 2) {
    // Off the face's normal through the contact point by more than a thousandth of the face's
    // radius: the node overhangs the face's edge, where the contact point is held.
    double dz[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) dz[i] = x1_[i] - p.Z[i];
    const double along = dot(dz, p.nv, d);
    double aside = 0.0;
    for (int32_t i = 0; i < d; ++i) aside += (dz[i] - along * p.nv[i]) * (dz[i] - along * p.nv[i]);
    p.beyondEdge = std::sqrt(aside) > 1e-3 * rf;
    smoothNormal(p);
    normalCurvature(p, search.xc, faceNormal);
  }
  double dv[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) dv[i] = x1_[i] - p.Z[i];
  p.gap = dot(dv, p.nv, d) - 0.5 * tn_;
  if (p.gap > kContactTuning.farGap * rf) return false;
  return acceptGap(p, *s);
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
// step, and that lies over that face's outer edge (no neighbouring face of the set took it),
// keeps the face: a node on the edge or corner of a face, as the end nodes of a block standing
// flush on a base of the same footprint, moves to and fro over the edge by round-off and by the
// block's own strain, and would otherwise leave and meet the face from one iteration to the next.
// (A node that meets a face within the step, as a corner pressed onto another body's end, finds
// its faces by the search alone.)
bool NodeWorker::keepFaceOverItsEdge(int32_t node, const double* P, Partner& p) {
  const int32_t held = stepState_ >= 2 ? stepElement_ : -1;
  if (held <= 0) return false;
  const ContactState& c = contactState();
  bool found = false;
  overEdge_ = true;
  for (int32_t f = 0; f < c.faceCount && !found; ++f) {
    const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
    if (!face.empty() && static_cast<int32_t>(face[0]) == held) found = tryFace(f, node, P, p);
  }
  overEdge_ = false;
  return found && onOuterEdge(p);
}

// The edge or corner that holds the contact point of p (the corners of positive weight) is no
// corner or edge of another face of p's set: it is the outer edge of the set's surface.
bool NodeWorker::onOuterEdge(const Partner& p) const {
  int32_t held[4] = {}, count = 0;
  for (int32_t j = 0; j < p.corners; ++j) {
    if (p.w[j] > 0.0) held[count++] = p.cornerNodes[j];
  }
  const ContactState& c = contactState();
  for (int32_t f = 0; f < c.faceCount; ++f) {
    if (f == p.faceIndex) continue;
    const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
    if (face.size() < 3 || static_cast<int32_t>(face[2]) != p.set) continue;
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t n = getElementRecord(static_cast<int32_t>(face[0]), &type, &nodes);
    const ElementSideTable sides = getElementSides(type, kShellFaceView);
    const int32_t side = static_cast<int32_t>(face[1]);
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

void NodeWorker::pass(int32_t node) {
  ContactState& c = contactState();
  double* P = mdbRealRecord(kDbContactNode, node, 1);
  if (P == nullptr || mdbRecordLength(kDbContactNode, node, 1) < kContactNodeWidth) return;
  const std::span<double> block = mdbRealView(kDbNodeDiagonal, node, 0);
  const std::size_t flagAt = static_cast<std::size_t>((L_.d + 1) * L_.U - 1);
  if (flagAt < block.size()) block[flagAt] = 0.0;
  const std::span<const double> P0 = mdbRealView(kDbContactNode, node, 0);
  if (c.assemble) {
    P[1] = P[2];
    P[2] = 1.0;
    for (int32_t i = kContactNormal; i < kContactNormal + 3; ++i) P[i] = 0.0;
  }
  nodeSet_ = static_cast<int32_t>(P[0]);
  {
    const std::vector<int32_t>& switches = c.openSwitches;
    const std::size_t at = static_cast<std::size_t>(node);
    holdsClosed_ = at < switches.size() && switches[at] >= 4;
  }
  stepState_ = P0.size() > 2 ? static_cast<int32_t>(P0[2]) : 1;
  lastState_ = static_cast<int32_t>(P[1]);
  tn_ = P[10];
  lastGap_ = P[16];
  // The node's gap tolerance follows its area share (a length), with no floor in absolute units:
  // a fixed floor would let a model drawn in small units accept contacts at gaps that, in its own
  // length, are far wider than in the same model drawn in larger units. Without an area share
  // the face's own tolerance holds alone.
  e_ = 1e-5 * std::sqrt(std::fabs(P[17]));
  const double code = P0.size() > 11 ? P0[11] : 0.0;
  stepElement_ = static_cast<int32_t>(code / 10.0);
  stepSide_ = static_cast<int32_t>(std::lround(code - 10.0 * stepElement_));
  if (!positions(node, L_.d, x0_, x1_)) return;
  const ContactSetParameters* own = parameters(nodeSet_);
  if (own == nullptr) return;
  sameSetOnly_ = own->sameSetOnly();
  const ContactSetParameters nodeParameters = *own;

  Partner partner;
  bool found = false;
  for (int32_t i = 0; i < c.surfaceCount && !found; ++i) found = tryAnalytic(i, node, partner);
  if (!found && c.faceCount > 0) {
    if (L_.tree != nullptr) {
      // The candidates: the faces whose centroids lie within three face radii (the largest
      // of the model) of x1 in every coordinate. tryFace turns down, before anything else,
      // every face whose centroid lies further than three of its radii from x1, so no face it
      // can take is left out. A node with a thickness skips that filter and tries all faces.
      double lower[3], upper[3];
      const double reach = tn_ > 0.0 ? HUGE_VAL : 3.0 * L_.faceReach * (1.0 + 1e-9);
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
      const int32_t lastElement = P[11] > 0.0 ? static_cast<int32_t>(P[11] / 10.0) : -1;
      for (void* object : objects) {
        const int32_t f = *static_cast<const int32_t*>(object);
        const std::span<const double> G = mdbRealView(kDbContactFaceGeometry, f, 0);
        double r2 = 0.0;
        for (int32_t i = 0; i < L_.d && G.size() > 11; ++i) {
          const double dx = x0_[i] - G[static_cast<std::size_t>(kFaceCentroid + i)];
          r2 += dx * dx;
        }
        const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
        if (lastElement >= 0 && !face.empty() && static_cast<int32_t>(face[0]) == lastElement) r2 = -1.0;
        order.emplace_back(r2, f);
      }
      const std::size_t nearest = std::min<std::size_t>(order.size(), 16);
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(nearest), order.end());
      for (std::size_t k = 0; k < order.size() && !found; ++k) {
        if (k == nearest) std::sort(order.begin() + static_cast<std::ptrdiff_t>(nearest), order.end());
        found = tryFace(order[k].second, node, P, partner);
      }
    } else {
      // The faces of the element that took the node in the last pass first, then all in face
      // order (see above).
      const int32_t lastElement = P[11] > 0.0 ? static_cast<int32_t>(P[11] / 10.0) : -1;
      const auto ofLastElement = [&](int32_t f) {
        const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
        return lastElement >= 0 && !face.empty() && static_cast<int32_t>(face[0]) == lastElement;
      };
      if (lastElement >= 0) {
        for (int32_t f = 0; f < c.faceCount && !found; ++f) {
          if (ofLastElement(f)) found = tryFace(f, node, P, partner);
        }
      }
      for (int32_t f = 0; f < c.faceCount && !found; ++f) {
        if (!ofLastElement(f)) found = tryFace(f, node, P, partner);
      }
    }
  }
  if (!found && c.faceCount > 0) found = keepFaceOverItsEdge(node, P, partner);
  if (found) {
    const ContactSetParameters* s = parameters(partner.set);
    if (s != nullptr) {
      applyLaw(node, P, partner, *s);
      return;
    }
  }
  noPartner(node, P, &nodeParameters);
}

// The node's share of the contact area: its shares of those of its faces that lie within 60
// degrees of the plane of the contact (the face's normal along the partner's normal nv), so that
// the faces of a body's edge that stand across the contact add nothing; the node's whole area
// share when it has no listed faces or when they all stand across the contact.
double NodeWorker::contactArea(int32_t node, const double* nv) const {
  const std::span<const double> P = mdbRealView(kDbContactNode, node, 1);
  const double whole = P.size() > 17 ? std::fabs(P[17]) : 0.0;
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
    if (std::fabs(dot(&f[1], nv, L_.d)) >= 0.5) A += f[0];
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
    const std::span<const double> Q = mdbRealView(kDbContactNode, p.cornerNodes[j], 0);
    if (Q.empty() || static_cast<int32_t>(Q[0]) != p.set) return 1.0;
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
  const int32_t d = L_.d;
  if (!p.face || p.corners < 2 || L_.faceStart == nullptr || L_.faceShares == nullptr || L_.faceOfNode == nullptr ||
      static_cast<std::size_t>(node) + 1 >= L_.faceStart->size() || !(p.radius > 0.0)) {
    return false;
  }
  const int32_t from = (*L_.faceStart)[static_cast<std::size_t>(node)];
  const int32_t to = (*L_.faceStart)[static_cast<std::size_t>(node) + 1];
  points_.clear();
  double reach = 0.0;
  for (int32_t k = from; k < to; ++k) {
    const std::array<double, 4>& share = (*L_.faceShares)[static_cast<std::size_t>(k)];
    if (std::fabs(dot(&share[1], p.nv, d)) < 0.5) continue;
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
    const int32_t cells = static_cast<int32_t>(std::clamp(std::ceil(radius / p.radius - 1e-6), 1.0, 8.0));
    if (!appendContactQuadrature(d, f.m, x, f.corner, cells, L_.axisymmetric, points_)) return false;
  }
  double total = 0.0;
  for (const ContactQuadraturePoint& q : points_) total += q.weight;
  if (!(total > 0.0)) return false;

  // The faces the points may meet: those of the partner's set near the node's faces, turned to
  // the contact, not of an element of the node; the partner face first.
  conductionFaces_.clear();
  const double gap = std::fabs(p.gap);
  const ContactState& c = contactState();
  const auto consider = [&](int32_t f) {
    const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
    const std::span<const double> G = mdbRealView(kDbContactFaceGeometry, f, 0);
    if (face.size() < 3 || G.size() < static_cast<std::size_t>(kFaceStiffness)) return;
    if (static_cast<int32_t>(face[2]) != p.set) return;
    if (dot(&G[kFaceNormal], p.nv, d) < 0.5) return;
    double r2 = 0.0;
    for (int32_t i = 0; i < d; ++i) r2 += std::pow(G[static_cast<std::size_t>(kFaceCentroid + i)] - x1_[i], 2);
    if (std::sqrt(r2) > reach + G[kFaceRadius] + gap + 10.0 * G[kFaceTolerance]) return;
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(static_cast<int32_t>(face[0]), &type, &nodes);
    if (count == 0 || isShellType(type) || std::find(nodes, nodes + count, node) != nodes + count) return;
    const ElementSideTable sides = getElementSides(type, kShellFaceView);
    const int32_t side = static_cast<int32_t>(face[1]);
    if (side < 0 || side >= sides.sideCount) return;
    const std::span<const int32_t> corners = sides.sideCorners(side);
    ConductionFace cf;
    cf.face = f;
    cf.m = static_cast<int32_t>(corners.size());
    if (cf.m < 2 || cf.m > 4 || (d == 2) != (cf.m == 2)) return;
    for (int32_t j = 0; j < cf.m; ++j) {
      cf.nodes[j] = nodes[corners[static_cast<std::size_t>(j)]];
      double x0[3];
      if (!positions(cf.nodes[j], d, x0, cf.x[j])) return;
    }
    double depth = 0.0;
    for (int32_t i = 0; i < d; ++i) {
      cf.n[i] = G[static_cast<std::size_t>(kFaceNormal + i)];
      depth += (G[static_cast<std::size_t>(kFaceElementCentroid + i)] - G[static_cast<std::size_t>(kFaceCentroid + i)]) *
               cf.n[i];
    }
    cf.depth = std::fabs(depth);
    cf.radius = G[kFaceRadius];
    conductionFaces_.push_back(cf);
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
  if (conductionFaces_.empty() || conductionFaces_.front().face != p.faceIndex) return false;

  for (const ContactQuadraturePoint& q : points_) {
    const ConductionFace* best = nullptr;
    double bestMiss = HUGE_VAL, bestW[4] = {};
    for (const ConductionFace& cf : conductionFaces_) {
      double w[4] = {}, distance = 0.0;
      if (!projectOnContactFace(d, cf.m, cf.x, cf.n, q.x, 1e-6, w, &distance)) continue;
      if (distance < -0.5 * cf.depth) continue;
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
  return !groups_.empty();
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
      if (dot(&f[1], p.nv, d) < 0.5) continue;
      for (int32_t i = 0; i < d; ++i) corner[i] += f[0] * f[1 + i];
    }
    const double length = std::sqrt(dot(corner, corner, d));
    if (!(length > 0.0)) return;
    for (int32_t i = 0; i < d; ++i) n[i] += p.w[j] * corner[i] / length;
  }
  double length = std::sqrt(dot(n, n, d));
  if (!(length > 0.0)) return;
  for (int32_t i = 0; i < d; ++i) n[i] /= length;
  if (dot(n, p.nv, d) < 0.5) return;
  // Within the face the face's own normal holds; towards an edge it turns into the blended
  // normal, which the faces on both sides share (the contact matrix follows the turn, see
  // normalCurvature).
  double nearest = 1.0;
  for (int32_t j = 0; j < p.corners; ++j) nearest = std::min(nearest, p.w[j]);
  const double blend = std::clamp(1.0 - nearest / 0.05, 0.0, 1.0);
  if (blend <= 0.0) return;
  for (int32_t i = 0; i < d; ++i) n[i] = blend * n[i] + (1.0 - blend) * p.nv[i];
  length = std::sqrt(dot(n, n, d));
  if (!(length > 0.0)) return;
  for (int32_t i = 0; i < d; ++i) n[i] /= length;
  std::copy(n, n + 3, p.nv);
}

// The turn of the contact normal as the contact point moves over the face, d nv / d Z, by central
// differences of the normal over the point's weights along the face's tangents (the weights move
// by c_j . t for a motion t): where the normal is blended towards the neighbouring faces' near
// an edge it turns with the point, and the contact force along it with it; without that term in
// the contact matrix Newton overshoots a node pressed near such an edge from one side to the
// other, and converges slowly or not at all. Symmetrised in the face's plane.
void NodeWorker::normalCurvature(Partner& p, const double (*xc)[3], const double* faceNormal) const {
  p.curved = false;
  const int32_t d = L_.d;
  const int32_t m = p.corners;
  double c[9][3] = {};
  if (!weightGradients(d, m, xc, p.w, c)) return;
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
      if (std::fabs(n[0]) > 0.8) a[0] = 0.0, a[1] = 1.0;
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
  const double h = 1e-4 * p.radius;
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

void NodeWorker::noPartner(int32_t node, double* P, const ContactSetParameters* s) {
  ContactState& c = contactState();
  if (s == nullptr || !s->mechanical() || !c.assemble) return;
  arrays_.lost[static_cast<std::size_t>(node)] = passedThrough(node);
  noteClosed(node, false);
  for (int32_t i = 0; i < L_.d; ++i) P[7 + i] = x1_[i];
  P[11] = 0.0;
  P[18] = 0.0;
  for (int32_t i = 3; i <= 6; ++i) P[i] = 0.0;
  // Out of contact the node forgets its stick anchor.
  for (int32_t i = 0; i < 3; ++i) P[kStickOffset + i] = 0.0;
  if (stepState_ > 1 && s->stabilisation >= 0.0 && L_.velocityVariable >= 0) {
    double b0 = L_.dynamic ? 1e-12 : s->stabilisation > 0.0 ? 1e-7 : 1e-6;
    b0 /= std::pow(lastState_ < 2 ? 100.0 : 10.0, L_.iteration);
    const std::span<double> block = mdbRealView(kDbNodeDiagonal, node, 0);
    for (int32_t i = 0; i < L_.d; ++i) {
      const double ks = b0 * elementDiagonal(L_, node, L_.velocityEquation[i]) / L_.dt;
      add(node, L_.velocityVariable + i, -(ks * velocityOf(L_, node, i)));
      const std::size_t at = static_cast<std::size_t>(L_.velocityVariable + i);
      if (at < block.size()) block[at] += ks;
    }
    const std::size_t flagAt = static_cast<std::size_t>((L_.d + 1) * L_.U - 1);
    if (flagAt < block.size()) block[flagAt] = 1.0;
    count(node);
  }
}

// A node that met a face of a solid element at the start of the step and found no partner in
// this pass: the contact set of that element's contact face that the path from the node's
// reference point of then (carried along with the element over the increment) to its place now
// crosses, or -1. Such a node did not lift off its face: it went into or through the body behind
// it, and the contact that held it is lost.
int32_t NodeWorker::passedThrough(int32_t node) const {
  const int32_t d = L_.d;
  if (d != 3 || stepState_ < 2 || stepElement_ <= 0) return -1;
  const std::span<const double> P0 = mdbRealView(kDbContactNode, node, 0);
  if (P0.size() < static_cast<std::size_t>(kContactNodeWidth)) return -1;
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(stepElement_, &type, &nodes);
  if (count == 0 || isShellType(type)) return -1;
  double motion[3] = {0.0, 0.0, 0.0};
  for (int32_t j = 0; j < count; ++j) {
    double a[3], b[3];
    if (!positions(nodes[j], d, a, b)) return -1;
    for (int32_t i = 0; i < d; ++i) motion[i] += (b[i] - a[i]) / count;
  }
  double xr[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) xr[i] = P0[static_cast<std::size_t>(7 + i)] + motion[i];
  double elementCentre[3] = {0.0, 0.0, 0.0};
  for (int32_t j = 0; j < count; ++j) {
    double a[3], b[3];
    if (!positions(nodes[j], d, a, b)) return -1;
    for (int32_t i = 0; i < d; ++i) elementCentre[i] += b[i] / count;
  }
  const ElementSideTable sides = getElementSides(type, kShellFaceView);
  const ContactState& c = contactState();
  for (int32_t f = 0; f < c.faceCount; ++f) {
    const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
    if (face.size() < 4 || static_cast<int32_t>(face[0]) != stepElement_) continue;
    const int32_t k = static_cast<int32_t>(face[1]);
    if (k < 0 || k >= sides.sideCount) continue;
    const std::span<const int32_t> corners = sides.sideCorners(k);
    const int32_t m = static_cast<int32_t>(corners.size());
    if (m < 3 || m > 4) continue;
    double flat[12];
    for (int32_t j = 0; j < m; ++j) {
      double a[3];
      if (!positions(nodes[corners[static_cast<std::size_t>(j)]], d, a, flat + 3 * j)) return -1;
    }
    // A node in front of the face (on the side its outward normal points to) lifted off it,
    // however near it still is: only one behind it went into or through the body.
    double faceCentre[3] = {0.0, 0.0, 0.0};
    for (int32_t j = 0; j < m; ++j) {
      for (int32_t i = 0; i < 3; ++i) faceCentre[i] += flat[3 * j + i] / m;
    }
    double normal[3], area = 0.0;
    faceNormalAndArea(d, m, reinterpret_cast<const double (*)[3]>(flat), faceCentre, elementCentre, normal, &area);
    double ahead[3];
    for (int32_t i = 0; i < 3; ++i) ahead[i] = x1_[i] - faceCentre[i];
    if (area <= 0.0 || dot(ahead, normal, d) >= 0.0) continue;
    double out[3];
    int32_t hits[2] = {0, 0};
    if (edgeCrossesFace(xr, x1_, flat, out, hits, m, 0.001) != 0) return static_cast<int32_t>(face[2]);
  }
  return -1;
}

// The conductances of a face contact, each per unit area (kept in its record entry) times the area
// A, and the flux into the node from the face's values; true when any is on.
bool NodeWorker::conductances(int32_t node, double* P, const Partner& p, std::span<const double> G, double A,
                              bool recompute, Conduction (&conduction)[3]) {
  bool conducting = false;
  for (Conduction& x : conduction) {
    x.on = x.on && p.face && x.variable >= 0 && x.start >= 0 && x.equation >= 0;
    if (!x.on) continue;
    conducting = true;
    double hc = P[x.entry];
    if (recompute || hc <= 0.0) {
      if (x.option < -1e-10) {
        hc = -x.option;  // given per unit area
      } else {
        const std::size_t at = static_cast<std::size_t>(kFaceStiffness + x.equation);
        const double faceTerm = G.size() > at ? G[at] : 0.0;
        const double nodeTerm = elementDiagonal(L_, node, x.equation);
        hc = blendStiffness(faceTerm, nodeTerm) * 100.0;
        if (L_.rigidBodies && hc < 1e-10) hc = 1000.0 * nodeTerm;
        if (x.option > 1e-10) hc *= x.option;
        hc /= A;
      }
      P[x.entry] = hc;
    }
    x.h = hc * A;
    double faceValue = 0.0;
    for (int32_t j = 0; j < p.corners; ++j) faceValue += p.w[j] * valueOf(x.start, p.cornerNodes[j]);
    x.q = x.h * (faceValue - valueOf(x.start, node));
  }
  return conducting;
}

// The mechanical part of the law: the normal force of the penetration g, the stick anchor's offset
// and the friction state, force and heat, the stiffnesses C (T its friction part) along the normal
// nv and the slip direction t1.
void NodeWorker::mechanicalLaw(int32_t node, double* P, const Partner& p, const ContactSetParameters& s, int32_t d,
                               const double* nv, double g, double k, double A, double (&C)[3][3], double (&T)[3][3],
                               double& Fn, double& Ff, double (&t1)[3], int32_t& state, double& H) {
  // A node held closed (see holdsClosed_) pulls back at a gap: its force is then negative.
  const NormalSpring spring = normalSpring(k, g, holdsClosed_, openAgain_, L_.dynamic);
  Fn = spring.force;
  const double tRef = p.face ? 0.002 * p.radius + (tn_ > 0.0 ? 0.5 * tn_ : 0.0) : -0.001 * std::sqrt(A);
  for (int32_t i = 0; i < d; ++i) P[7 + i] = p.Z[i] + tRef * nv[i];
  // Tangential offset b from the stick anchor: the offset committed with the last step (when the
  // node was in contact then) plus the step's motion of the node relative to its partner (an
  // analytic surface does not move along itself; a face moves with its corners). Measured so,
  // a sticking node keeps the anchor where it began to stick from step to step, and one that
  // slid keeps it trailing at the offset where sliding starts.
  double moved[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) moved[i] = x1_[i] - x0_[i];
  if (p.face) {
    for (int32_t j = 0; j < p.corners; ++j) {
      double c0[3], c1[3];
      if (!positions(p.cornerNodes[j], d, c0, c1)) continue;
      for (int32_t i = 0; i < d; ++i) moved[i] -= p.w[j] * (c1[i] - c0[i]);
    }
  }
  double b[3] = {0.0, 0.0, 0.0};
  const std::span<const double> P0 = mdbRealView(kDbContactNode, node, 0);
  if (stepState_ > 1 && P0.size() >= static_cast<std::size_t>(kContactNodeWidth)) {
    for (int32_t i = 0; i < d; ++i) b[i] = P0[static_cast<std::size_t>(kStickOffset + i)];
    const double committed = std::sqrt(dot(b, b, d));
    const double trailing = frictionState(s.friction, Fn, k, 0.0).slideSlip;
    if (stepState_ == 3 && committed > trailing) {
      for (int32_t i = 0; i < d; ++i) b[i] *= trailing / committed;
    }
  }
  for (int32_t i = 0; i < d; ++i) b[i] += moved[i];
  const double bn = dot(nv, b, d);
  double bt[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) bt[i] = b[i] - bn * nv[i];
  double slip = g > 0.0 ? 0.0 : std::sqrt(dot(bt, bt, d));
  if (slip >= 1e-50) {
    for (int32_t i = 0; i < d; ++i) t1[i] = bt[i] / slip;
  } else {
    slip = 0.0;
    double trial[3] = {0.0, 1.0, 0.0};
    if (!(nv[1] < 1e-5)) trial[0] = 0.01, trial[2] = 0.02;
    double along = dot(trial, nv, d);
    if (std::fabs(along) > 0.99) {
      // Along the normal itself (a normal of -y): any other direction will do.
      trial[0] = 1.0, trial[1] = trial[2] = 0.0;
      along = dot(trial, nv, d);
    }
    for (int32_t i = 0; i < d; ++i) t1[i] = trial[i] - along * nv[i];
    const double l = std::sqrt(dot(t1, t1, d));
    if (l > 0.0) {
      for (double& x : t1) x /= l;
    }
  }
  double t2[3] = {0.0, 0.0, 0.0};
  if (d == 3) {
    t2[0] = nv[1] * t1[2] - nv[2] * t1[1];
    t2[1] = nv[2] * t1[0] - nv[0] * t1[2];
    t2[2] = nv[0] * t1[1] - nv[1] * t1[0];
    const double l = std::sqrt(dot(t2, t2, 3));
    if (l > 0.0) {
      for (double& x : t2) x /= l;
    }
  }
  // The normal stress from the node's working stresses; renewed along the same normal once
  // the iteration's nodal update has brought the stresses up to date.
  if (normalStress(L_.stressStart, L_.t, node, nv, d, &P[18])) {
    std::copy(nv, nv + 3, contactState().pressureNormals.data() + static_cast<std::size_t>(node) * 3);
  }
  const FrictionResult fr = frictionState(s.friction, Fn, k, slip);
  state = fr.state;
  Ff = fr.force;
  // The friction heat of the step: the force times the step's tangential relative motion.
  const double movedNormal = dot(nv, moved, d);
  double movedTangential = 0.0;
  for (int32_t i = 0; i < d; ++i) movedTangential += std::pow(moved[i] - movedNormal * nv[i], 2);
  movedTangential = std::sqrt(movedTangential);
  H = std::fabs(s.heatFraction * Ff * movedTangential);
  // The stiffnesses are the derivatives of the forces: k along the normal (Fn = k |g|), along
  // the slip the slope of the friction force, across it the force over the slip (the turn of
  // the force's direction), so that Newton converges quadratically once the contact set is
  // settled. The dependence of the sliding force mu Fn on the penetration would make the
  // matrix unsymmetric and is left out. A sliding node that jumped across its anchor since
  // the last pass (its offset P turned), or that falls back towards it from within 25 times
  // the sliding offset, takes the secant through the anchor along the slip instead of the flat
  // sliding force: on the flat force Newton would jump across the anchor and back from one
  // iteration to the next whenever the node is to stick again. A node that has lifted off its
  // face (a gap, no normal force) carries no friction and takes no friction stiffness: a stick
  // spring without its force would hold it back each iteration by a share of the way it is to
  // go. At a gap of exactly zero (a node that meets the face) the stick spring holds it.
  // A node that has gone from sticking to sliding or back twice in this step takes the secant
  // when it slides: the flat sliding force would carry it across to the other state again.
  double alongSlip = fr.slope;
  std::vector<int32_t>& switches = contactState().slipSwitches;
  const std::size_t at = static_cast<std::size_t>(node);
  if (Fn > 0.0 && (state == 3 || state == 4) && (lastState_ == 3 || lastState_ == 4) && state != lastState_ &&
      at < switches.size()) {
    ++switches[at];
  }
  if (state == 3) {
    const double last = std::sqrt(dot(&P[kStickOffset], &P[kStickOffset], d));
    const double along = last > 0.0 ? dot(bt, &P[kStickOffset], d) / last : 1.0;
    if (along < 0.0 || (along < last - 0.05 * fr.slideSlip && slip < 25.0 * fr.slideSlip)) alongSlip = fr.secant;
    if (at < switches.size() && switches[at] >= 2) alongSlip = fr.secant;
  }
  for (int32_t i = 0; i < d; ++i) {
    for (int32_t l = 0; l < d; ++l) {
      if (state >= 3 && g <= 0.0) T[i][l] = alongSlip * t1[i] * t1[l] + fr.secant * t2[i] * t2[l];
      C[i][l] = spring.stiffness * nv[i] * nv[l] + T[i][l];
    }
  }
  // The offset of this pass, which the step commits when it converges here (a sliding node's
  // is cut back to the trailing offset when the next step reads it).
  for (int32_t i = 0; i < 3; ++i) P[kStickOffset + i] = i < d && state >= 3 && Fn > 0.0 ? bt[i] : 0.0;
  // In a dynamic stage a node at a gap (not held closed) is in no contact: it carries no force,
  // takes no spring and no damper, and so its state says. Closing again, it then counts as a
  // contact that no solution has seen yet.
  const bool openInDynamicStage = L_.dynamic && g > 0.0 && !holdsClosed_;
  if (L_.iteration >= 1) P[2] = openInDynamicStage ? 1 : state;
  if (state >= 3 && Fn > 0.0) arrays_.friction[static_cast<std::size_t>(node)] = {p.set, state == 3, movedTangential};
}

// An analytic partner: the forces and the normal part of the stiffness into the node's own records,
// the friction part with its couplings as a contact element of the node alone.
template <class Stabilised>
void NodeWorker::assembleAnalytic(int32_t node, ContactState& c, std::span<double> block, std::size_t flagAt,
                                  bool mechanical, bool friction, int32_t d, double dt, double g, const double* nv,
                                  double Fn, double Ff, const double* t1, int32_t state, const double (&C)[3][3],
                                  const double (&T)[3][3], double cs, double kn, double* velocity,
                                  const Stabilised& stabilised) {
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
template <class Stabilised>
void NodeWorker::assembleFaceElement(int32_t node, const Partner& p, ContactState& c, std::span<double> block,
                                     std::size_t flagAt, const Conduction (&conduction)[3], bool mechanical,
                                     bool friction, int32_t d, double dt, double g, const double* nv, double Fn,
                                     double Ff, const double* t1, int32_t state, const double (&C)[3][3], double cs,
                                     double kn, double kf, double H, const Stabilised& stabilised) {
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

void NodeWorker::applyLaw(int32_t node, double* P, const Partner& p, const ContactSetParameters& s) {
  ContactState& c = contactState();
  const int32_t d = L_.d;
  const double dt = L_.dt;
  const std::span<const double> G = p.face ? mdbRealView(kDbContactFaceGeometry, p.faceIndex, 0) : std::span<const double>();
  // 1. Area weight: the node's own share of the contact area, whatever the partner's mesh, so
  // that a penalty or a conductance per unit area makes a uniform pressure or flux across a
  // uniform contact on any two meshes.
  double A = contactArea(node, p.nv);
  if (A == 0.0) A = 1.0;
  if (L_.axisymmetric && p.Z[0] != 0.0) A *= kTwoPi * p.Z[0];
  // 2. Stabilisation: a damper between node and face that steadies a body held by its contacts
  // alone in a static stage. In a dynamic stage the masses hold every body, and the damper would
  // act on a node that just touches with no force behind it: pushed out by the damper, pulled
  // back in by its motion once out, such a node never settles. It acts there only when the set
  // asks for it.
  double cs = p.face && !L_.dynamic ? 1e-5 : 0.0;
  if (s.stabilisation > 0.0) cs = s.stabilisation;
  if (s.stabilisation < 0.0) cs = 0.0;
  if (stepState_ > 1) cs *= 0.01 / std::pow(2.0, L_.iteration);
  // 3. Contact code.
  P[11] = p.face ? 10.0 * p.code + p.side : 10.0 * p.code;
  // 4./5. Node and face stiffness.
  double kn = 0.0, kf = 0.0;
  {
    double s2 = 0.0;
    for (int32_t i = 0; i < d; ++i) s2 += std::pow(elementDiagonal(L_, node, L_.velocityEquation[i]), 2);
    kn = std::sqrt(s2) / d / dt;
  }
  if (p.face) {
    double s2 = 0.0;
    for (int32_t i = 0; i < d; ++i) {
      const int32_t k = L_.velocityEquation[i];
      const double v = k >= 0 && G.size() > static_cast<std::size_t>(kFaceStiffness + k) ? G[static_cast<std::size_t>(kFaceStiffness + k)] : 0.0;
      s2 += v * v;
    }
    kf = std::sqrt(s2) / d / dt;
    if (L_.rigidBodies && kf < 1e-10) kf = 1000.0 * kn;
  }
  const double g = p.gap;
  // Normal penalty per unit area.
  double k = P[3];
  const bool recompute = c.refresh || P[3] <= 0.0 || p.code != stepElement_;
  if (recompute) {
    if (s.penalty < -1e-10) {
      k = -s.penalty;  // given per unit area
    } else {
      k = p.face ? blendStiffness(kf, kn) : kn;
      if (s.penalty > 1e-10) k *= s.penalty;
      if (p.face && d == 2) k *= L_.axisymmetric ? 20.0 : 10.0;
      k /= A;
    }
    if (p.face) P[18] = 0.0;
    P[3] = k;
  } else if (lastState_ > 1 && g < 0.0 && P[16] < 0.0) {
    const double r = p.face ? std::fabs(g / P[16]) : g / P[16];
    if (r > 1.25) {
      k += p.face ? std::fabs(std::fabs(g) - std::fabs(P[16])) * k : std::fabs(g) * k;
    } else if (r < 0.25) {
      k *= 0.75;
    }
    P[3] = k;
  }
  double share = interfaceShare(node, p, g);
  // The share at the depth scales the normal penalty alone (a conductance takes half of a
  // two-sided interface at any gap): only a mechanical contact's share holds up convergence.
  // The share follows the depths of the pass before, which the matrix does not carry: where the
  // two sides of a mismatched interface hand the load back and forth it would swing from pass to
  // pass for as long as the step iterates, and the residual with it. So a node takes its share
  // afresh in the first two passes of a step that press it into a face (the first knows the
  // depths of the step before, or closes on the half; the second the depths of both sides once
  // closed) and keeps the second's for the rest of the step: within a step the penalty is a fixed
  // spring that the matrix follows, and the next step starts from the depths this one reached.
  const bool pressing = s.mechanical() && L_.velocityVariable >= 0;
  if (const std::size_t me = static_cast<std::size_t>(node);
      pressing && g < 0.0 && p.face && me < c.shareLast.size() && me < c.sharePasses.size()) {
    // Only this node's worker reads and writes its entries.
    constexpr int8_t kPassesToFix = 2;
    if (c.sharePasses[me] >= kPassesToFix) {
      share = c.shareLast[me];
    } else {
      ++c.sharePasses[me];
      if (std::fabs(share - c.shareLast[me]) > 1e-3) arrays_.shareMoved[me] = 1;
      c.shareLast[me] = share;
    }
  }
  twoSided_ = share < 1.0;
  k *= A * share;
  // An open node (a gap, no normal force) with the normal stiffness is held back each iteration
  // by a share of the way it is to go, as by a spring without its force: the edge of a block that
  // tips on a soft contact then lifts over dozens of iterations. A node keeps the stiffness in
  // the pass where it opened and while its gap shrinks, which steadies a node that meets the face
  // again, and loses it once the gap grows; a node that has gone from closed to open or back
  // twice in this step keeps it, so that it no longer leaps in and out of the face.
  const std::size_t at = static_cast<std::size_t>(node);
  noteClosed(node, !(g > 0.0));
  openAgain_ = g > P[16] && lastState_ > 1 && P[16] > 0.0 && !recompute && at < c.openSwitches.size() &&
               c.openSwitches[at] < 2;
  P[16] = g;
  if (holdsClosed_ && g > 0.0) arrays_.pulling[static_cast<std::size_t>(node)] = 1;
  const double* nv = p.nv;

  // Conductances (face partner only): heat, current and magnetic flux cross the contact, each
  // with its own option bit and value, unknown and record entry. The magnetic field has no
  // scalar potential per node (its unknowns are the components of the magnetic and electric
  // intensities), so the magnetic coupling has no unknown to act on and is left out.
  Conduction conduction[3] = {
      {s.thermalContact(), s.thermal, L_.temperatureVariable, L_.temperatureStart, L_.temperatureEquation, 4, true},
      {s.electricContact(), s.electric, L_.voltageVariable, L_.voltageStart, L_.voltageEquation, 5, false},
      {s.magneticContact(), s.magnetic, -1, -1, -1, 6, false},
  };
  const bool conducting = conductances(node, P, p, G, A * interfaceShare(node, p, 1.0), recompute, conduction);
  if (!conducting || !c.assemble || !integrateConduction(node, p)) groups_.clear();
  double H = 0.0;  // friction heat

  // Mechanical part.
  const bool mechanical = s.mechanical() && L_.velocityVariable >= 0;
  double C[3][3] = {};
  double T[3][3] = {};  // the friction part of C
  double Fn = 0.0, Ff = 0.0;
  double t1[3] = {0.0, 0.0, 0.0};
  int32_t state = 2;
  if (mechanical) mechanicalLaw(node, P, p, s, d, nv, g, k, A, C, T, Fn, Ff, t1, state, H);
  // The contact normal the results show: the partner's, face or analytic surface alike.
  if (c.assemble) {
    for (int32_t i = 0; i < d; ++i) P[kContactNormal + i] = nv[i];
  }
  if (!mechanical && conducting && L_.iteration >= 1) P[2] = 2;

  if (!c.assemble) return;
  const std::span<double> block = mdbRealView(kDbNodeDiagonal, node, 0);
  const std::size_t flagAt = static_cast<std::size_t>((d + 1) * L_.U - 1);
  // The stabilising damper of a contact with friction acts along the normal only: across it the
  // friction alone holds the node, so that its force never exceeds mu Fn.
  const bool friction = mechanical && state >= 3;
  double velocity[3] = {0.0, 0.0, 0.0};
  const auto stabilised = [&](const double* v, int32_t i) { return friction ? dot(v, nv, d) * nv[i] : v[i]; };
  if (!p.face) {
    assembleAnalytic(node, c, block, flagAt, mechanical, friction, d, dt, g, nv, Fn, Ff, t1, state, C, T, cs, kn, velocity,
                     stabilised);
    return;
  }

  assembleFaceElement(node, p, c, block, flagAt, conduction, mechanical, friction, d, dt, g, nv, Fn, Ff, t1, state, C, cs,
                      kn, kf, H, stabilised);
}

// Sliding of the contact sets in this pass of a static stage (see slidingContactSet): the first
// set whose nodes in contact with friction all slide, and per set the growth of its sliding
// motion over the passes of the step.
void trackSliding(const PassLayout& L, const NodePassArrays& arrays, ContactState& c) {
  c.slidingSet = -1;
  if (L.iteration <= 1 || L.dynamic) {
    c.slidingMotion.clear();
    c.slidingGrowth.clear();
  }
  if (L.dynamic) return;
  struct Count {
    int32_t nodes = 0, sliding = 0;
    double motion = 0.0;
  };
  std::vector<Count> counts;
  for (const NodePassArrays::Friction& f : arrays.friction) {
    if (f.set < 0) continue;
    if (counts.size() <= static_cast<std::size_t>(f.set)) counts.resize(static_cast<std::size_t>(f.set) + 1);
    Count& n = counts[static_cast<std::size_t>(f.set)];
    ++n.nodes;
    if (f.sliding) ++n.sliding;
    n.motion += f.motion;
  }
  if (c.slidingMotion.size() < counts.size()) {
    c.slidingMotion.resize(counts.size(), 0.0);
    c.slidingGrowth.resize(counts.size(), 0);
  }
  for (std::size_t set = 0; set < counts.size(); ++set) {
    const Count& n = counts[set];
    if (n.nodes == 0 || n.sliding < n.nodes) continue;
    if (c.slidingSet < 0) c.slidingSet = static_cast<int32_t>(set);
    const double motion = n.motion / n.nodes;
    const double last = c.slidingMotion[set];
    c.slidingGrowth[set] = last > 0.0 && motion >= 1.5 * last ? c.slidingGrowth[set] + 1 : 0;
    c.slidingMotion[set] = motion;
  }
}

}  // namespace

int64_t ContactProc(bool assemble) {
  const auto start = std::chrono::steady_clock::now();
  ContactState& c = contactState();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  if (c.nodeCount <= 0 || (c.faceCount <= 0 && c.surfaceCount <= 0)) return elapsed();
  PassLayout L = passLayout();
  if (L.N <= 0 || L.U <= 0) return elapsed();
  c.elementListBase = mdbLastIndex(kDbSolverElement, nullptr, 0);
  c.assemble = assemble;
  // The penalties are worked out again in the first two iterations of a step and after an
  // iteration whose error norm rose.
  c.refresh = L.iteration < 2 || analysisLayout().successiveDivergence >= 1;
  c.elementCount = 0;

  NodeFaceTables faces;
  runFacePass(L, faces);
  const double* lower = faces.lower;
  const double* upper = faces.upper;
  if (c.faceCount > 0) {
    if (c.faceCount > kFaceTreeThreshold) {
      L.tree = buildFaceSearchTree(c.faceCount, lower, upper);
      for (int32_t f = 0; f < c.faceCount; ++f) {
        const std::span<const double> G = mdbRealView(kDbContactFaceGeometry, f, 0);
        if (G.size() > kFaceRadius) L.faceReach = std::max(L.faceReach, G[kFaceRadius]);
      }
    }
  }

  NodePassArrays arrays;
  arrays.additions.resize(static_cast<std::size_t>(L.N));
  arrays.friction.resize(static_cast<std::size_t>(L.N));
  arrays.lost.assign(static_cast<std::size_t>(L.N), -1);
  arrays.pulling.assign(static_cast<std::size_t>(L.N), 0);
  arrays.shareMoved.assign(static_cast<std::size_t>(L.N), 0);
  arrays.conduction.resize(static_cast<std::size_t>(L.N));
  if (c.shareLast.size() < static_cast<std::size_t>(L.N)) c.shareLast.resize(static_cast<std::size_t>(L.N), 0.5);
  if (L.iteration <= 1) c.sharePasses.assign(static_cast<std::size_t>(L.N), 0);
  if (c.sharePasses.size() < static_cast<std::size_t>(L.N)) c.sharePasses.resize(static_cast<std::size_t>(L.N), 0);
  // Room for one contact element per contact node above the element list.
  const int32_t top = std::max(c.elementListBase, 0) + c.nodeCount + 1;
  mdbReserve(kDbSolverElement, top, 0, kGrowMinimum, 0, 0);
  L.storeMatrices = analysisLayout().stiffnessMatrixFlag != 0;
  if (L.storeMatrices) {
    // The workers write the packed matrices of the contact elements into tables grown here.
    fdbReserveRecord(kStiffnessValueDatabase, top, 0, kGrowMinimum, 0, 0);
    mdbReserve(kDbStiffnessMatrixIndex, top, 0, kGrowMinimum, 0, 0);
  }
  largestElementNodeCount() = std::max(largestElementNodeCount(), L.d == 3 ? 5 : 3);
  // The switches of each node are counted over the passes of one step.
  for (std::vector<int32_t>* switches : {&c.openSwitches, &c.slipSwitches}) {
    if (L.iteration <= 1) switches->assign(static_cast<std::size_t>(L.N), 0);
    if (switches->size() < static_cast<std::size_t>(L.N)) switches->resize(static_cast<std::size_t>(L.N), 0);
  }
  // How deep each node was pressed into its partner in the last pass (of this step or, in its
  // first iteration, of the step before; 0 where it was open), for the share each side of an
  // interface carries. Taken before the pass, so that every worker reads the same values.
  std::vector<double> depthLast(static_cast<std::size_t>(L.N), 0.0);
  for (std::size_t node = 0; node < c.closedBefore.size() && node < depthLast.size(); ++node) {
    if (c.closedBefore[node] <= 0) continue;
    const std::span<const double> P = mdbRealView(kDbContactNode, static_cast<int32_t>(node), 1);
    if (P.size() > 16) depthLast[node] = std::max(-P[16], 0.0);
  }
  L.depthLast = &depthLast;
  if (L.iteration <= 1) c.closedBefore.assign(static_cast<std::size_t>(L.N), -1);
  if (c.closedBefore.size() < static_cast<std::size_t>(L.N)) c.closedBefore.resize(static_cast<std::size_t>(L.N), -1);
  // Each worker writes the normals of its own nodes only.
  c.pressureNormals.assign(static_cast<std::size_t>(L.N) * 3, 0.0);
  for (std::size_t node = 0; node < static_cast<std::size_t>(L.N); ++node) c.pressureNormals[node * 3] = NAN;
  int32_t lastId = 0;
  try {
    beginProgress("ContactProc", L.N);
    runParallel([&](void*) -> uint32_t {
      int32_t slot = 0;
      nextLockedCounter(&slot);
      if (slot < 0 || slot >= L.T) fatalExit(99);
      NodeWorker worker(L, arrays, slot);
      int32_t node = 0;
      while (nextParallelIndex(&node), node <= L.lastNode) worker.run(node);
      return 0;
    }, 0, 0, kLastParallelIndex, L.lastNode);
  } catch (...) {
    freeFaceSearchTree(L.tree);
    throw;
  }
  trackSliding(L, arrays, c);
  c.sharesMoved = std::find(arrays.shareMoved.begin(), arrays.shareMoved.end(), int8_t{1}) != arrays.shareMoved.end();
  c.pulling.clear();
  for (int32_t node = 0; node < L.N; ++node) {
    if (arrays.pulling[static_cast<std::size_t>(node)] != 0) c.pulling.push_back(node);
  }
  if (assemble) {
    c.lostNode = -1;
    c.lostSet = -1;
    for (int32_t node = 0; node < L.N && c.lostNode < 0; ++node) {
      const int32_t set = arrays.lost[static_cast<std::size_t>(node)];
      if (set < 0) continue;
      c.lostNode = node;
      c.lostSet = set;
    }
  }
  if (assemble) writeConductionElements(L, arrays);
  // The contact elements are the records above the base.
  for (int32_t e = mdbLastIndex(kDbSolverElement, nullptr, 0); e > c.elementListBase; --e) ++lastId;
  c.elementCount = lastId;

  // Residuals: U slots, then one value per equation, then the contribution count (the
  // iteration reset gave database 260 that width).
  const int32_t width = L.U + L.n + 1;
  if (mdbRecordWidth(kDbNodeResidual) < width) {
    logFormat("Error! ContactProc: residual records of width %d, %d needed\n", mdbRecordWidth(kDbNodeResidual), width);
    fatalExit(0);
  }
  // The workers' additions in node order, each node's in the order its pass made them.
  std::vector<double> sums(static_cast<std::size_t>(L.N) * static_cast<std::size_t>(L.U), 0.0);
  std::vector<int32_t> counts(static_cast<std::size_t>(L.N), 0);
  for (const std::vector<ResidualAddition>& list : arrays.additions) {
    for (const ResidualAddition& a : list) {
      if (a.node < 0 || a.node >= L.N) continue;
      if (a.unknown < 0) {
        ++counts[static_cast<std::size_t>(a.node)];
      } else if (a.unknown < L.U) {
        sums[static_cast<std::size_t>(a.node) * L.U + static_cast<std::size_t>(a.unknown)] += a.value;
      }
    }
  }
  for (int32_t node = 0; node < L.N; ++node) {
    const int32_t total = counts[static_cast<std::size_t>(node)];
    if (total <= 0 || !mdbHasRecord(kDbNodeResidual, node, 0)) continue;
    if (mdbRecordLength(kDbNodeResidual, node, 0) < width) {
      std::vector<double> grown(static_cast<std::size_t>(width), 0.0);
      const std::span<double> old = mdbRealView(kDbNodeResidual, node, 0);
      std::copy(old.begin(), old.end(), grown.begin());
      int32_t count = width;
      mdbAccessRecord(kDbNodeResidual, node, nullptr, grown.data(), &count, 0, kAccessWrite);
    }
    double* R = mdbRealRecord(kDbNodeResidual, node, 0);
    if (R == nullptr || mdbRecordLength(kDbNodeResidual, node, 0) < width) {
      logFormat("Error! ContactProc: the residual record of node %d holds no contact values\n", node);
      fatalExit(0);
    }
    const double* r = sums.data() + static_cast<std::size_t>(node) * L.U;
    for (int32_t j = 0; j < L.n; ++j) {
      const int32_t k = L.equationVariable[j];
      R[k] += r[k];
      R[L.U + j] += r[k];
    }
    R[L.U + L.n] += total;
  }
  freeFaceSearchTree(L.tree);
  return elapsed();
}

void refreshContactPressures() {
  ContactState& c = contactState();
  const ContactUnknowns e = currentContactUnknowns();
  const int32_t d = std::clamp(runState().dimension, 1, 3);
  const std::size_t nodes = c.pressureNormals.size() / 3;
  for (std::size_t node = 0; node < nodes; ++node) {
    const double* n = c.pressureNormals.data() + node * 3;
    if (std::isnan(n[0])) continue;
    const int32_t index = static_cast<int32_t>(node);
    double* P = mdbRealRecord(kDbContactNode, index, 1);
    if (P == nullptr || mdbRecordLength(kDbContactNode, index, 1) < kContactNodeWidth) continue;
    normalStress(e.stressStart, e.t, index, n, d, &P[18]);
  }
}

int32_t contactCouplings(int32_t node, std::span<const double> block, ContactCoupling* out) {
  if (contactNodeCount() <= 0 || contactCouplingSwitch() == 0 || !mdbHasRecord(kDbContactNode, node, 0)) return 0;
  const AnalysisLayout& a = analysisLayout();
  const EquationDofMap& dofs = equationDofMap();
  const int32_t d = std::clamp(runState().dimension, 1, 3);
  const int32_t U = a.variablesPerNode;
  const std::size_t flagAt = static_cast<std::size_t>((d + 1) * U - 1);
  if (U <= 0 || flagAt >= block.size() || !(block[flagAt] > 0.0)) return 0;
  const int32_t start = a.groupStart[kStartVelocity];
  if (start < 0) return 0;
  const int32_t v = start / std::max(a.valuesPerVariable, 1);
  int32_t equation[3] = {-1, -1, -1};
  for (int32_t k = 0; k < dofs.equationsPerNode && static_cast<std::size_t>(k) < dofs.variablePosition.size(); ++k) {
    const int32_t u = dofs.variablePosition[static_cast<std::size_t>(k)] - v;
    if (u >= 0 && u < d) equation[u] = k;
  }
  int32_t count = 0;
  for (int32_t i = 0; i < d; ++i) {
    for (int32_t l = i + 1; l < d; ++l) {
      const std::size_t at = couplingEntry(U, v, i, l);
      if (equation[i] < 0 || equation[l] < 0 || at >= flagAt || block[at] == 0.0) continue;
      out[count++] = ContactCoupling{equation[i], equation[l], block[at]};
    }
  }
  return count;
}

int32_t slidingContactSet() {
  const ContactState& c = contactState();
  if (c.slidingSet >= 0) return c.slidingSet;
  for (std::size_t set = 0; set < c.slidingGrowth.size(); ++set) {
    if (c.slidingGrowth[set] >= 3) return static_cast<int32_t>(set);
  }
  return -1;
}

int32_t lostContactSet(int32_t* node) {
  const ContactState& c = contactState();
  if (node != nullptr) *node = c.lostNode;
  return c.lostSet;
}

ContactCycle cyclingContact() {
  const ContactState& c = contactState();
  ContactCycle cycle;
  for (const bool slip : {false, true}) {
    const std::vector<int32_t>& switches = slip ? c.slipSwitches : c.openSwitches;
    for (std::size_t node = 0; node < switches.size(); ++node) {
      if (switches[node] < 4 || switches[node] <= cycle.switches) continue;
      const std::span<const double> P = mdbRealView(kDbContactNode, static_cast<int32_t>(node), 1);
      if (P.empty()) continue;
      cycle = {static_cast<int32_t>(node), static_cast<int32_t>(P[0]), switches[node], slip};
    }
  }
  return cycle;
}

bool releasePullingContacts() {
  ContactState& c = contactState();
  if (c.pulling.empty()) return false;
  // Held no longer in this step: it opens and closes freely again.
  for (const int32_t node : c.pulling) {
    const std::size_t at = static_cast<std::size_t>(node);
    if (at < c.openSwitches.size()) c.openSwitches[at] = INT32_MIN / 2;
  }
  c.pulling.clear();
  return true;
}

bool contactSharesMoved() { return contactState().sharesMoved; }

bool contactElementsChanged() {
  ContactState& c = contactState();
  const bool changed = c.elementCount > 0 || c.previousElementCount > 0;
  c.previousElementCount = c.elementCount;
  return changed;
}

}  // namespace vorbix
