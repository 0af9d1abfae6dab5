/*
 * Builds per-node local coordinate frames from the boundary-condition sets and turns nodal values,
 * residuals, element matrices and element vectors between global components and those frames.
 * setupLocalNodalFrames goes through the sets and fills the shared FrameDefinition with one base
 * matrix R per set. It then hands each node to assignNodeFrame, or the whole geometry to
 * surfaceNormalFrames for type 2, and both end in writeFrame. prepareFrameGroups fills the group
 * table, which tells the transformations where each turned vector sits. The transformations fetch
 * R through nodeFrameMatrix and apply it with turn, so they depend on a prior set-up.
 * resetLocalFrames returns all the shared state to its defaults.
 */
#include "analysis_data/local_frames.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/geometry_items.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/rigid_body_lookup.h"
#include "core/message_sink.h"
#include "core/numerics/vector_ops.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// The definition being processed.
struct FrameDefinition {
  // Kind of definition: 1 builds axes from two vectors, 2 from surface normals, 3 and 4 from a
  // point and an axis per node; any other value makes the set be skipped.
  int32_t type = 0;
  // Index of the boundary-condition set being processed; it is written as the first header value
  // of each frame record.
  int32_t set = -1;
  // Second header value: 0 when the definition's skip_lhs is above 0, else 1; nodeFrameMatrix
  // ignores frames whose flag is not positive when asked.
  int32_t matrixFlag = 1;
  // First direction (types 1 and 2) or the origin point (types 3 and 4); unset components become
  // 0.
  double a[3] = {};
  double b[3] = {};
  // Rows are the local axes in global components; identity until a type fills it.
  double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Version of the matrix record that writeFrame fills: 1 for moving-frame passes (mode above 1),
  // else 0.
  int32_t version = 0;
  bool current = false;  // positions of the current configuration
};

// A single shared instance, so the set-up functions all read and change the same definition and
// must run one after another.
FrameDefinition& definition() {
  static FrameDefinition d;
  return d;
}

// When non-zero, the origin point of types 3 and 4 is converted through the model's length scale
// before use.
int32_t& pointScaling() {
  static int32_t flag = 0;
  return flag;
}

// Clamped to 1..3 so that loops over d components never leave the 3-element arrays they index.
int32_t dimension() { return std::clamp(runState().dimension, 1, 3); }

double valueOr(double v, double fallback) { return isUnset(v) ? fallback : v; }

// v[0..d) := R^T v (transpose) or R v.
void turn(const double* R, double* v, bool transpose) {
  const int32_t d = dimension();
  double out[3] = {};
  for (int32_t i = 0; i < d; ++i) {
    for (int32_t k = 0; k < d; ++k) out[i] += (transpose ? R[3 * k + i] : R[3 * i + k]) * v[k];
  }
  std::copy(out, out + d, v);
}

// Turns the d values at each entry's start for the entries first..first+count-1, and with partners
// also the values at partnerStart. Negative starts are skipped.
void turnGroups(const double* R, double* values, int32_t first, int32_t count, bool transpose, bool partners) {
  const FrameGroupTable& t = frameGroupTable();
  for (int32_t g = first; g < first + count; ++g) {
    const FrameGroupEntry& e = t.entries[g];
    if (e.start >= 0) turn(R, values + e.start, transpose);
    if (partners && e.partnerStart >= 0) turn(R, values + e.partnerStart, transpose);
  }
}

// True when normalizeVector reports a non-zero result; a zero-length vector gives false and makes
// the set unusable.
bool unitOrWarn(double* v) { return normalizeVector(v, 3) != 0; }

// Components missing from the node record stay 0; for example a 2-D record leaves z at 0.
void coordinatesOf(int32_t node, double* x) {
  x[0] = x[1] = x[2] = 0.0;
  const std::span<double> xyz = mdbRealView(kDbNode, node, 0);
  for (std::size_t k = 0; k < 3 && k < xyz.size(); ++k) x[k] = xyz[k];
}

// The node's position; in the current configuration X + u + dt v.
void framePosition(int32_t node, double* x) {
  coordinatesOf(node, x);
  if (!definition().current) return;
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = dimension();
  // Version 0 of the node values supplies the displacement and version 1 the velocity. Each
  // component is bounds-checked against its record, and an empty time-increment record gives dt =
  // 0.
  const std::span<double> v0 = mdbRealView(kDbNodeValues, node, 0);
  const std::span<double> v1 = mdbRealView(kDbNodeValues, node, 1);
  const std::span<double> increment = mdbRealView(kDbTimeIncrement, 0, 1);
  const double dt = increment.empty() ? 0.0 : increment[0];
  const int32_t u = a.groupStart[kStartDisplacement];
  const int32_t v = a.groupStart[kStartVelocity];
  for (int32_t k = 0; k < d; ++k) {
    if (u >= 0 && static_cast<std::size_t>(u + k) < v0.size()) x[k] += v0[static_cast<std::size_t>(u + k)];
    if (v >= 0 && static_cast<std::size_t>(v + k) < v1.size()) x[k] += dt * v1[static_cast<std::size_t>(v + k)];
  }
}

