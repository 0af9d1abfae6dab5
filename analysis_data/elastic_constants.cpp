/*
 * Judges an isotropic Young's modulus and Poisson's ratio, and applies that judgement to every
 * enabled material of a model, logging each failing material instead of stopping at the first.
 */
#include "analysis_data/elastic_constants.h"

#include <cmath>
#include <cstddef>

#include "core/message_sink.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

std::string elasticConstantsProblem(double young, double poisson) {
  // Both bounds are strict: a modulus of 0, a ratio of -1 and a ratio of 0.5 are all refused,
  // while a ratio of 0.49 passes.
  if (!std::isfinite(young) || !(young > 0.0)) return "Young's modulus must be a finite number above 0";
  if (!std::isfinite(poisson) || !(poisson > -1.0) || !(poisson < 0.5)) {
    return "Poisson's ratio must be a finite number above -1 and below 0.5";
  }
  return {};
}

int32_t checkMaterialElasticConstants(const cfeamodel& model) {
  int32_t result = 1;
  for (std::size_t i = 0; i < model.material.size(); ++i) {
    const cmaterial* m = model.material[i];
    if (m == nullptr || m->disabled > 0) continue;
    const cprop_young_modulus* e = m->prop_young_modulus.get();
    const cprop_poisson_ratio* p = m->prop_poisson_ratio.get();
    // A material that gives neither constant is not checked at all.
    if (e == nullptr && p == nullptr) continue;
    // Without a modulus the ratio is judged alone; an empty ratio is 0.
    const double young = e == nullptr ? 1.0 : isUnset(e->value) ? 0.0 : e->value;
    const double poisson = p == nullptr || isUnset(p->value) ? 0.0 : p->value;
    const std::string problem = elasticConstantsProblem(young, poisson);
    if (problem.empty()) continue;
    const std::string name = m->name ? toNarrowText(std::wstring(m->name.view())) : std::string();
    logFormat("Error! material %d (%s) of the model file: prop_young_modulus %g, prop_poisson_ratio %g; %s\n",
              static_cast<int32_t>(i), name.c_str(), young, poisson, problem.c_str());
    // The loop goes on after a failure, so one call logs every bad material.
    result = 0;
  }
  return result;
}

}  // namespace vorbix
