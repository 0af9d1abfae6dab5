/*
 * Gathers the features that decide whether a step's Newton iterations end in one solution, then
 * combines them into that decision. currentStepFeatures reads the analysis layout, the run control
 * and the contact, tie and rigid-body counts into a LinearStepFeatures. It scans every element
 * record and every material only when those features already allow a linear step.
 * stepEndsInOneSolution then requires every enabling feature to be set and every disqualifying one
 * to be clear.
 */
#include "solver/linear_step.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_types.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/ties/overset.h"
#include "constraints/ties/tie_count.h"
#include "constraints/ties/tie_state.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"
#include "solver/arc_length.h"
#include "solver/carried_fields.h"
#include "solver/linear_terms.h"
#include "solver/run_control_state.h"

namespace vorbix {

namespace {

// The members of a material that linear elasticity may hold; any other present member (a yield
// surface, hardening, a hyperelastic, creep, damage or user law, a thermal or electric property)
// rules the material out.
constexpr std::wstring_view kLinearElasticMembers[] = {
    L"prop_young_modulus", L"prop_poisson_ratio",    L"mat_aniso_stress",        L"prop_mass_density",
    L"prop_mass_damping",  L"prop_stiffness_damping", L"prop_thickness",         L"RGBcolor",
};
// What a material may hold beside them while its temperatures are held.
constexpr std::wstring_view kHeldThermalMembers[] = {
    L"prop_thermal_conductivity", L"prop_thermal_capacity", L"prop_thermal_expansion",
    L"prop_thermal_expansion_ref", L"mat_aniso_thermal",
};

// Only the listed quad, tri, tetra and hexa shapes count as solid; every other type code returns
// false.
bool solidElement(int32_t type) {
  switch (type) {
    case kElementQuad4: case kElementQuad9: case kElementQuad16:
    case kElementTri3: case kElementTri6: case kElementTri10:
    case kElementTetra4: case kElementTetra10: case kElementTetra20:
    case kElementHexa8: case kElementHexa27: case kElementHexa64:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Walks element indices from 0 through the last index and skips a missing or empty record. The
// first non-solid type code returns false, and a mesh without any usable record also gives false.
bool allElementsSolid() {
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  bool any = false;
  for (int32_t e = 0; e <= last; ++e) {
    int32_t length = 0;
    const int32_t* record = mdbIntRecordWithLength(kDbElement, e, &length, 0);
    if (record == nullptr || length < 1) continue;
    if (!solidElement(record[0])) return false;
    any = true;
  }
  return any;
}

// Null materials are skipped. The first non-linear material returns false, and a model with no
// materials also gives false.
bool allMaterialsLinearElastic(bool temperaturesHeld) {
  bool any = false;
  for (int32_t m = 0; m < modelMaterialCount(); ++m) {
    const cmaterial* material = modelMaterial(m);
    if (material == nullptr) continue;
    if (!materialIsLinearElastic(*material, temperaturesHeld)) return false;
    any = true;
  }
  return any;
}

// All six enabling flags must be true and all seven disqualifying flags false.
bool stepEndsInOneSolution(const LinearStepFeatures& f) {
  return f.staticStage && f.smallStrain && f.continuumOnly && f.solidElementsOnly && f.linearElasticMaterials &&
         f.directSolver && !f.contact && !f.ties && !f.rigidBodies && !f.arcLength && !f.tripledSolution &&
         !f.bucklingStiffened && !f.changingState;
}

// materialHoldsOnly rejects any present member outside the elastic list. With held temperatures,
// the thermal members are allowed as extras; otherwise the extra list is empty.
bool materialIsLinearElastic(const cmaterial& material, bool temperaturesHeld) {
  return materialHoldsOnly(material, kLinearElasticMembers,
                                 temperaturesHeld ? std::span<const std::wstring_view>(kHeldThermalMembers)
                                                  : std::span<const std::wstring_view>());
}

LinearStepFeatures currentStepFeatures(KeywordCode stageType, int32_t eigenMode, KeywordCode firstSolverWord,
                                       KeywordCode secondSolverWord, bool temperaturesHeld) {
  const AnalysisLayout& a = analysisLayout();
  const RunControl& rc = runControl();
  LinearStepFeatures f;
  // A static stage needs eigen mode 0 from both the caller and the run control, dynamics switched
  // off (the negated off code), and neither a geometric nor a mass matrix.
  f.staticStage = stageType == kKwStatic && eigenMode == 0 && rc.eigenMode == 0 &&
                  a.dynamicSwitch == -kKwOff && a.geometricMatrixMode == 0 && a.massMatrixFlag == 0;
  f.smallStrain = a.geometryFormulation == 0 || a.geometryFormulation == kKwLinear;
  // The continuum entry is nonzero and exactly one entry of the table is nonzero. For example,
  // with five fields, four zeros pass and three fail.
  f.continuumOnly = a.fieldActive[kFieldContinuum] != 0 &&
                    std::count(std::begin(a.fieldActive), std::end(a.fieldActive), 0) ==
                        static_cast<std::ptrdiff_t>(std::size(a.fieldActive)) - 1;
  // With held temperatures this check replaces the one above, so an active temperature field
  // beside the motion is accepted.
  if (temperaturesHeld) f.continuumOnly = motionAndTemperaturesOnly();
  // Both words must equal the negated direct code.
  f.directSolver = firstSolverWord == -kKwDirect && secondSolverWord == -kKwDirect;
  f.contact = contactNodeCount() > 0 || contactElementCount() > 0 || contactCouplingSwitch() != 0;
  f.ties = constrainedNodeCount() > 0 || mlsTyingNodeCount() > 0 || localNodalFrameCount() > 0 || oversetTiesExist();
  f.rigidBodies = a.rigidBodyCount > 0 || a.rigidBodyConditionCount > 0 || a.jointCount > 0;
  f.arcLength = arcLengthOn() != 0;
  f.tripledSolution = rc.afemIteration1 != 0 || rc.afemIteration2 != 0;
  f.bucklingStiffened = rc.bucklingStiffened != 0 || stageType == kKwBucklingStiffened;
  f.changingState = a.elementFailureActive != 0 || a.userSubroutinesActive != 0 || a.strainEnrichedFlag != 0 ||
                    a.leastSquaresFlag != 0;
  // The scans of the mesh and the materials only when nothing else has decided.
  LinearStepFeatures rest = f;
  // Assuming that both scans pass shows whether anything else already rules the step out. If so,
  // the scans are skipped, and both flags stay false, which keeps the result false.
  rest.solidElementsOnly = true;
  rest.linearElasticMaterials = true;
  if (stepEndsInOneSolution(rest)) {
    f.solidElementsOnly = allElementsSolid();
    f.linearElasticMaterials = allMaterialsLinearElastic(temperaturesHeld);
  }
  return f;
}

}  // namespace vorbix
