/*
 * Gives an element its material, that material's hyperelastic kind and the formulation the kernels
 * use for it. elementMaterial reads the material number from the element's record and ends the run
 * when no material has that number. hyperelasticKindOf produces the kind that elementFormulation
 * takes as its hyperelasticKind argument.
 */
#include "elements/common/element_material.h"

#include <cstdlib>
#include <span>

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

const cmaterial* elementMaterial(const cfeamodel* model, int32_t element, int32_t& number) {
  const std::span<int32_t> materialRecord = mdbIntView(kDbElementMaterialtype, element, 0);
  // An element without a material record gets material 0, and that material must still exist.
  number = materialRecord.empty() ? 0 : materialRecord[0];
  const cmaterial* mat = nullptr;
  // A null model, a negative number, or a number at or past the end of the list leaves mat null.
  // For example, number 5 with 3 materials.
  if (model && number >= 0 && static_cast<std::size_t>(number) < model->material.size()) {
    mat = model->material[static_cast<std::size_t>(number)];
  }
  if (mat == nullptr) {
    logIntValue("Error in element", element);
    logIntValue("Material type does not exist->", number);
    mdbReportMissingDatabase(kDbMaterialType, number, 1);
    fatalExit(99);
  }
  return mat;
}

int32_t hyperelasticKindOf(const cmaterial& material) {
  if (material.prop_user_hyperelasticity.get()) return 2;
  if (material.prop_mooney_rivlin.get() || material.prop_blatz_ko.get()) return 1;
  return 0;
}

KeywordCode elementFormulation(const AnalysisLayout& a, int32_t hyperelasticKind, bool compressibleFlow) {
  // A geometry formulation of 0 falls back to kKwLinear. The result is negated whatever the sign
  // of the stored code, so -kKwUpdatedLagrangian is what the later test compares against.
  KeywordCode formulation = -std::abs(a.geometryFormulation != 0 ? a.geometryFormulation : kKwLinear);
  if (compressibleFlow) {
    formulation = -kKwCompressibleFlowFormulation;
  } else if (formulation == -kKwUpdatedLagrangian && (hyperelasticKind != 0 || a.jointCount > 0)) {
    formulation = -kKwTotalLagrangian;
  }
  return formulation;
}

}  // namespace vorbix