// Frames of rigid-body nodes go to the body's master index highestNode + body, so every node of
// one body overwrites the same record. Each call raises the framed-node count.
void writeFrame(int32_t node, const double* R) {
  FrameDefinition& def = definition();
  const int32_t d = dimension();
  ++framedNodeCount();
  int32_t index = node;
  const int32_t body = analysisLayout().rigidBodyCount > 0 ? nodeRigidBody(node) : 0;
  if (body > 0) index = analysisLayout().highestNode + body;
  // The third header value is written as 0 on every call.
  const int32_t header[3] = {def.set, def.matrixFlag, 0};
  int32_t three = 3;
  mdbAccessRecord(kDbNodeFrame, index, const_cast<int32_t*>(header), nullptr, &three, 0, kAccessWrite);
  int32_t length = 0;
  double* record = mdbRealRecordWithLength(kDbNodeFrameMatrix, index, &length, def.version);
  // An existing matrix record of 9 or more values keeps its tail, the local velocity and
  // displacement, and only R is replaced.
  if (record != nullptr && length >= 9) {
    std::copy(R, R + 9, record);
    return;
  }
  // A new record holds R followed by two zeroed blocks of d values; for d = 3 that is 15 doubles.
  std::vector<double> values(static_cast<std::size_t>(9 + 2 * d), 0.0);
  std::copy(R, R + 9, values.begin());
  int32_t count = static_cast<int32_t>(values.size());
  mdbAccessRecord(kDbNodeFrameMatrix, index, nullptr, values.data(), &count, def.version, kAccessWrite);
}

// Returns false so that callers can skip the node without writing a frame.
bool nodeOnAxis(int32_t node) {
  logFormat("Warning: node %d is on cylinder/local coordinate axis and local coordinate definition skipped!\n", node);
  return false;
}

// Makes the normal-sum database hold 4-value records (sum of normals and a count) and empties it
// before a surface set accumulates into it.
void clearNormals() {
  mdbSetDatabaseType(kDbNodeNormalSum, 4);
  mdbResetDatabase(kDbNodeNormalSum, 4);
  mdbClearDatabase(kDbNodeNormalSum, 0);
}

// Returns an owned copy of the integer record; it is empty when the record has no values.
std::vector<int32_t> intRecord(int32_t database, int32_t index) {
  const std::span<int32_t> r = mdbIntView(database, index, 0);
  return {r.begin(), r.end()};
}

// A null reason prints only the common prefix.
void surfaceWarning(const char* reason) {
  logMessage("Warning! Surface/Side normal for local nodal coord can not be computed from the selected geometry item -> ");
  if (reason != nullptr) logMessage(reason);
}

// Elements without a record are ignored. Mode 1 adds the side normal into the normal-sum records
// of the side's nodes, and the returned normal is discarded. A non-null entry lets a negative side
// be looked up by its end nodes.
void addSideNormal(int32_t element, int32_t side, int32_t* entry) {
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(element, &type, &nodes);
  if (count == 0) return;
  double normal[3];
  elementFaceNormals(element, side, type, count, nodes, entry, normal, 1);
}

}  // namespace

FrameGroupTable& frameGroupTable() {
  static FrameGroupTable table;
  return table;
}

int32_t& framedNodeCount() {
  static int32_t count = 0;
  return count;
}

int32_t localNodalFrameCount() { return framedNodeCount(); }

// Does not clear the node frame databases; only the in-memory state is reset.
void resetLocalFrames() {
  frameGroupTable() = FrameGroupTable{};
  framedNodeCount() = 0;
  pointScaling() = 0;
  definition() = FrameDefinition{};
}

// The table is built in a local and assigned in one step, so the shared table is never left partly
// filled. At most 3 regular and 2 doubled entries are made, within the 6 slots.
void prepareFrameGroups() {
  const AnalysisLayout& a = analysisLayout();
  FrameGroupTable t;
  const int32_t velocity = a.groupStart[kStartVelocity];
  // Rotation vectors are turned only when there is more than one rotation component, and only if a
  // rotation group or a rigid body exists.
  const bool rotations = (a.groupStart[kStartRotation] >= 0 || a.rigidBodyCount > 0) && a.rotationComponents > 1;
  if (velocity >= 0) t.entries[t.count++] = {velocity, a.groupEquationIndex[kEquationVelocity], a.groupStart[kStartDisplacement]};
  if (rotations && a.groupStart[kStartRotationalVelocity] >= 0) {
    t.entries[t.count++] = {a.groupStart[kStartRotationalVelocity], a.groupEquationIndex[kEquationRotationalVelocity],
                            a.groupStart[kStartRotation]};
  }
  if (a.groupStart[kStartVorticity] >= 0 && dimension() == 3) {
    t.entries[t.count++] = {a.groupStart[kStartVorticity], a.groupEquationIndex[kEquationVorticity],
                            a.groupStart[kStartDisplacement]};
  }
  // Doubled entries sit right after the regular ones, with no equation index or partner. Example
  // with d = 3 and the block at 40: the velocity entry starts at 40 and the rotation entry at 43.
  const int32_t doubled = a.groupStart[kStartArcLength];
  if (a.switchOn(kGroupArcLength) != 0 && doubled >= 0) {
    if (velocity >= 0) t.entries[t.count + t.doubledCount++] = {doubled, -1, -1};
    if (rotations) t.entries[t.count + t.doubledCount++] = {doubled + dimension(), -1, -1};
  }
  frameGroupTable() = t;
}

