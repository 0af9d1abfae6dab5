// The step rules of contact: a node without a partner, one that passed through its face, the
// switches and the sliding the stage driver asks about, the release of nodes held closed and the
// refresh of the contact pressures.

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
#include "constraints/contact/common/contact_layout.h"
#include "constraints/contact/common/contact_node_pass.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/common/contact_tuning.h"
#include "constraints/contact/pass/contact_pass.h"
#include "core/run_state.h"
#include "core/store/mdb.h"

namespace vorbix::contact_detail {

// Counts a switch of the node between closed and open (or without a partner) in this step.
void NodeWorker::noteClosed(int32_t node, bool closed) {
  ContactState& c = contactState();
  const std::size_t at = static_cast<std::size_t>(node);
  if (at >= c.closedBefore.size() || at >= c.openSwitches.size()) return;
  int8_t& before = c.closedBefore[at];
  if (before >= 0 && (before != 0) != closed) ++c.openSwitches[at];
  before = closed ? 1 : 0;
}

// A node without a partner forgets its contact. One that was in contact at the start of the step is
// held back by the release damper ks_i = b0 D_ii / dt (D_ii its element diagonal of velocity
// component i), b0 = releaseDamping (or the dynamic or stabilised value) / fall^iteration:
// R_i -= ks_i v_i, and ks_i on the diagonal. One that nears an analytic surface takes a spring along
// the surface's normal in its matrix (approachSpring).
void NodeWorker::noPartner(int32_t node, ContactNodeRecord P, const ContactSetParameters* s) {
  ContactState& c = contactState();
  if (s == nullptr || !s->mechanical() || !c.assemble) return;
  int32_t lost = passedThrough(node);
  if (lost < 0) lost = crossedIntoAFace(node);
  arrays_.lost[static_cast<std::size_t>(node)] = lost;
  noteClosed(node, false);
  if (static_cast<std::size_t>(node) < c.edgeBefore.size()) c.edgeBefore[static_cast<std::size_t>(node)] = 0;
  for (int32_t i = 0; i < L_.d; ++i) P.reference()[i] = x1_[i];
  P.contactCode() = 0.0;
  P.normalStress() = 0.0;
  P.penalty() = 0.0;
  for (int32_t k = 0; k < 3; ++k) P.conductance(k) = 0.0;
  // Out of contact the node forgets its stick anchor.
  for (int32_t i = 0; i < 3; ++i) P.stickOffset()[i] = 0.0;
  if (s->stabilisation < 0.0 || L_.velocityVariable < 0) return;
  const std::span<double> block = mdbRealView(kDbNodeDiagonal, node, 0);
  const std::size_t flagAt = static_cast<std::size_t>((L_.d + 1) * L_.U - 1);
  const bool released = stepState_ > 1;
  if (released) {
    const ContactTuning& t = kContactTuning;
    double b0 = L_.dynamic ? t.releaseDampingDynamic : s->stabilisation > 0.0 ? t.releaseDampingStabilised : t.releaseDamping;
    b0 /= std::pow(lastState_ < 2 ? t.releaseDampingFallOpen : t.releaseDampingFall, L_.iteration);
    for (int32_t i = 0; i < L_.d; ++i) {
      const double ks = b0 * elementDiagonal(L_, node, L_.velocityEquation[i]) / L_.dt;
      add(node, L_.velocityVariable + i, -(ks * velocityOf(L_, node, i)));
      const std::size_t at = static_cast<std::size_t>(L_.velocityVariable + i);
      if (at < block.size()) block[at] += ks;
    }
  }
  const bool approached = approachSpring(node, P, block);
  if ((released || approached) && flagAt < block.size()) block[flagAt] = 1.0;
  if (released) count(node);
}

// A node without a partner in front of an analytic surface, within approachReach of its own size
// (the square root of its area share), in a static stage: a spring along the surface's normal n in
// its matrix block alone, ks n n^T with ks = approachStiffness D_n / dt, D_n = sum_i n_i^2 D_ii.
// A body laid on a rigid cylinder or sphere touches it along a line or at a point: the nodes there
// carry the load, and until it presses the next nodes in (their gaps grow with the square of their
// distance from the line or point) nothing holds the body against rocking about that line or point,
// and the matrix is singular. The spring gives the rocking a stiffness that the equation solution
// can pivot on. It carries no force: the residual is that of the contacts and the bodies alone, so
// a step still ends only in their equilibrium (a damper's force would tip the body on it, its
// share of the rocking being all the stiffness there is), and a body pushed past its friction limit
// or pulled off the surface still finds none. Against the bodies' stiffness it is too small to slow
// the iterations. Returns whether it acted.
bool NodeWorker::approachSpring(int32_t node, ContactNodeRecord P, std::span<double> block) {
  const ContactTuning& t = kContactTuning;
  if (L_.dynamic || !(approachGap_ <= t.approachReach * std::sqrt(std::fabs(P.areaShare())))) return false;
  const int32_t d = L_.d;
  const double* n = approachNormal_;
  double stiffness = 0.0;
  for (int32_t i = 0; i < d; ++i) stiffness += n[i] * n[i] * elementDiagonal(L_, node, L_.velocityEquation[i]);
  const double ks = t.approachStiffness * stiffness / L_.dt;
  for (int32_t i = 0; i < d; ++i) {
    const std::size_t at = static_cast<std::size_t>(L_.velocityVariable + i);
    if (at < block.size()) block[at] += ks * n[i] * n[i];
    for (int32_t l = i + 1; l < d; ++l) {
      const std::size_t coupling = couplingEntry(L_.U, L_.velocityVariable, i, l);
      if (coupling < block.size()) block[coupling] += ks * n[i] * n[l];
    }
  }
  return true;
}

// A node that met a face of a solid element at the start of the step and found no partner in
// this pass: the contact set of that element's contact face that the path from the node's
// reference point of then (carried along with the element over the increment) to its place now
// crosses, or -1. Such a node did not lift off its face: it went into or through the body behind
// it, and the contact that held it is lost.
int32_t NodeWorker::passedThrough(int32_t node) const {
  const int32_t d = L_.d;
  if (d != 3 || stepState_ < 2 || stepElement_ <= 0) return -1;
  const CommittedContactNode committed{mdbRealView(kDbContactNode, node, 0)};
  if (!committed.complete()) return -1;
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
  for (int32_t i = 0; i < d; ++i) xr[i] = committed.reference()[i] + motion[i];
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
    if (face.size() < 4 || static_cast<int32_t>(face[kContactFaceElement]) != stepElement_) continue;
    const int32_t k = static_cast<int32_t>(face[kContactFaceSide]);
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
    if (edgeCrossesFace(xr, x1_, flat, out, hits, m, kContactTuning.quadShare) != 0) {
      return static_cast<int32_t>(face[kContactFaceSet]);
    }
  }
  return -1;
}

