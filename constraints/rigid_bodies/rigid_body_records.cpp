// The rigid-body records: the body vector, mass properties, node and element lists of a body,
// and the look-ups from elements and nodes to bodies.

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/rigid_body_lookup.h"
#include "constraints/rigid_bodies/rigid_body.h"
#include "constraints/rigid_bodies/rigid_body_records.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// Geometry item kinds of material and condition geometry lists.
constexpr int32_t kKindElement = 0;
constexpr int32_t kKindBodyElements = 4;
constexpr int32_t kKindFaceElements = 5;
constexpr int32_t kKindLineElements = 11;
constexpr int32_t kKindRigidBody = 17;

// Returns a copy of the record, so it can be extended and then written back with writeList.
std::vector<int32_t> intList(int32_t database, int32_t index) {
  const std::span<int32_t> r = mdbIntView(database, index, 0);
  return {r.begin(), r.end()};
}

void writeList(int32_t database, int32_t index, const std::vector<int32_t>& list) {
  // An empty list deletes the record instead of writing zero entries.
  if (list.empty()) {
    mdbDeleteRecord(database, index, 0);
    return;
  }
  mdbWriteIntRecord(database, index, list.data(), static_cast<int32_t>(list.size()));
}

bool nodeInBody(int32_t node) {
  const int32_t p = rigidBodyFlagPosition();
  if (p < 0) return false;
  const std::span<int32_t> flags = mdbIntView(kDbNodeFixedFlags, node, 0);
  // A flag of at least 1 (body number + 1, as tieNodeToRigidBody writes) marks membership in some
  // body; a negative position or a short record means the node is not in one.
  return static_cast<int32_t>(flags.size()) > p && flags[static_cast<std::size_t>(p)] >= 1;
}

}  // namespace

std::vector<RigidBody>& rigidBodies() {
  // A single shared body vector; rigidBody treats each index as the body number.
  static std::vector<RigidBody> bodies;
  return bodies;
}

RigidBody* rigidBody(int32_t number) {
  std::vector<RigidBody>& bodies = rigidBodies();
  // Numbers outside the vector give null.
  if (number < 0 || number >= static_cast<int32_t>(bodies.size())) return nullptr;
  return &bodies[static_cast<std::size_t>(number)];
}

const double* rigidBodyCentre(int32_t body) {
  const RigidBody* b = rigidBody(body);
  // The pointer refers into the shared vector and stops being valid once freeRigidBodies clears
  // it.
  return b ? b->centre.data() : nullptr;
}

RigidBodyIntegration& rigidBodyIntegration() {
  static RigidBodyIntegration factors;
  return factors;
}

int32_t collectRigidBodyNodes(int32_t body, int32_t database, int32_t id, int32_t version, int32_t* added) {
  std::vector<int32_t> nodes = intList(kDbRigidBodyNodes, body);
  std::vector<int32_t> elements = intList(kDbRigidBodyElements, body);
  const std::size_t before = nodes.size();
  const auto addNode = [&nodes](int32_t node) {
    if (std::find(nodes.begin(), nodes.end(), node) != nodes.end()) return;
    // Nodes already listed, or already flagged as in some body, are skipped.
    if (nodeInBody(node)) return;
    nodes.push_back(node);
  };
  if (database == kDbLinenode || database == kDbFacenode || database == kDbEdgenode) {
    for (const int32_t node : mdbIntView(database, id, version)) addNode(node);
    // For node selections the element list becomes the single entry of the body number.
    elements.assign(1, body);
  } else {
    std::vector<int32_t> list;
    if (database == kDbElement) {
      list.push_back(id);
    } else {
      const std::span<int32_t> r = mdbIntView(database, id, version);
      list.assign(r.begin(), r.end());
    }
    for (const int32_t e : list) {
      int32_t type = 0;
      const int32_t* record = nullptr;
      const int32_t n = getElementRecord(e, &type, &record);
      // Elements without a node record are neither listed nor contribute nodes.
      if (n <= 0) continue;
      elements.push_back(e);
      for (int32_t k = 0; k < n; ++k) addNode(record[k]);
    }
  }
  // An empty node list writes nothing and leaves *added unset.
  if (nodes.empty()) return 0;
  // Example: 4 listed nodes including 3 and 4, plus an element with nodes 3, 4, 5, 6, give *added
  // = 2 and a return of 6.
  if (added != nullptr) *added = static_cast<int32_t>(nodes.size() - before);
  writeList(kDbRigidBodyNodes, body, nodes);
  writeList(kDbRigidBodyElements, body, elements);
  return static_cast<int32_t>(nodes.size());
}

}  // namespace vorbix