void setupLocalNodalFrames(int32_t mode) {
  const AnalysisLayout& a = analysisLayout();
  FrameDefinition& def = definition();
  const bool linear = a.geometryFormulation == 0 || a.geometryFormulation == kKwLinear;
  // A non-zero mode only recomputes moving frames. It needs the displacement group, a first
  // frame-kind value equal to -kKwFollowerFrame and a non-linear formulation; otherwise nothing
  // changes.
  if (mode != 0) {
    const std::span<int32_t> frameKind = mdbIntView(kDbFrameKind, 0, 0);
    const bool follower = !frameKind.empty() && frameKind[0] == -kKwFollowerFrame;
    if (a.groupStart[kStartDisplacement] < 0 || !follower || linear) return;
  }
  def.current = mode != 0;
  def.version = mode > 1 ? 1 : 0;
  // The count and the group table are reset before the early returns below, so a run with no
  // eligible set ends with no frames counted.
  framedNodeCount() = 0;
  frameGroupTable().count = 0;
  frameGroupTable().doubledCount = 0;
  cfeamodel* model = a.model;
  if (model == nullptr) return;
  int32_t last = -1;
  // Finds the last enabled set that has use_local_coordinate above 0 and a definition. The
  // processing loop stops there, and with no such set the stored frames are left untouched.
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set != nullptr && set->disabled <= 0 && set->use_local_coordinate > 0 && set->nodal_local_coordinates) {
      last = static_cast<int32_t>(i);
    }
  }
  if (last < 0) return;
  // Past the check above, a non-zero mode never has a linear formulation, so the frame records are
  // cleared only in mode 0. Moving-frame passes overwrite version 1 in place.
  if (mode == 0 || linear) {
    mdbClearDatabase(kDbNodeFrame, 0);
    mdbClearDatabase(kDbNodeFrameMatrix, 0);
    mdbClearDatabase(kDbNodeFrameMatrix, 1);
  }
  prepareFrameGroups();
  const int32_t d = dimension();
  for (int32_t i = 0; i <= last; ++i) {
    cboundary_condition* set = model->boundary_condition[static_cast<std::size_t>(i)];
    // The loop skips disabled sets, sets without a definition and sets with empty geometry.
    if (set == nullptr || set->disabled > 0 || !set->nodal_local_coordinates || set->geometry.empty()) continue;
    const cnodal_local_coordinates& local = *set->nodal_local_coordinates;
    def.type = local.type;
    def.set = i;
    def.matrixFlag = local.skip_lhs > 0 ? 0 : 1;
    def.a[0] = valueOr(local.ax, 0.0), def.a[1] = valueOr(local.ay, 0.0), def.a[2] = valueOr(local.az, 0.0);
    def.b[0] = valueOr(local.bx, 0.0), def.b[1] = valueOr(local.by, 0.0), def.b[2] = valueOr(local.bz, 0.0);
    double* R = def.R;
    // R is reset to identity for each set, so no axes carry over from the previous set.
    std::fill(R, R + 9, 0.0);
    R[0] = R[4] = R[8] = 1.0;
    bool usable = true;
    switch (def.type) {
      case 1: {
        // Under 3-D the z components are dropped. Example: a=(1,0,0), b=(1,1,0) give e1=(1,0,0),
        // e3=e1×b=(0,0,1) and e2=e3×e1=(0,1,0). Parallel a and b give a zero e3, and the set is
        // skipped.
        double e1[3] = {def.a[0], def.a[1], d < 3 ? 0.0 : def.a[2]};
        double e2[3] = {def.b[0], def.b[1], d < 3 ? 0.0 : def.b[2]};
        double e3[3];
        usable = unitOrWarn(e1);
        crossProduct(e1, e2, e3);
        usable = usable && unitOrWarn(e3);
        crossProduct(e3, e1, e2);
        usable = usable && unitOrWarn(e2);
        std::copy(e1, e1 + 3, R);
        std::copy(e2, e2 + 3, R + 3);
        std::copy(e3, e3 + 3, R + 6);
        break;
      }
      case 2:
        // a becomes the reference direction for the surface frames and b the fallback when a
        // normal is parallel to a; both are normalized in place.
        if (d < 3) def.a[2] = def.b[2] = 0.0;
        usable = unitOrWarn(def.a) && unitOrWarn(def.b);
        break;
      case 3:
      case 4: {
        // The origin is mapped as (c - offset) / factor. Example: factor 1000 and offset 0 turn
        // (2000,0,0) into (2,0,0). A zero factor or an identity scale leaves it as given.
        if (pointScaling() != 0 && model->system && model->system->sys_units) {
          const std::vector<double>& scale = model->system->sys_units->length_scale;
          const double factor = scale.empty() ? 1.0 : scale[0];
          const double offset = scale.size() > 1 ? scale[1] : 0.0;
          if (factor != 0.0 && (factor != 1.0 || offset != 0.0)) {
            for (double& c : def.a) c = (c - offset) / factor;
          }
        }
        usable = unitOrWarn(def.b);
        break;
      }
      default:
        usable = false;
        break;
    }
    // A definition whose axes cannot be formed would wipe the element matrices at its nodes.
    if (!usable) {
      logMessage("Warning! Skipping unrecognizable local nodal coordinate set!\n");
      continue;
    }
    // Surface normals need all the items of the set together, so the whole geometry goes to
    // surfaceNormalFrames instead of node by node.
    if (def.type == 2) {
      surfaceNormalFrames(i, set->geometry.data(), static_cast<int32_t>(set->geometry.size()));
      continue;
    }
    std::vector<int32_t> nodes;
    // Element items (kinds 0 and 1) whose element has no record add no nodes; every other item
    // adds its nodes through geometryItemNodes.
    walkGeometryItems(set->geometry, [&](int32_t kind, std::size_t, std::span<const int32_t> args) {
      if (kind == 1 || kind == 0) {
        int32_t type = 0;
        const int32_t* record = nullptr;
        if (getElementRecord(args[0], &type, &record) == 0) return;
      }
      geometryItemNodes(kind, args, false, nodes);
    });
    for (const int32_t node : nodes) assignNodeFrame(i, node);
  }
}

