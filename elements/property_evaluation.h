#pragma once
// Material property evaluation: every material number the element and load code needs is taken
// from a property object of the material through evaluateMaterialProperty, which returns the
// object's double members in binding order, each multiplied by the factor of every multiplier of
// the property (a piecewise-linear table, a polynomial or a power law of one variable of the
// analysis state: time, frequency, the equivalent stress or strain, or any nodal value).
//
// A multiplier type (cprop_multiplier) provides: svariable (XText, the variable's name until it
// is resolved), type (int32_t: 0 table of (x, y) pairs, 1 polynomial, 2 power law), rdata
// (vector of doubles) and resolvedVariableCode (std::atomic<int32_t>, -1 until the first
// evaluation). The name is read and resolved only under the record-store lock, by exactly one
// thread, which then releases the text; later evaluations read the code only.

#include <atomic>
#include <cstdint>
#include <vector>

#include "model/xnorm.h"

namespace vorbix {

// Resolves the multiplier's name (once), returns its code (-1 for a name that names nothing).
int32_t resolveMultiplierVariable(XText& svariable, std::atomic<int32_t>& resolvedCode);
// The value of the variable for a point state (values per node, in the layout of database 223).
double multiplierVariableValue(int32_t code, const double* pointState);
// The factor of one multiplier with data at x; position is its place in the list (for the report
// of a table whose x values do not increase).
double multiplierFactor(int32_t type, const std::vector<double>& rdata, double x, int32_t position);
// The double members of a property in binding order; returns their count.
int32_t propertyDoubleMembers(const cXNorm& property, double* out);

// Returns 0 for a null property, or when no multiplier has data (nothing written); 1 when the
// property has no multiplier (members written unscaled); 2 when a multiplier was applied. out
// receives one value per double member and count their number. The element is not used.
template <class MultiplierList>
int32_t evaluateMaterialProperty(const cXNorm* property, const MultiplierList& multipliers, int32_t element,
                                 const double* pointState, double* out, int32_t* count) {
  (void)element;
  if (!property) return 0;
  double members[64];
  const int32_t n = propertyDoubleMembers(*property, members);
  if (multipliers.size() == 0) {
    for (int32_t k = 0; k < n; ++k) out[k] = members[k];
    *count = n;
    return 1;
  }
  int32_t result = 0;
  for (std::size_t i = 0; i < multipliers.size(); ++i) {
    auto* multiplier = multipliers[i];
    if (!multiplier) continue;
    const int32_t code = resolveMultiplierVariable(multiplier->svariable, multiplier->resolvedVariableCode);
    const double x = multiplierVariableValue(code, pointState);
    if (multiplier->rdata.empty()) continue;
    const double a = multiplierFactor(multiplier->type, multiplier->rdata, x, static_cast<int32_t>(i));
    for (int32_t k = 0; k < n; ++k) out[k] = (result == 0 ? members[k] : out[k]) * a;
    *count = n;
    result = 2;
  }
  return result;
}

}  // namespace vorbix
