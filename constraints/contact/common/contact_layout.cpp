/*
 * Reads the analysis layout and the nodal value layout records to tell the contact pass where its
 * unknowns lie: the first value of the velocity, temperature and stress groups, and which unknown
 * each equation index belongs to.
 */
#include "constraints/contact/common/contact_layout.h"

#include <algorithm>
#include <span>

#include "analysis_data/analysis_layout.h"
#include "core/store/mdb.h"

namespace vorbix {

ContactUnknowns currentContactUnknowns() {
  const AnalysisLayout& a = analysisLayout();
  ContactUnknowns c;
  c.U = std::clamp(a.variablesPerNode, 0, kMaxContactUnknowns);
  c.t = std::max(a.valuesPerVariable, 1);
  const int32_t V = std::clamp(a.valuesPerNode, 0, kMaxContactUnknowns);
  // Records of the nodal value layout (index 0): the equation index of each value (-off where
  // none) and the negated group code of each value.
  const std::span<int32_t> equations = mdbIntView(kDbLayoutEquationIndex, 0, 0);
  const std::span<int32_t> groups = mdbIntView(kDbLayoutGroupCodes, 0, 0);
  // With records shorter than V, only the clamped counts come back, with n left at 0 and no group
  // starts.
  if (static_cast<int32_t>(equations.size()) < V || static_cast<int32_t>(groups.size()) < V) return c;
  for (int32_t v = 0; v < V; ++v) {
    const KeywordCode code = -groups[static_cast<std::size_t>(v)];
    if (code == kGroupVelocity && c.velocityStart < 0) c.velocityStart = v;
    if (code == kGroupTemperature && c.temperatureStart < 0) c.temperatureStart = v;
    if (code == kGroupStress && c.stressStart < 0) c.stressStart = v;
  }
  // A value index divided by t gives its unknown: with t = 3, start 6 is unknown 2.
  if (c.velocityStart >= 0) c.velocityVariable = c.velocityStart / c.t;
  if (c.temperatureStart >= 0) c.temperatureVariable = c.temperatureStart / c.t;
  // Only each unknown's first value is read; n ends one past the highest equation index found in
  // range.
  for (int32_t v = 0; v < V; v += c.t) {
    const int32_t k = equations[static_cast<std::size_t>(v)];
    if (k >= 0 && k < kMaxContactUnknowns) {
      c.equationVariable[k] = v / c.t;
      c.n = std::max(c.n, k + 1);
    }
  }
  return c;
}

}  // namespace vorbix