// Nodes that are negative or have no coordinate record are ignored. The set index overrides
// def.set, since surfaceNormalFrames calls this with its own set.
void assignNodeFrame(int32_t set, int32_t node) {
  FrameDefinition& def = definition();
  if (node < 0 || !mdbHasRecord(kDbNode, node, 0)) return;
  def.set = set;
  double R[9];
  std::copy(def.R, def.R + 9, R);
  // e1 runs from the point a to the node, e3 is the axis b and e2 = b × e1. Type 3 first removes
  // the part of e1 along b. Example: a=0, b=(0,0,1) and a node at (3,4,5) give e1=(0.6,0.8,0) and
  // e2=(-0.8,0.6,0).
  if (def.type == 3 || def.type == 4) {
    double x[3];
    framePosition(node, x);
    double e1[3] = {x[0] - def.a[0], x[1] - def.a[1], x[2] - def.a[2]};
    const double* e3 = def.b;
    if (def.type == 3) {
      const double along = dotProduct(e1, e3, 3);
      for (int k = 0; k < 3; ++k) e1[k] -= along * e3[k];
    }
    // A node on the axis (type 3) or at the point (type 4) has no radial direction and gets no
    // frame.
    if (normalizeVector(e1, 3) == 0) {
      nodeOnAxis(node);
      return;
    }
    double e2[3];
    crossProduct(e3, e1, e2);
    // Under type 4, e1 can lie along b, and then the cross product vanishes.
    if (normalizeVector(e2, 3) == 0) {
      nodeOnAxis(node);
      return;
    }
    std::copy(e1, e1 + 3, R);
    std::copy(e2, e2 + 3, R + 3);
    std::copy(e3, e3 + 3, R + 6);
  } else if (def.type != 1 && def.type != 2) {
    return;
  }
  writeFrame(node, R);
}

