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
#include "analysis_data/pending_services.h"
#include "constraints/rigid_bodies/rigid_body.h"
#include "core/fatal.h"
#include "core/message_sink.h"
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

bool positive(int32_t value) { return value != kUnsetInt && value > 0; }

std::vector<int32_t> intList(int32_t database, int32_t index) {
  const std::span<int32_t> r = mdbIntView(database, index, 0);
  return {r.begin(), r.end()};
}

void writeList(int32_t database, int32_t index, const std::vector<int32_t>& list) {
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
  return static_cast<int32_t>(flags.size()) > p && flags[static_cast<std::size_t>(p)] >= 1;
}

}  // namespace

std::vector<RigidBody>& rigidBodies() {
  static std::vector<RigidBody> bodies;
  return bodies;
}

RigidBody* rigidBody(int32_t number) {
  std::vector<RigidBody>& bodies = rigidBodies();
  if (number < 0 || number >= static_cast<int32_t>(bodies.size())) return nullptr;
  return &bodies[static_cast<std::size_t>(number)];
}

const double* rigidBodyCentre(int32_t body) {
  const RigidBody* b = rigidBody(body);
  return b ? b->centre.data() : nullptr;
}

RigidBodyIntegration& rigidBodyIntegration() {
  static RigidBodyIntegration factors;
  return factors;
}

int32_t rigidBodyFlagPosition() {
  const AnalysisLayout& a = analysisLayout();
  const int32_t start = a.groupStart[kStartRigidBodyExtra];
  if (start < 0) return -1;
  return start / std::max(a.valuesPerVariable, 1);
}

int32_t collectRigidBodyNodes(int32_t body, int32_t database, int32_t id, int32_t version, int32_t* added) {
  std::vector<int32_t> nodes = intList(kDbRigidBodyNodes, body);
  std::vector<int32_t> elements = intList(kDbRigidBodyElements, body);
  const std::size_t before = nodes.size();
  const auto addNode = [&nodes](int32_t node) {
    if (std::find(nodes.begin(), nodes.end(), node) != nodes.end()) return;
    if (nodeInBody(node)) return;
    nodes.push_back(node);
  };
  if (database == kDbLinenode || database == kDbFacenode || database == kDbEdgenode) {
    for (const int32_t node : mdbIntView(database, id, version)) addNode(node);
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
      if (n <= 0) continue;
      elements.push_back(e);
      for (int32_t k = 0; k < n; ++k) addNode(record[k]);
    }
  }
  if (nodes.empty()) return 0;
  if (added != nullptr) *added = static_cast<int32_t>(nodes.size() - before);
  writeList(kDbRigidBodyNodes, body, nodes);
  writeList(kDbRigidBodyElements, body, elements);
  return static_cast<int32_t>(nodes.size());
}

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
  if (keep == 0 && body != nullptr) {
    *body = positive(m->prop_rigidbody->grouped) ? m->prop_rigidbody->nRB : firstNodeBody();
  }
  return true;
}

int32_t nodeRigidBody(int32_t node) {
  if (analysisLayout().rigidBodyCount <= 0) return 0;
  const int32_t p = rigidBodyFlagPosition();
  if (p < 0) return 0;
  const std::span<int32_t> flags = mdbIntView(kDbNodeFixedFlags, node, 0);
  if (static_cast<int32_t>(flags.size()) <= p) return 0;
  const int32_t v = flags[static_cast<std::size_t>(p)];
  return v > 0 ? v : 0;
}

int32_t collectEntityNodes(int32_t id, int32_t source, int32_t target, int32_t version) {
  std::vector<int32_t> nodes;
  const AnalysisLayout& a = analysisLayout();
  if (source == kDbRigidBodyElements) {
    const RigidBody* b = rigidBody(id);
    if (b == nullptr) return 0;
    nodes.push_back(b->masterNode);
  } else {
    const std::vector<int32_t> elements = intList(source, id);
    int32_t body = -1;
    if (!elements.empty() && a.rigidBodyCount > 0 &&
        elementRigidBody(elements[0], &body, modelMaterialCount(), 0, 0) && rigidBody(body) != nullptr) {
      nodes.push_back(rigidBody(body)->masterNode);
    } else {
      for (const int32_t e : elements) {
        int32_t type = 0;
        const int32_t* record = nullptr;
        const int32_t n = getElementRecord(e, &type, &record);
        for (int32_t k = 0; k < n; ++k) {
          if (std::find(nodes.begin(), nodes.end(), record[k]) == nodes.end()) nodes.push_back(record[k]);
        }
      }
    }
  }
  if (nodes.empty()) return 0;
  int32_t count = static_cast<int32_t>(nodes.size());
  mdbAccessRecord(target, id, nodes.data(), nullptr, &count, version, kAccessWrite);
  if (version != 1 && mdbHasVersions(target, 1)) {
    count = static_cast<int32_t>(nodes.size());
    mdbAccessRecord(target, id, nodes.data(), nullptr, &count, 1, kAccessWrite);
  }
  return 1;
}

}  // namespace vorbix