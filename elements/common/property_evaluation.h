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

// Offered, not used by a run (the run evaluates the model's property objects, above): the values
// of a property record of the record store (a real database, such as 75 prop_young_modulus) at
// a point whose values (pointState) are in the layout of database 223. When the database carries
// multipliers (its dependency flag) and the record is at least the database's width long, the
// record's last value is a list index of database 67, whose record gives each value the first of
// its multipliers (one database-68 index per value, the last repeating; negative: none); a list
// index that is negative or names no record leaves the values as they are. A multiplier record
// of database 68 holds the variable's code, a table index of database 69 and the next multiplier,
// and the chain ends where the next index is the current one (or missing). A table record holds
// its type (0 piecewise linear, 1 polynomial, 2 power law a x^b, as the model's multipliers;
// 100 more when s, o and f follow the data), the count of its data and the data; the variable x
// is taken as x s + o and the value becomes (value - f) e + f, e the table's factor at x. A
// missing or short multiplier or table record, a chain longer than database 68 has records and a
// variable the point does not hold are reported through the missing-record message (database 68
// or 69), which ends the run. values receives the values without the list index (the whole
// record when the database carries no multipliers). Returns 1 when the record exists, else 0.
int32_t mdbPropertyValue(int32_t database, int32_t index, const double* pointState, std::vector<double>& values);
// The list index of such a record (its last value, as an integer), or 0 when the record is
// missing, shorter than the database's width or of a database without multipliers.
int32_t mdbPropertyMultiplierIndex(int32_t database, int32_t index);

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