// Each item is a kind word followed by its arguments, geometryItemWords(kind) words in all. An
// item that would run past the end stops the walk. Normals from every item are summed per node and
// then turned into frames.
void surfaceNormalFrames(int32_t set, const int32_t* geometry, int32_t length) {
  FrameDefinition& def = definition();
  const int32_t d = dimension();
  clearNormals();
  // Set by a shell element met earlier in the list, so in 3-D edge items (kinds 8 and 9) are used
  // only when they come after a shell.
  bool shellMet = false;
  std::vector<int32_t> list(geometry, geometry + std::max(length, 0));
  std::size_t p = 0;
  while (p + 1 < list.size()) {
    const int32_t kind = list[p];
    const std::size_t words = static_cast<std::size_t>(geometryItemWords(kind));
    if (p + words > list.size()) break;
    int32_t* args = list.data() + p + 1;
    int32_t type = 0;
    const int32_t* record = nullptr;
    switch (kind) {
      case 0:
        if (d == 3 && getElementRecord(args[0], &type, &record) > 0 && isShellType(type)) {
          shellMet = true;
          addSideNormal(args[0], 0, nullptr);
        } else {
          surfaceWarning("Element without normal info");
        }
        break;
      case 1:
        if (d == 3) {
          if (getElementRecord(args[0], &type, &record) > 0 && isShellType(type)) shellMet = true;
          addSideNormal(args[0], args[1], nullptr);
        } else {
          surfaceWarning("Element Face in 2D");
        }
        break;
      case 2:
        // A 2-D side gives its end nodes in args[1] and args[2] and its side number in args[3]; a
        // negative number is looked up from the end nodes.
        if (d != 3) {
          int32_t entry[4] = {args[0], args[1], args[2], args[3]};
          addSideNormal(args[0], args[3], entry);
        } else {
          surfaceWarning("3D side with no direction info.");
        }
        break;
      case 5:
      case 6:
        if (d == 3) {
          for (const int32_t e : intRecord(kDbFaceelement, args[0])) {
            if (getElementRecord(e, &type, &record) > 0 && isShellType(type)) shellMet = true;
            addSideNormal(e, 0, nullptr);
          }
        } else {
          surfaceWarning("FaceNode or FaceElement in 2D");
        }
        break;
      case 7:
        if (d == 3) {
          const std::vector<int32_t> pairs = intRecord(kDbFaceelface, args[0]);
          for (std::size_t q = 0; q + 2 <= pairs.size(); q += 2) addSideNormal(pairs[q], pairs[q + 1], nullptr);
        } else {
          surfaceWarning("2D element face");
        }
        break;
      case 8:
      case 9:
        // Each group of 4 values in the record is (element, end node, end node, side) and is
        // passed as an entry like a 2-D side.
        if (d != 3 || shellMet) {
          const std::vector<int32_t> quads = intRecord(kDbEdgeelside, args[0]);
          for (std::size_t q = 0; q + 4 <= quads.size(); q += 4) {
            int32_t entry[4] = {quads[q], quads[q + 1], quads[q + 2], quads[q + 3]};
            addSideNormal(quads[q], quads[q + 3], entry);
          }
        } else {
          surfaceWarning("3D edge/side with no direction info.");
        }
        break;
      default:
        // Kinds not handled above; kinds above 10 get no reason text.
        surfaceWarning(kind > 10 ? nullptr : "Node, BodyElement,or VertexNode");
        break;
    }
    p += words;
  }
  const int32_t last = mdbLastIndex(kDbNodeNormalSum, nullptr, 0);
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<double> sum = mdbRealView(kDbNodeNormalSum, node, 0);
    if (sum.size() < 3) continue;
    // A zero sum, such as from exactly opposite normals, gives no frame.
    double n[3] = {sum[0], sum[1], d < 3 ? 0.0 : sum[2]};
    if (normalizeVector(n, 3) == 0) continue;
    double e2[3];
    double e3[3];
    // When n lies within 1e-7 of a, the second axis comes from b: e2 = b × n and e3 = n × e2.
    // Otherwise e3 = n × a and e2 = e3 × n. Example: n=(0,0,1), a=(1,0,0) give e3=(0,1,0),
    // e2=(1,0,0).
    if (std::fabs(std::fabs(dotProduct(n, def.a, 3)) - 1.0) <= 1e-7) {
      crossProduct(def.b, n, e2);
      crossProduct(n, e2, e3);
    } else {
      crossProduct(n, def.a, e3);
      normalizeVector(e3, 3);
      crossProduct(e3, n, e2);
    }
    if (normalizeVector(e2, 3) == 0 || normalizeVector(e3, 3) == 0) {
      nodeOnAxis(node);
      continue;
    }
    // The normal becomes the first row of R.
    std::copy(n, n + 3, def.R);
    std::copy(e2, e2 + 3, def.R + 3);
    std::copy(e3, e3 + 3, def.R + 6);
    assignNodeFrame(set, node);
  }
  // Empties the sums so the next surface set starts from zero.
  mdbClearDatabase(kDbNodeNormalSum, 0);
}