// A node without a partner in this pass: the contact set of a contact face of a solid element
// that the node's path over the step crosses from in front of it to behind it, or -1. The path
// runs to the node's place now from where it began, as it was and as carried along with the
// face's element over the increment (a face whose element was squashed moves less than its
// element's mean). Such a node went into or through the body behind the face with no force to
// hold it: a block pressed onto a base whose edge nodes slid off their faces sank through the
// base within one step, and the step converged there.
int32_t NodeWorker::crossedIntoAFace(int32_t node) {
  const int32_t d = L_.d;
  if (d != 3) return -1;
  const ContactState& c = contactState();
  std::vector<int32_t> faces;
  if (L_.tree != nullptr) {
    // The faces whose centroids lie within the largest face radius of the path's box (a face the
    // path crosses has its centroid within its radius of the crossing point), widened by the
    // path's own length for the faces' motion over the increment.
    double lower[3], upper[3], length = 0.0;
    for (int32_t i = 0; i < 3; ++i) length += (x1_[i] - x0_[i]) * (x1_[i] - x0_[i]);
    const double reach = L_.faceReach * (1.0 + kContactTuning.treeReachRoundOff) + std::sqrt(length);
    for (int32_t i = 0; i < 3; ++i) {
      lower[i] = std::min(x0_[i], x1_[i]) - reach;
      upper[i] = std::max(x0_[i], x1_[i]) + reach;
    }
    std::vector<void*> objects;
    octreePointsInBox(L_.tree, lower, upper, objects);
    for (void* object : objects) faces.push_back(*static_cast<const int32_t*>(object));
    std::sort(faces.begin(), faces.end());
  } else {
    for (int32_t f = 0; f < c.faceCount; ++f) faces.push_back(f);
  }
  for (const int32_t f : faces) {
    const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
    if (face.size() < 4) continue;
    const int32_t set = static_cast<int32_t>(face[kContactFaceSet]);
    if (sameSetOnly_ && set != nodeSet_) continue;
    const ContactSetParameters* s = parameters(set);
    if (s == nullptr || !s->mechanical()) continue;
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(static_cast<int32_t>(face[kContactFaceElement]), &type, &nodes);
    if (count == 0 || isShellType(type) || std::find(nodes, nodes + count, node) != nodes + count) continue;
    const ElementSideTable sides = getElementSides(type, kShellFaceView);
    const int32_t k = static_cast<int32_t>(face[kContactFaceSide]);
    if (k < 0 || k >= sides.sideCount) continue;
    const std::span<const int32_t> corners = sides.sideCorners(k);
    const int32_t m = static_cast<int32_t>(corners.size());
    if (m < 3 || m > 4) continue;
    double motion[3] = {0.0, 0.0, 0.0}, elementCentre[3] = {0.0, 0.0, 0.0};
    bool placed = true;
    for (int32_t j = 0; j < count && placed; ++j) {
      double a[3], b[3];
      placed = positions(nodes[j], d, a, b);
      for (int32_t i = 0; i < d && placed; ++i) {
        motion[i] += (b[i] - a[i]) / count;
        elementCentre[i] += b[i] / count;
      }
    }
    double flat[12], faceCentre[3] = {0.0, 0.0, 0.0};
    for (int32_t j = 0; j < m && placed; ++j) {
      double a[3];
      placed = positions(nodes[corners[static_cast<std::size_t>(j)]], d, a, flat + 3 * j);
      for (int32_t i = 0; i < 3; ++i) faceCentre[i] += flat[3 * j + i] / m;
    }
    if (!placed) continue;
    double normal[3], area = 0.0;
    faceNormalAndArea(d, m, reinterpret_cast<const double (*)[3]>(flat), faceCentre, elementCentre, normal, &area);
    double behind[3];
    for (int32_t i = 0; i < 3; ++i) behind[i] = x1_[i] - faceCentre[i];
    if (area <= 0.0 || dot(behind, normal, d) >= 0.0) continue;
    for (const double carried : {1.0, 0.0}) {
      double from[3], ahead[3];
      for (int32_t i = 0; i < 3; ++i) {
        from[i] = x0_[i] + carried * motion[i];
        ahead[i] = from[i] - faceCentre[i];
      }
      if (dot(ahead, normal, d) <= 0.0) continue;
      double out[3];
      int32_t hits[2] = {0, 0};
      if (edgeCrossesFace(from, x1_, flat, out, hits, m, kContactTuning.quadShare) != 0) return set;
    }
  }
  return -1;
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
    c.slidingGrowth[set] = last > 0.0 && motion >= kContactTuning.slidingGrowthRatio * last ? c.slidingGrowth[set] + 1 : 0;
    c.slidingMotion[set] = motion;
  }
}

}  // namespace vorbix::contact_detail

