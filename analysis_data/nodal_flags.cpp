/*
 * Derives the fixed flags of every node from the materials of the elements around it, and records
 * which nodal positions carry equations. A template of flags is built once from the equation
 * layout: solved positions are fixed, displacement and rotation are held, and the residual is
 * fixed. Each run of elements with the same material, shell kind and beam kind copies the template
 * and frees the positions that its material's fields solve for. The first element at a node writes
 * its flags whole, and later elements can only free positions, so a position ends free wherever
 * any element at the node frees it. Velocities of solid elements inside a flow are then held,
 * nodes with no element are fixed at every position, and the mesh geometry is checked last.
 */
#include "analysis_data/nodal_flags.h"

#include <algorithm>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/constraint_hooks.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/material_access.h"
#include "analysis_data/mesh_geometry_check.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

// Set by validateElementMaterials when the flow field runs with another field and some element's
// material has no flow field. It is reset at the start of each call and read through
// solidInFlowMark.
int32_t solidInFlow = 0;

// Values of a fixed flag in database 253. Held (2) marks a position that is neither solved nor
// free; the per-node merge below can only turn it into free.
constexpr int32_t kFree = 0;
constexpr int32_t kFixed = 1;
constexpr int32_t kHeld = 2;

// Sets `count` flags from a group start to a value (nothing for an absent group).
void setRange(std::vector<int32_t>& flags, int32_t start, int32_t count, int32_t value) {
  // Positions past the end of the flags are skipped, so a group larger than the vector is cut
  // short rather than written out of range.
  if (start < 0) return;
  for (int32_t k = 0; k < count; ++k) {
    const std::size_t at = static_cast<std::size_t>(start + k);
    if (at < flags.size()) flags[at] = value;
  }
}

// Logs the element and the material number, reports the missing material entry and ends the run.
// It never returns, so the caller uses the material afterwards with no null check.
[[noreturn]] void badMaterial(int32_t element, int32_t number) {
  logIntValue("Error in element", element);
  logIntValue("Material type does not exist->", number);
  mdbReportMissingDatabase(kDbMaterialType, number, 1);
  fatalExit(0);
}

}  // namespace

int32_t& solidInFlowMark() { return solidInFlow; }