int32_t elementFaceNormals(int32_t element, int32_t side, int32_t type, int32_t nodeCount, const int32_t* nodes,
                           int32_t* entry, double* normal, int32_t mode, const double* positions, double* measure) {
  (void)element;
  const int32_t d = dimension();
  // Sides come in the shell-face view; see the header for what a side is per element kind.
  const ElementSideTable sides = getElementSides(type, kShellFaceView);
  if (side < 0) {
    if (entry == nullptr) return 0;
    // Sides with a local index past nodeCount are skipped. The first side whose first and last
    // nodes match entry[1] and entry[2] wins.
    for (int32_t j = 0; j < sides.sideCount && side < 0; ++j) {
      const std::span<const int32_t> s = sides.side(j);
      if (s.back() >= nodeCount || s.front() >= nodeCount) continue;
      if (nodes[s.front()] == entry[1] && nodes[s.back()] == entry[2]) side = j;
    }
    if (side < 0) return 0;
    entry[3] = side;
  }
  if (side >= sides.sideCount) return 0;
  const std::span<const int32_t> local = sides.side(side);
  const AnalysisLayout& a = analysisLayout();
  const bool linear = a.geometryFormulation == 0 || a.geometryFormulation == kKwLinear;
  const int32_t u = a.groupStart[kStartDisplacement];
  // Position of element node k.
  const auto position = [&](int32_t k, double* x) {
    x[0] = x[1] = x[2] = 0.0;
    if (k < 0 || k >= nodeCount) return;
    if (positions != nullptr) {
      for (int32_t c = 0; c < d; ++c) x[c] = positions[k * d + c];
      return;
    }
    coordinatesOf(nodes[k], x);
    if (linear || u < 0) return;
    const std::span<double> values = mdbRealView(kDbNodeValues, nodes[k], 1);
    for (int32_t c = 0; c < d; ++c) {
      if (static_cast<std::size_t>(u + c) < values.size()) x[c] += values[static_cast<std::size_t>(u + c)];
    }
  };
  for (const int32_t k : local) {
    if (k >= nodeCount) return 0;
  }
  const auto p = [&](std::size_t k, double* x) { position(local[k], x); };
  const auto difference = [](const double* x, const double* y, double* out) {
    for (int c = 0; c < 3; ++c) out[c] = x[c] - y[c];
  };
  double n[3] = {0.0, 0.0, 0.0};
  double x0[3], x1[3], x2[3], x3[3];
  double g[3], h[3], l[3];
  double size = 0.0;
  bool tetraFace = false;
  const std::size_t last = local.size() - 1;
  // In 2-D, g is the edge and m = h × l is the element plane's normal taken from nodes 0, 1 and
  // the last node. n = g × m lies in the plane across the edge. Example: edge (0,0)→(2,0) with
  // third node (0,1) gives n=(0,-1,0), away from that node, and size 2.
  if (d < 3) {
    p(0, x0);
    p(last, x1);
    difference(x1, x0, g);
    double e0[3], e1[3], e2[3];
    position(0, e0);
    position(1, e1);
    position(nodeCount - 1, e2);
    difference(e1, e0, h);
    difference(e2, e0, l);
    double m[3];
    crossProduct(h, l, m);
    crossProduct(g, m, n);
    size = vectorNorm(g, 3);
  } else {
    int32_t q[3] = {1, 2, 3};
    switch (type) {
      case kDbTetra4:
        p(0, x0), p(1, x1), p(2, x2);
        difference(x1, x0, h), difference(x2, x0, l);
        tetraFace = true;
        break;
      case kDbTetra10:
        p(0, x0), p(2, x1), p(last, x2);
        difference(x1, x0, h), difference(x2, x0, l);
        tetraFace = true;
        break;
      case kDbShell3: case kDbShell6: case kDbShell10: {
        const int32_t k1 = type == kDbShell3 ? 1 : type == kDbShell6 ? 2 : 3;
        const int32_t k2 = type == kDbShell3 ? 2 : type == kDbShell6 ? 5 : 9;
        p(0, x0), p(last, x1), p(static_cast<std::size_t>(k1), x2), p(static_cast<std::size_t>(k2), x3);
        difference(x1, x0, h), difference(x3, x2, l);
        break;
      }
      // Quadrilateral faces use corner positions q, defaulting to 1, 2, 3. h and l add two
      // opposite edges each, so the cross product averages the face's two directions.
      case kDbHexa27: case kDbShell9: q[0] = 2, q[1] = 6, q[2] = 8; [[fallthrough]];
      case kDbHexa8: case kDbShell4: case kDbHexa64: case kDbShell16: {
        if (type == kDbHexa64 || type == kDbShell16) q[0] = 3, q[1] = 12, q[2] = 15;
        p(0, x0), p(static_cast<std::size_t>(q[0]), x1), p(static_cast<std::size_t>(q[1]), x2),
            p(static_cast<std::size_t>(q[2]), x3);
        for (int c = 0; c < 3; ++c) {
          h[c] = (x1[c] - x0[c]) + (x3[c] - x2[c]);
          l[c] = (x2[c] - x0[c]) + (x3[c] - x1[c]);
        }
        break;
      }
      default:
        return 0;
    }
    crossProduct(h, l, n);
    // Tetrahedral faces are triangles, so half the cross-product norm is their area.
    size = vectorNorm(n, 3) * (tetraFace ? 0.5 : 1.0);
  }
  if (normalizeVector(n, 3) == 0) return 0;
  if (normal != nullptr) std::copy(n, n + 3, normal);
  if (measure != nullptr) *measure = size;
  if (mode == 0) return 1;
  // Restores the 4-value record type when the normal-sum database was not set up by clearNormals.
  if (mdbDatabaseType(kDbNodeNormalSum) != 4) {
    mdbSetDatabaseType(kDbNodeNormalSum, 4);
    mdbResetDatabase(kDbNodeNormalSum, 4);
  }
  for (const int32_t k : local) {
    const int32_t node = nodes[k];
    const std::span<double> sum = mdbRealView(kDbNodeNormalSum, node, 0);
    double record[4] = {n[0], n[1], n[2], 1.0};
    // A node's record becomes (sum, count + 1). It starts again at (n, 1) when none exists or the
    // new sum's squared length is at most 1e-8. Example: stored (0,0,1,1) plus n=(0,0,-1) becomes
    // (0,0,-1,1).
    if (sum.size() >= 4) {
      const double s[3] = {sum[0] + n[0], sum[1] + n[1], sum[2] + n[2]};
      if (s[0] * s[0] + s[1] * s[1] + s[2] * s[2] > 1e-8) {
        std::copy(s, s + 3, record);
        record[3] = sum[3] + 1.0;
      }
    }
    mdbWriteRealRecord(kDbNodeNormalSum, node, record, 4);
    // Adds the node to the item node list unless it is already there.
    if (mode == 2) {
      std::vector<int32_t>& list = itemNodeList();
      if (std::find(list.begin(), list.end(), node) == list.end()) list.push_back(node);
    }
  }
  return 1;
}