namespace vorbix {

using namespace contact_detail;

void refreshContactPressures() {
  ContactState& c = contactState();
  const ContactUnknowns e = currentContactUnknowns();
  const int32_t d = std::clamp(runState().dimension, 1, 3);
  const std::size_t nodes = c.pressureNormals.size() / 3;
  for (std::size_t node = 0; node < nodes; ++node) {
    const double* n = c.pressureNormals.data() + node * 3;
    if (std::isnan(n[0])) continue;
    const int32_t index = static_cast<int32_t>(node);
    const ContactNodeRecord P{mdbRealView(kDbContactNode, index, 1)};
    if (!P.complete()) continue;
    normalStress(e.stressStart, e.t, index, n, d, &P.normalStress());
  }
}

int32_t slidingContactSet() {
  const ContactState& c = contactState();
  // A set slides without a hold only where its load lies beyond its friction limit.
  const auto beyond = [&](std::size_t set) { return set >= c.beyondLimit.size() || c.beyondLimit[set] != 0; };
  if (c.slidingBeyond >= 0) return c.slidingBeyond;
  for (std::size_t set = 0; set < c.slidingGrowth.size(); ++set) {
    if (c.slidingGrowth[set] >= kContactTuning.slidingGrowthPasses && beyond(set)) return static_cast<int32_t>(set);
  }
  // Judged by its forces: a set that the iterations held at its friction limit to the end of the
  // step carries all that friction can, yet the step found no equilibrium, whatever its faces'
  // turn makes of the load along them.
  for (std::size_t set = 0; set < c.atFrictionLimit.size(); ++set) {
    if (c.atFrictionLimit[set] >= kContactTuning.frictionLimitPasses) {
      return static_cast<int32_t>(set);
    }
  }
  return -1;
}

int32_t contactSetLoadedBeyondItsLimit() { return contactState().loadedBeyond; }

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
      if (switches[node] < kContactTuning.switchesToCycle || switches[node] <= cycle.switches) continue;
      const ContactNodeView<const double> P{mdbRealView(kDbContactNode, static_cast<int32_t>(node), 1)};
      if (!P.has(kNodeSet)) continue;
      cycle = {static_cast<int32_t>(node), static_cast<int32_t>(P.set()), switches[node], slip};
    }
  }
  return cycle;
}

