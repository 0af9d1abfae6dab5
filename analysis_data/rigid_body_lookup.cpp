// The record-only look-ups of the rigid bodies that the analysis set-up and the conditions
// need: the rigid-body entry of a node's flags, the body of an element or a node, and the node
// lists of body and surface sets. The bodies themselves are set up by the constraints
// (constraints/rigid_bodies/).

#include "analysis_data/rigid_body_lookup.h"

#include <algorithm>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/constraint_hooks.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// Rejects the kUnsetInt marker first, then requires a value above zero.
bool positive(int32_t value) { return value != kUnsetInt && value > 0; }

// Copies the version-0 integer record at (database, index) into a vector; an empty view gives an
// empty list.
std::vector<int32_t> intList(int32_t database, int32_t index) {
  const std::span<int32_t> r = mdbIntView(database, index, 0);
  return {r.begin(), r.end()};
}

}  // namespace

// The layout holds the rigid-body group's start as a value offset, and dividing by the values per
// variable turns it into a per-unknown position: start 12 with 3 values per variable gives
// position 4. The max keeps a zero or negative count from dividing by zero. A negative start means
// the group is absent and gives -1.
int32_t rigidBodyFlagPosition() {
  const AnalysisLayout& a = analysisLayout();
  const int32_t start = a.groupStart[kStartRigidBodyExtra];
  if (start < 0) return -1;
  return start / std::max(a.valuesPerVariable, 1);
}

// The first entry of the element's material-type record is the material. A material outside [0,
// materialCount) logs and exits with 99. Without a rigid-body property, the element counts as
// rigid only when nodeFallback is nonzero and its first node carries a body. With the property,
// the result is always true, whatever the node flags hold.
bool elementRigidBody(int32_t element, int32_t* body, int32_t materialCount, int32_t keep, int32_t nodeFallback) {
  if (analysisLayout().rigidBodyCount <= 0) return false;
  const std::span<int32_t> record = mdbIntView(kDbElementMaterialtype, element, 0);
  if (record.empty()) return false;
  const int32_t material = record[0];
  if (material < 0 || material >= materialCount) {
    logIntValue("Error ! element has no or invalid material assignment, element = ", element);
    fatalExit(99);
  }
  const cmaterial* m = modelMaterial(material);
  // Converts the first node's stored body + 1 to a 0-based number. It gives -1 when the element
  // has no nodes or the node belongs to no body (0 - 1).
  const auto firstNodeBody = [element]() {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    if (getElementRecord(element, &type, &nodes) <= 0) return -1;
    return nodeRigidBody(nodes[0]) - 1;
  };
  if (m == nullptr || m->prop_rigidbody.get() == nullptr) {
    if (nodeFallback == 0) return false;
    const int32_t b = firstNodeBody();
    if (b < 0) return false;
    if (body != nullptr) *body = b;
    return true;
  }
  // Writes only when keep is 0. A grouped property supplies nRB; otherwise the first node's body
  // is used, and that may be -1.
  if (keep == 0 && body != nullptr) {
    *body = positive(m->prop_rigidbody->grouped) ? m->prop_rigidbody->nRB : firstNodeBody();
  }
  return true;
}

// Reads the node's fixed-flags record at the rigid-body position. A record too short to reach it,
// or a value of zero or below, gives 0.
int32_t nodeRigidBody(int32_t node) {
  if (analysisLayout().rigidBodyCount <= 0) return 0;
  const int32_t p = rigidBodyFlagPosition();
  if (p < 0) return 0;
  const std::span<int32_t> flags = mdbIntView(kDbNodeFixedFlags, node, 0);
  if (static_cast<int32_t>(flags.size()) <= p) return 0;
  const int32_t v = flags[static_cast<std::size_t>(p)];
  return v > 0 ? v : 0;
}

// For the rigid-body element source, id is a body and only its master node is stored. For any
// other source, id names a set of elements whose nodes are gathered.
int32_t collectEntityNodes(int32_t id, int32_t source, int32_t target, int32_t version) {
  std::vector<int32_t> nodes;
  const AnalysisLayout& a = analysisLayout();
  if (source == kDbRigidBodyElements) {
    int32_t master = 0;
    if (!constraintHooks().rigidBodyMasterNode(id, &master)) return 0;
    nodes.push_back(master);
  } else {
    const std::vector<int32_t> elements = intList(source, id);
    int32_t body = -1;
    int32_t master = 0;
    // Only the first element decides: a set whose first element is rigid with a master node
    // becomes that master alone, even when later elements are not rigid.
    if (!elements.empty() && a.rigidBodyCount > 0 &&
        elementRigidBody(elements[0], &body, modelMaterialCount(), 0, 0) &&
        constraintHooks().rigidBodyMasterNode(body, &master)) {
      nodes.push_back(master);
    } else {
      for (const int32_t e : elements) {
        int32_t type = 0;
        const int32_t* record = nullptr;
        const int32_t n = getElementRecord(e, &type, &record);
        for (int32_t k = 0; k < n; ++k) {
          // The linear search keeps each node once, in first-seen order, so the cost grows with
          // the square of the node count.
          if (std::find(nodes.begin(), nodes.end(), record[k]) == nodes.end()) nodes.push_back(record[k]);
        }
      }
    }
  }
  // An empty list writes nothing and returns 0, so the target record keeps what it held.
  if (nodes.empty()) return 0;
  int32_t count = static_cast<int32_t>(nodes.size());
  mdbAccessRecord(target, id, nodes.data(), nullptr, &count, version, kAccessWrite);
  // The same list also goes into version 1 when the target has it, so both versions agree. The
  // count is reset because the access takes it by pointer.
  if (version != 1 && mdbHasVersions(target, 1)) {
    count = static_cast<int32_t>(nodes.size());
    mdbAccessRecord(target, id, nodes.data(), nullptr, &count, 1, kAccessWrite);
  }
  return 1;
}

}  // namespace vorbix