// Local to global (R^T) over the regular groups.
void groupsFromNodeFrame(const double* R, double* values) {
  turnGroups(R, values, 0, frameGroupTable().count, true, false);
}
// The same over the doubled entries only.
void doubledGroupsFromNodeFrame(const double* R, double* values) {
  turnGroups(R, values, frameGroupTable().count, frameGroupTable().doubledCount, true, false);
}
// Global to local (R) over the regular groups.
void groupsToNodeFrame(const double* R, double* values) {
  turnGroups(R, values, 0, frameGroupTable().count, false, false);
}

const double* nodeFrameMatrix(int32_t node, bool requireMatrixFlag) {
  const std::span<int32_t> header = mdbIntView(kDbNodeFrame, node, 0);
  // A header of fewer than 2 values counts as no frame. With requireMatrixFlag, a flag of 0 also
  // does.
  if (header.size() < 2 || (requireMatrixFlag && header[1] <= 0)) return nullptr;
  // Version 1, the moving frame, is tried before version 0.
  for (int32_t version : {1, 0}) {
    int32_t length = 0;
    const double* R = mdbRealRecordWithLength(kDbNodeFrameMatrix, node, &length, version);
    if (R != nullptr && length >= 9) return R;
  }
  return nullptr;
}

void storedValuesFromNodeFrames(int32_t database, int32_t version, int32_t paged) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t last = mdbLastIndex(kDbNodeFrame, nullptr, 0);
  const int32_t d = dimension();
  for (int32_t node = 0; node <= last; ++node) {
    const double* R = nodeFrameMatrix(node, true);
    if (R == nullptr) continue;
    const std::span<double> loads = mdbRealView(kDbNodeResidual, node, 0);
    if (!loads.empty()) {
      const int32_t u = a.groupStart[kStartDisplacement];
      const int32_t v = a.groupStart[kStartVelocity];
      // The d velocity residuals replace the displacement ones only when both groups fit in the
      // record.
      if (a.fieldActive[kFieldContinuum] != 0 && u >= 0 && v >= 0 &&
          static_cast<std::size_t>(std::max(u, v) + d) <= loads.size()) {
        std::copy(loads.begin() + v, loads.begin() + v + d, loads.begin() + u);
      }
      groupsFromNodeFrame(R, loads.data());
    }
    if (paged != 0) {
      // Paged records are skipped while the paged store is not initialised. Otherwise each is read
      // into a copy, turned and written back.
      if (!fdbInitialised()) continue;
      int32_t length = 0;
      const double* record = fdbReadRecordWithLength(database, node, &length, version);
      if (record == nullptr || length <= 0) continue;
      std::vector<double> copy(record, record + length);
      groupsFromNodeFrame(R, copy.data());
      fdbAccessRecord(database, node, nullptr, copy.data(), &length, version, kAccessWrite);
    } else {
      const std::span<double> record = mdbRealView(database, node, version);
      if (!record.empty()) groupsFromNodeFrame(R, record.data());
    }
  }
}

void storedValuesToNodeFrames() {
  const int32_t last = mdbLastIndex(kDbNodeFrame, nullptr, 0);
  for (int32_t node = 0; node <= last; ++node) {
    const double* R = nodeFrameMatrix(node, true);
    if (R == nullptr) continue;
    const std::span<double> loads = mdbRealView(kDbNodeResidual, node, 0);
    if (!loads.empty()) groupsToNodeFrame(R, loads.data());
    const std::span<double> values = mdbRealView(kDbNodeValues, node, 1);
    if (!values.empty()) groupsToNodeFrame(R, values.data());
  }
}

// The matrices are square of order nodeCount × variablesPerNode, stored row by row. A group's
// value start is divided by valuesPerVariable to give its variable position; for example start 6
// with 2 values per variable on node 1 with 8 variables gives row 11. Each block is replaced by R
// times its rows and then by its columns times R^T.
void rotateElementMatrixLocal(int32_t secondMatrix, int32_t nodeCount, const int32_t* nodes, double* K, double* M) {
  const AnalysisLayout& a = analysisLayout();
  const FrameGroupTable& t = frameGroupTable();
  const int32_t d = dimension();
  const int32_t U = a.variablesPerNode;
  const int32_t tv = std::max(a.valuesPerVariable, 1);
  const int64_t order = static_cast<int64_t>(nodeCount) * U;
  struct Block {
    int64_t first;
    const double* R;
  };
  std::vector<Block> blocks;
  for (int32_t k = 0; k < nodeCount; ++k) {
    const double* R = nodeFrameMatrix(nodes[k], true);
    if (R == nullptr) continue;
    for (int32_t g = 0; g < t.count; ++g) {
      if (t.entries[g].start < 0) continue;
      blocks.push_back({static_cast<int64_t>(k) * U + t.entries[g].start / tv, R});
    }
  }
  if (blocks.empty()) return;
  // The second matrix is used only when secondMatrix is non-zero.
  for (double* A : {K, secondMatrix != 0 ? M : nullptr}) {
    if (A == nullptr) continue;
    double work[3];
    for (const Block& b : blocks) {
      // Rows: R times the block's rows.
      for (int64_t col = 0; col < order; ++col) {
        for (int32_t i = 0; i < d; ++i) {
          work[i] = 0.0;
          for (int32_t k = 0; k < d; ++k) work[i] += b.R[3 * i + k] * A[(b.first + k) * order + col];
        }
        for (int32_t i = 0; i < d; ++i) A[(b.first + i) * order + col] = work[i];
      }
    }
    for (const Block& b : blocks) {
      // Columns: the block's columns times R^T.
      for (int64_t row = 0; row < order; ++row) {
        for (int32_t j = 0; j < d; ++j) {
          work[j] = 0.0;
          for (int32_t k = 0; k < d; ++k) work[j] += A[row * order + b.first + k] * b.R[3 * j + k];
        }
        for (int32_t j = 0; j < d; ++j) A[row * order + b.first + j] = work[j];
      }
    }
  }
}