bool releasePullingContacts() {
  ContactState& c = contactState();
  if (c.pulling.empty()) return false;
  // Every node held closed is let go at once, those that press as well as those that pull: the
  // hold only damped their to and fro on the way here, and a neighbour of a pulling node is
  // pressed in by its pull. Let go one by one, each pulling node's release made its neighbour
  // pull at the next converged iterate, and the step started over once per node (a C-shaped
  // slab's arm lifting off its tip node by node). Held no longer in this step: they open and
  // close freely again.
  for (int32_t& switches : c.openSwitches) {
    if (switches >= kContactTuning.switchesToHoldClosed) switches = INT32_MIN / 2;
  }
  // So is a node held in its face's dent that pulls (see NodeWorker::heldInTheDent).
  for (const int32_t node : c.pulling) {
    const std::size_t at = static_cast<std::size_t>(node);
    if (node >= 0 && at < c.openSwitches.size()) c.openSwitches[at] = INT32_MIN / 2;
  }
  c.pulling.clear();
  return true;
}

ContactClosures contactClosuresOverTheLastStep() {
  ContactState& c = contactState();
  int32_t length = 0;
  const double* time = mdbRealRecordWithLength(kDbCurrentTime, 0, &length, 0);
  const double start = time != nullptr && length > 0 ? time[0] : 0.0;
  if (!c.stepStartKnown || start != c.stepStart) {
    const int32_t last = mdbLastIndex(kDbContactNode, nullptr, 0);
    std::vector<int8_t> now(static_cast<std::size_t>(std::max(last + 1, 0)), 0);
    for (int32_t node = 0; node <= last; ++node) {
      const CommittedContactNode P{mdbRealView(kDbContactNode, node, 0)};
      now[static_cast<std::size_t>(node)] = P.has(kNodeState) && P.state() > 1.0 ? 1 : 0;
    }
    c.closedAtLastStepStart = c.stepStartKnown ? std::move(c.closedAtStepStart) : now;
    c.closedAtStepStart = std::move(now);
    // The last pass is the accepted state's, this step's start; before the run's first pass the
    // first step's start is taken from that pass (see ContactProc).
    c.touchingAtLastStepStart = std::move(c.touchingAtStepStart);
    c.touchingAtStepStart = c.stepStartKnown ? c.touching : std::vector<int8_t>();
    c.facePointsAtLastStepStart = std::move(c.facePointsAtStepStart);
    c.facePointsAtStepStart = c.stepStartKnown ? c.facePoints : std::vector<ContactFacePoint>();
    c.stepStartPending = !c.stepStartKnown;
    c.stepStart = start;
    c.stepStartKnown = true;
  }
  if (c.closedAtLastStepStart.size() != c.closedAtStepStart.size()) return ContactClosures::kNone;
  // The angle between a node's partner normals at the two step starts (0 where either is missing).
  const auto turn = [&c](std::size_t node) {
    if (node >= c.facePointsAtStepStart.size() || node >= c.facePointsAtLastStepStart.size()) return 0.0;
    const double* a = c.facePointsAtLastStepStart[node].nv;
    const double* b = c.facePointsAtStepStart[node].nv;
    const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    return std::atan2(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]),
                      a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
  };
  ContactClosures closures = ContactClosures::kNone;
  for (std::size_t node = 0; node < c.closedAtStepStart.size(); ++node) {
    if (c.closedAtStepStart[node] <= c.closedAtLastStepStart[node]) continue;
    const bool touched = node < c.touchingAtLastStepStart.size() && c.touchingAtLastStepStart[node] != 0;
    if (!touched) return ContactClosures::kAcrossAGap;
    if (turn(node) > kContactTuning.closingFaceTurn) {
      closures = ContactClosures::kOntoTurningFaces;
    } else if (closures == ContactClosures::kNone) {
      closures = ContactClosures::kOntoLevelFaces;
    }
  }
  return closures;
}

const std::vector<ContactFacePoint>& contactFacePointsAtStepStart() { return contactState().facePointsAtStepStart; }

bool contactSharesMoved() { return contactState().sharesMoved; }

bool contactElementsChanged() {
  ContactState& c = contactState();
  const bool changed = c.elementCount > 0 || c.previousElementCount > 0;
  c.previousElementCount = c.elementCount;
  return changed;
}

}  // namespace vorbix
