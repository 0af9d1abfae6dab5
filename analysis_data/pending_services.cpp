// Stand-ins for routines that other parts of the analysis define. Each is a weak definition
// (tests replace them to record the order of the set-up). Delete each one here when its
// owner's definition lands: inside a static library a weak stand-in can keep the real
// definition from being linked at all.

#include "analysis_data/pending_services.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/material_access.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

VORBIX_STAND_IN void setupRigidBodies() {}
VORBIX_STAND_IN void setupTieConstraints() {}
VORBIX_STAND_IN void buildContactSurfaces() {}
VORBIX_STAND_IN void collectRadiationFacets() {}

VORBIX_STAND_IN int32_t activateUserApplication() { return analysisLayout().userVariableCount; }

VORBIX_STAND_IN int32_t collectEntityNodes(int32_t set, int32_t elementDatabase, int32_t nodeDatabase,
                                           int32_t /*flags*/) {
  const std::span<int32_t> elements = mdbIntView(elementDatabase, set, 0);
  std::vector<int32_t> nodes;
  const std::vector<int32_t> copy(elements.begin(), elements.end());
  for (int32_t e : copy) {
    int32_t type = 0;
    const int32_t* record = nullptr;
    const int32_t count = getElementRecord(e, &type, &record);
    for (int32_t k = 0; k < count; ++k) {
      if (std::find(nodes.begin(), nodes.end(), record[k]) == nodes.end()) nodes.push_back(record[k]);
    }
  }
  if (nodes.empty()) return 0;
  mdbWriteIntRecord(nodeDatabase, set, nodes.data(), static_cast<int32_t>(nodes.size()));
  return 1;
}

VORBIX_STAND_IN bool elementRigidBody(int32_t element, int32_t* body, int32_t /*materialCount*/, int32_t noWrite,
                                      int32_t /*nodeFallback*/) {
  if (analysisLayout().rigidBodyCount == 0) return false;
  const std::span<int32_t> material = mdbIntView(kDbElementMaterialtype, element, 0);
  if (material.empty()) return false;
  const cmaterial* m = modelMaterial(material[0]);
  if (m == nullptr || !materialHas(*m, L"prop_rigidbody")) return false;
  if (noWrite == 0 && body != nullptr) *body = 0;
  return true;
}

VORBIX_STAND_IN int32_t nodeRigidBody(int32_t /*node*/) { return 0; }
VORBIX_STAND_IN int32_t constrainedNodeCount() { return 0; }
VORBIX_STAND_IN int32_t mlsTyingNodeCount() { return 0; }

VORBIX_STAND_IN int32_t elementFaceNormals(int32_t /*element*/, int32_t side, int32_t type, int32_t nodeCount,
                                           const int32_t* nodes, int32_t* entry, double* normal, int32_t mode) {
  const ElementSideTable sides = getElementSides(type, kShellFaceView);
  if (side < 0) {
    if (entry == nullptr) return 0;
    for (int32_t j = 0; j < sides.sideCount && side < 0; ++j) {
      const std::span<const int32_t> s = sides.side(j);
      if (s.back() >= nodeCount || s.front() >= nodeCount) continue;
      if (nodes[s.front()] == entry[1] && nodes[s.back()] == entry[2]) side = j;
    }
    if (side < 0) return 0;
    entry[3] = side;
  }
  if (side >= sides.sideCount) return 0;
  const std::span<const int32_t> corners = sides.sideCorners(side);
  double x[4][3] = {};
  for (std::size_t c = 0; c < corners.size(); ++c) {
    if (corners[c] >= nodeCount) return 0;
    const std::span<double> xyz = mdbRealView(kDbNode, nodes[corners[c]], 0);
    for (std::size_t k = 0; k < 3 && k < xyz.size(); ++k) x[c][k] = xyz[k];
  }
  double n[3] = {0.0, 0.0, 0.0};
  if (corners.size() == 2) {
    if (runState().dimension == 3) return 0;
    n[0] = x[1][1] - x[0][1];
    n[1] = -(x[1][0] - x[0][0]);
  } else {
    double a[3];
    double b[3];
    for (int k = 0; k < 3; ++k) {
      if (corners.size() == 3) {
        a[k] = x[1][k] - x[0][k];
        b[k] = x[2][k] - x[0][k];
      } else {
        a[k] = (x[1][k] + x[3][k]) - (x[0][k] + x[2][k]);
        b[k] = (x[2][k] + x[3][k]) - (x[0][k] + x[1][k]);
      }
    }
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
  }
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(length > 0.0)) return 0;
  for (double& v : n) v /= length;
  if (normal != nullptr) std::copy(n, n + 3, normal);
  if (mode == 0) return 1;
  if (mdbDatabaseType(kDb304) != 4) mdbSetDatabaseType(kDb304, 4);
  for (const int32_t local : sides.side(side)) {
    if (local >= nodeCount) continue;
    const int32_t node = nodes[local];
    const std::span<double> sum = mdbRealView(kDb304, node, 0);
    double record[4] = {n[0], n[1], n[2], 1.0};
    if (sum.size() >= 4) {
      const double s[3] = {sum[0] + n[0], sum[1] + n[1], sum[2] + n[2]};
      if (s[0] * s[0] + s[1] * s[1] + s[2] * s[2] > 1e-8) std::copy(s, s + 3, record);
      record[3] = sum[3] + 1.0;
    }
    mdbWriteRealRecord(kDb304, node, record, 4);
    if (mode == 2) {
      std::vector<int32_t>& list = itemNodeList();
      if (std::find(list.begin(), list.end(), node) == list.end()) list.push_back(node);
    }
  }
  return 1;
}

VORBIX_STAND_IN void deleteNodeRecords(int32_t node, int32_t version) {
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    if (mdbDatabaseGroup(d) == kDbNode && mdbHasVersions(d, version)) mdbDeleteRecord(d, node, version);
  }
  if (!fdbInitialised()) return;
  for (int32_t f = 0; f < kFdbCount; ++f) {
    if (fdbParentDatabase(f) == kDbNode && fdbUsesVersion(f, version)) fdbDeleteRecord(f, node, version);
  }
}

}  // namespace vorbix
