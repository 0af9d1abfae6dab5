// Stand-ins for routines that other parts of the analysis define. Each is a weak definition
// (tests replace them to record the order of the set-up). Delete each one here when its
// owner's definition lands: inside a static library a weak stand-in can keep the real
// definition from being linked at all.
//
// A set-up stand-in that meets a model using its part (rigid bodies, ties, contact, view
// radiation, bolt connections, rigid-body joints and the least-squares face conditions) stops
// the run: that part is not available in this build. The others answer what is true without
// that part (no rigid body, no tied node).

#include "analysis_data/pending_services.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/material_access.h"
#include "core/fatal.h"
#include "core/job_path.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

namespace {

// The first condition set of the type that its set-up would use: not disabled and, when it has
// a time function, one whose type is not 0 (with timeRequired, it must have one).
const cboundary_condition* firstUsedSet(KeywordCode type, bool timeRequired) {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return nullptr;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0 || set->resolvedType != type) continue;
    if (set->time ? set->time->type == 0 : timeRequired) continue;
    return set;
  }
  return nullptr;
}

// Stops the run when the model has a used set of the type: "The <what> (<type>) is not
// available in this build."
void refuseConditionType(KeywordCode type, const char* what, bool timeRequired) {
  if (firstUsedSet(type, timeRequired) == nullptr) return;
  refuseCapability(std::string(what) + " (" + nameOfCode(type) + ")");
}

}  // namespace

// The field set-up counted the rigid-body materials and conditions.
VORBIX_STAND_IN void setupRigidBodies() {
  const AnalysisLayout& a = analysisLayout();
  if (a.rigidBodyCount <= 0) return;
  if (a.rigidBodyCount > a.rigidBodyConditionCount) refuseCapability("rigid-body material (prop_rigidbody)");
  for (const KeywordCode type : {kKwBcRigidbodyFixed, kKwBcRigidbodyApplied, kKwBcRigidbodyJoint}) {
    refuseConditionType(type, "rigid-body condition", false);
  }
  refuseCapability("rigid-body condition");
}
// The tie set-up builds the local nodal frames as its first step.
VORBIX_STAND_IN void setupTieConstraints() {
  setupLocalNodalFrames(0);
  refuseConditionType(kKwBcTie, "tie condition", true);
  refuseConditionType(kKwBcConstraint, "constraint condition", true);
  refuseConditionType(kKwBcOverset, "overset condition", true);
}
VORBIX_STAND_IN void collectRadiationFacets() {
  const cboundary_condition* set = firstUsedSet(kKwBcViewRadiation, false);
  // A set whose option bits give no side mode is passed over.
  if (set == nullptr || set->type_values.empty() || (static_cast<int32_t>(set->type_values[0]) & 3) == 0) return;
  refuseCapability("view radiation (bc_view_radiation)");
}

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

// Bolts are made only with KIVO_SW above 0 and both side files of the job present.
VORBIX_STAND_IN void generateBoltConnections() {
  if (getEnvInt("KIVO_SW") <= 0) return;
  if (!std::ifstream(makeJobPathNarrow(".SL1")) || !std::ifstream(makeJobPathNarrow(".SL2"))) return;
  refuseCapability("bolt connection (.SL1 and .SL2 files with KIVO_SW)");
}

VORBIX_STAND_IN void createRigidJoint(cboundary_condition*, int32_t, int32_t) {
  refuseCapability("rigid-body joint (bc_rigidbody_joint)");
}

VORBIX_STAND_IN void integrateFaceLoad(int32_t, int32_t, int32_t, int32_t, int32_t, const int32_t*, const double*,
                                       const double*, double*, double*, double*, KeywordCode conditionType,
                                       KeywordCode, int32_t, int32_t, const int32_t*, const double*, const double*,
                                       double, double, const double*, double, double) {
  refuseCapability(std::string("face condition ") + nameOfCode(conditionType));
}

}  // namespace vorbix