int32_t validateElementMaterials() {
  AnalysisLayout& a = analysisLayout();
  const int32_t d = runState().dimension;
  const int32_t lastElement = mdbLastIndex(kDbElement, nullptr, 0);
  const int32_t lastNode = mdbLastIndex(kDbNode, nullptr, 0);
  const int32_t unknowns = a.variablesPerNode;
  const int32_t materialCount = modelMaterialCount();
  // mixedFlow means the flow field runs together with at least one other field. Only then is
  // marked sized, and it is read only under solidInFlow, which needs mixedFlow.
  const bool flow = a.fieldActive[kFieldFlow] != 0;
  const bool mixedFlow = flow && (a.fieldActive[kFieldThermal] != 0 || a.fieldActive[kFieldContinuum] != 0 ||
                                  a.fieldActive[kFieldElectric] != 0 || a.fieldActive[kFieldMagnetic] != 0);
  std::vector<uint8_t> marked(mixedFlow ? static_cast<std::size_t>(lastElement + 1) : 0, 0);
  solidInFlow = 0;

  // Equation-variable table and template flags.
  const std::span<int32_t> equation = mdbIntView(kDbLayoutEquationIndex, 0, 0);
  // A position is solved when its equation index is not negative. table lists those positions, and
  // the template marks them fixed until a material frees them.
  std::vector<int32_t> table;
  std::vector<int32_t> templateFlags(static_cast<std::size_t>(std::max(unknowns, 0)), kFree);
  for (int32_t u = 0; u < unknowns; ++u) {
    const bool solved = static_cast<std::size_t>(u) < equation.size() && equation[static_cast<std::size_t>(u)] >= 0;
    if (solved) table.push_back(u);
    templateFlags[static_cast<std::size_t>(u)] = solved ? kFixed : kFree;
  }
  const int32_t r = a.rotationComponents;
  const bool displacementGroup = a.switchOn(kGroupDisplacement) != 0;
  const bool rotationGroup = a.switchOn(kGroupRotation) != 0;
  // Displacement and rotation have no equations of their own, so they start held and are freed
  // only by a continuum material at the node.
  if (displacementGroup) setRange(templateFlags, a.groupStart[kStartDisplacement], d, kHeld);
  if (rotationGroup) setRange(templateFlags, a.groupStart[kStartRotation], r, kHeld);
  if (a.switchOn(kGroupResidual) != 0) setRange(templateFlags, a.groupStart[kStartResidual], 1, kFixed);

  // When there are constrained nodes or mls tying nodes, an element's extended node list replaces
  // its own nodes, so tied nodes get the element's flags too. The extended record starts with its
  // count.
  const bool tied = constraintHooks().constrainedNodeCount() > 0 || constraintHooks().mlsTyingNodeCount() > 0;
  std::vector<int32_t> flags;
  int32_t previousMaterial = -2;
  int32_t rigidNumber = -2;  // the material whose rigid-body property rigidMaterial tells
  bool rigidMaterial = false;
  bool previousShell = false;
  bool previousBeam = false;
  for (int32_t e = 0; e <= lastElement; ++e) {
    int32_t type = 0;
    const int32_t* own = nullptr;
    const int32_t ownCount = getElementRecord(e, &type, &own);
    if (ownCount == 0) continue;
    std::vector<int32_t> nodes(own, own + ownCount);
    if (tied) {
      const std::span<int32_t> extended = mdbIntView(kDbElementExtendedNodes, e, 0);
      if (!extended.empty() && extended[0] >= 0 && static_cast<std::size_t>(extended[0]) < extended.size()) {
        nodes.assign(extended.begin() + 1, extended.begin() + 1 + extended[0]);
      }
    }
    const std::span<int32_t> materialRecord = mdbIntView(kDbElementMaterialtype, e, 0);
    const int32_t number = materialRecord.empty() ? -1 : materialRecord[0];
    cmaterial* material = modelMaterial(number);
    if (number < 0 || number >= materialCount || material == nullptr) badMaterial(e, number);
    const bool shell = isShellType(type);
    const bool beam = isBeamType(type);
    // The rigid-body property is read again only when the material number changes from the
    // previous element.
    if (number != rigidNumber) {
      rigidNumber = number;
      rigidMaterial = materialHas(*material, L"prop_rigidbody");
    }
    const bool rigid = rigidMaterial;
    // Flags are rebuilt only when the material, the shell kind or the beam kind differs from the
    // previous element; consecutive elements that match reuse them.
    if (number != previousMaterial || shell != previousShell || beam != previousBeam) {
      previousMaterial = number;
      previousShell = shell;
      previousBeam = beam;
      flags = templateFlags;
      const std::vector<int32_t>& fields = materialFieldCodes(*material);
      const auto has = [&fields](KeywordCode field) { return std::find(fields.begin(), fields.end(), field) != fields.end(); };
      // A rigid material frees nothing, so its nodes keep the template with every solved position
      // fixed.
      for (int32_t field : rigid ? std::vector<int32_t>{} : fields) {
        switch (absInt(field)) {
          case kKwContinuumField:
            if (a.groupStart[kStartVelocity] >= 0) {
              setRange(flags, a.groupStart[kStartVelocity], d, kFree);
              setRange(flags, a.groupStart[kStartDisplacement], d, kFree);
            }
            if (a.switchOn(kGroupLeastSquaresStress) != 0) {
              const int32_t count = d == 3 ? 6 : 3;
              setRange(flags, a.groupStart[kStartLeastSquaresStress], count, kFree);
              setRange(flags, a.groupStart[kStartStress], count, kFree);
            }
            // Rotations are freed for shells only when a rotation group exists, and always for
            // beams; an absent group makes setRange do nothing.
            if ((shell && a.groupStart[kStartRotation] >= 0) || beam) {
              setRange(flags, a.groupStart[kStartRotationalVelocity], r, kFree);
              setRange(flags, a.groupStart[kStartRotation], r, kFree);
            }
            break;
          case kKwThermalField:
            setRange(flags, a.groupStart[kStartTemperature], 1, kFree);
            break;
          case kKwFlowField:
            setRange(flags, a.groupStart[kStartVelocity], d, kFree);
            if (a.switchOn(kGroupVorticity) != 0) {
              setRange(flags, a.groupStart[kStartVorticity], a.vorticityComponents[d], kFree);
              setRange(flags, a.groupStart[kStartPressure], 1, kFree);
            }
            break;
          case kKwElectricField:
            setRange(flags, a.groupStart[kStartVoltage], 1, kFree);
            break;
          case kKwMagneticField:
            setRange(flags, a.groupStart[kStartElectricIntensity], a.electricComponents, kFree);
            if (a.magneticComponents > 0) setRange(flags, a.groupStart[kStartMagnetic], a.magneticComponents, kFree);
            break;
          // Any other field code in a material ends the run after the material is reported.
          default:
            mdbReportMissingDatabase(kDbMaterialType, number, 1);
            fatalExit(0);
        }
      }
      // Heat-flux positions are freed only in the least-squares thermal flow form, which needs
      // both fields, vorticity and the option.
      if (!rigid && has(kKwThermalField) && has(kKwFlowField) && a.switchOn(kGroupVorticity) != 0 &&
          a.lsThermalFlowFlag != 0) {
        setRange(flags, a.groupStart[kStartHeatFlux], d, kFree);
      }
    }
    // In a mixed-flow model, a material without the flow field sets the mark. If it lacks the
    // continuum field as well, the element is marked so that its velocities are held below.
    if (mixedFlow && !materialHasField(*material, kKwFlowField)) {
      solidInFlow = 1;
      if (!materialHasField(*material, kKwContinuumField)) marked[static_cast<std::size_t>(e)] = 1;
    }
    const bool continuum = materialHasField(*material, kKwContinuumField);
    for (const int32_t node : nodes) {
      if (node < 0) continue;
      const std::span<int32_t> record = mdbIntView(kDbNodeFixedFlags, node, 0);
      // The first element at a node stores its flags whole, held values included.
      if (record.empty()) {
        if (!flags.empty()) mdbWriteIntRecord(kDbNodeFixedFlags, node, flags.data(), static_cast<int32_t>(flags.size()));
        continue;
      }
      // Later elements only free positions, so a solved position stays fixed unless some element
      // at the node frees it. Example: a thermal-only element writes the node first with the
      // velocities fixed; a continuum element there later frees them, and the temperature stays
      // free.
      for (const int32_t u : table) {
        if (static_cast<std::size_t>(u) < record.size() && flags[static_cast<std::size_t>(u)] == kFree) {
          record[static_cast<std::size_t>(u)] = kFree;
        }
      }
      // Displacement and rotation are not in table, so a continuum element frees them here. This
      // turns the held 2 left by a non-continuum first writer into 0.
      if (displacementGroup && continuum) {
        const auto freeWhere = [&](int32_t start, int32_t count) {
          for (int32_t k = 0; start >= 0 && k < count; ++k) {
            const std::size_t at = static_cast<std::size_t>(start + k);
            if (at < record.size() && at < flags.size() && flags[at] == kFree) record[at] = kFree;
          }
        };
        freeWhere(a.groupStart[kStartDisplacement], d);
        if (rotationGroup) freeWhere(a.groupStart[kStartRotation], r);
      }
    }
  }

  // Velocities of the solid region of a flow model are held where the vorticity is free.
  const int32_t vorticity = a.groupStart[kStartVorticity];
  // Only the element's own nodes are visited, not the extended list. A node whose vorticity is
  // fixed or held keeps its velocities.
  if (solidInFlow != 0 && vorticity >= 0) {
    for (int32_t e = 0; e <= lastElement; ++e) {
      if (marked[static_cast<std::size_t>(e)] == 0) continue;
      int32_t type = 0;
      const int32_t* own = nullptr;
      const int32_t count = getElementRecord(e, &type, &own);
      for (int32_t k = 0; k < count; ++k) {
        const std::span<int32_t> record = mdbIntView(kDbNodeFixedFlags, own[k], 0);
        if (static_cast<std::size_t>(vorticity) >= record.size() || record[static_cast<std::size_t>(vorticity)] != kFree) continue;
        for (int32_t c = 0; c < d; ++c) {
          const std::size_t at = static_cast<std::size_t>(a.groupStart[kStartVelocity] + c);
          if (a.groupStart[kStartVelocity] >= 0 && at < record.size()) record[at] = kHeld;
        }
      }
    }
  }

  // Nodes that no element touched are fixed at every position. With no unknowns, allFixed is empty
  // and the loop does not run.
  const std::vector<int32_t> allFixed(static_cast<std::size_t>(std::max(unknowns, 0)), kFixed);
  for (int32_t n = 0; n <= lastNode && !allFixed.empty(); ++n) {
    if (mdbHasRecord(kDbNode, n, 0) && !mdbHasRecord(kDbNodeFixedFlags, n, 0)) {
      mdbWriteIntRecord(kDbNodeFixedFlags, n, allFixed.data(), unknowns);
    }
  }

  // The equations per node are the count of solved positions in the same table, which the function
  // also returns.
  EquationDofMap& dofs = equationDofMap();
  dofs.variablePosition = table;
  dofs.equationsPerNode = static_cast<int32_t>(table.size());
  eigenSolutionFlag() = 0;
  equationNumberingState() = 0;
  // With every element's material known, its rule is known: a mesh element with no volume to
  // integrate stops the run here, before anything is solved or written.
  checkMeshElementGeometry();
  return dofs.equationsPerNode;
}

}  // namespace vorbix
