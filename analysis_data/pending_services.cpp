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
// The tie set-up builds the local nodal frames as its first step.
VORBIX_STAND_IN void setupTieConstraints() { setupLocalNodalFrames(0); }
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

VORBIX_STAND_IN void deleteNodeRecords(int32_t node, int32_t version) {
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    if (mdbDatabaseGroup(d) == kDbNode && mdbHasVersions(d, version)) mdbDeleteRecord(d, node, version);
  }
  if (!fdbInitialised()) return;
  for (int32_t f = 0; f < kFdbCount; ++f) {
    if (fdbParentDatabase(f) == kDbNode && fdbUsesVersion(f, version)) fdbDeleteRecord(f, node, version);
  }
}

VORBIX_STAND_IN void generateBoltConnections() {}

VORBIX_STAND_IN void createRigidJoint(cboundary_condition*, int32_t, int32_t) {}

VORBIX_STAND_IN const std::vector<std::string>& importedNodalColumns() {
  static const std::vector<std::string> none;
  return none;
}

VORBIX_STAND_IN void integrateFaceLoad(int32_t, int32_t, int32_t, int32_t, int32_t, const int32_t*, const double*,
                                       const double*, double*, double*, double*, KeywordCode, KeywordCode, int32_t,
                                       int32_t, const int32_t*, const double*, const double*, double, double,
                                       const double*, double, double) {}

VORBIX_STAND_IN void elementFaceLoads(int32_t, int32_t, int32_t, int32_t, const int32_t*, int32_t, const double*,
                                      const double*, double*, double*, double*, KeywordCode, double, const double*,
                                      int32_t, const int32_t*, int32_t, const int32_t*, const int32_t*, int32_t,
                                      int32_t) {}

}  // namespace vorbix