void rotateElementVectorLocal(int32_t secondVector, int32_t nodeCount, const int32_t* nodes, double* f, double* g) {
  const FrameGroupTable& t = frameGroupTable();
  // Vectors are laid out by equations per node, so a group's equation index gives its place;
  // entries with a negative index are skipped.
  const int32_t q = equationDofMap().equationsPerNode;
  for (int32_t k = 0; k < nodeCount; ++k) {
    const double* R = nodeFrameMatrix(nodes[k], true);
    if (R == nullptr) continue;
    for (int32_t e = 0; e < t.count; ++e) {
      if (t.entries[e].equationIndex < 0) continue;
      const int64_t at = static_cast<int64_t>(k) * q + t.entries[e].equationIndex;
      if (f != nullptr) turn(R, f + at, false);
      if (secondVector != 0 && g != nullptr) turn(R, g + at, false);
    }
  }
}

void rotateEquationMatrixLocal(double* K, int32_t order, const int32_t* nodes, int32_t nodeCount,
                               int32_t equationsPerNode) {
  const FrameGroupTable& t = frameGroupTable();
  const int32_t d = dimension();
  const int32_t q = equationsPerNode;
  // Leaves K unchanged when it or nodes is null, when q is not positive, or when the nodes'
  // equations would exceed the order.
  if (K == nullptr || nodes == nullptr || q <= 0 || static_cast<int64_t>(nodeCount) * q > order) return;
  double work[3];
  for (int32_t k = 0; k < nodeCount; ++k) {
    const double* R = nodeFrameMatrix(nodes[k], true);
    if (R == nullptr) continue;
    for (int32_t g = 0; g < t.count; ++g) {
      const int32_t index = t.entries[g].equationIndex;
      // Blocks whose d equations would run past the node's q equations are skipped.
      if (index < 0 || index + d > q) continue;
      const int64_t first = static_cast<int64_t>(k) * q + index;
      // Rows: R times the block's rows; then columns: the block's columns times R^T.
      for (int64_t col = 0; col < order; ++col) {
        for (int32_t i = 0; i < d; ++i) {
          work[i] = 0.0;
          for (int32_t m = 0; m < d; ++m) work[i] += R[3 * i + m] * K[(first + m) * order + col];
        }
        for (int32_t i = 0; i < d; ++i) K[(first + i) * order + col] = work[i];
      }
      for (int64_t row = 0; row < order; ++row) {
        for (int32_t j = 0; j < d; ++j) {
          work[j] = 0.0;
          for (int32_t m = 0; m < d; ++m) work[j] += K[row * order + first + m] * R[3 * j + m];
        }
        for (int32_t j = 0; j < d; ++j) K[row * order + first + j] = work[j];
      }
    }
  }
}

// Both apply R^T, the first to the regular groups and the second to the doubled entries.
void rotateToLocalFrames(const double* frame, double* values) { groupsFromNodeFrame(frame, values); }
void rotateFromLocalFrames(const double* frame, double* values) { doubledGroupsFromNodeFrame(frame, values); }

void rotateStressToLocal(int32_t kind, const double* frame, double* values) {
  const AnalysisLayout& a = analysisLayout();
  // Kind 2 turns only the vorticity group, and only in 3-D; any other kind turns the velocity and
  // displacement groups. Each uses R^T.
  if (kind == 2) {
    if (a.groupStart[kStartVorticity] >= 0 && dimension() == 3) turn(frame, values + a.groupStart[kStartVorticity], true);
    return;
  }
  if (a.groupStart[kStartVelocity] >= 0) turn(frame, values + a.groupStart[kStartVelocity], true);
  if (a.groupStart[kStartDisplacement] >= 0) turn(frame, values + a.groupStart[kStartDisplacement], true);
}

// out = R^T v over d components. out must be a separate array from v, since it is written while v
// is still being read.
void vectorFromFrame(const double* R, const double* v, double* out) {
  const int32_t d = dimension();
  for (int32_t i = 0; i < d; ++i) {
    out[i] = 0.0;
    for (int32_t k = 0; k < d; ++k) out[i] += R[3 * k + i] * v[k];
  }
}

}  // namespace vorbix
