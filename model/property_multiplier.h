#pragma once
// Property multipliers: the factor laws of cprop_multiplier, the once-only resolution of a
// multiplier's variable name, and the values of a property object (its double members in
// binding order, each times the factor of every multiplier).
//
// Property objects are shared by every worker of an element pass. The only write is the
// resolution of a multiplier's name: it runs under the record-store lock, re-tests under the
// lock whether the name is still held, stores the code (atomically, release) before it
// releases the text, so exactly one thread looks the name up and no thread reads a released
// text. A resolved code other than -1 is read without the lock.
//
// Reports: a variable that the evaluation point does not hold (and a name that is no keyword,
// code -1) is reported as database 68 "prop_multiplier" with the code; a table whose x values
// do not increase, as database 69 "prop_multiplier_table" with the multiplier's position.
// Both end the run (the missing-database report, then the fatal exit).

#include <cstdint>
#include <functional>

#include "core/store/keyword_code.h"
#include "model/model_classes.h"

namespace vorbix {

// The most double members of a property class (the piezoelectric coefficients).
inline constexpr int32_t kMaxPropertyValues = 18;

// The keyword code of the multiplier's variable: on the first call the name is looked up
// (exactly, case counts), released and replaced by its code; -1 when the name is no keyword
// or the multiplier never had one. Safe to call from every worker of a parallel region at
// once (the record-store lock is taken only while a region of two or more threads runs).
KeywordCode multiplierVariableCode(cprop_multiplier& multiplier);

// The factor of the multiplier's law at x, written to factor. Returns false, writing nothing,
// when rdata is empty (the multiplier is skipped). position: the multiplier's index in its
// array, the index of the database 69 report.
//   type 0, table of (x, y) pairs with increasing x: the first y below the first x, the last y
//     beyond the last x, linear in between; an interval whose left x is not below its right x,
//     met while searching, is reported. A trailing value without its y is ignored; a table of
//     one value (no whole pair) gives 1.
//   type 1, polynomial r0 + r1 x + r2 x^2 + ...
//   type 2, power law r0 x^r1 (an exponent below 1e-12 in magnitude gives r0, a base of 0
//     gives 0); a missing exponent counts as 0.
//   any other type: 1.
bool multiplierFactor(const cprop_multiplier& multiplier, double x, int32_t position, double* factor);

// Reports a variable that the evaluation point does not hold and ends the run.
[[noreturn]] void reportMissingMultiplierVariable(KeywordCode code);

// The double members of a property object in binding order. Returns their count (at most
// kMaxPropertyValues); values may be null to count only.
int32_t propertyDoubleValues(const cXNorm& property, double* values);

// The multiplier array of a value class; null for a class without one.
XChildArray<cprop_multiplier>* propertyMultipliers(cXNorm& property);

// The variable's value at the evaluation point: writes x and returns true, or returns false
// when the point does not hold the variable (the evaluation then reports database 68).
using MultiplierVariable = std::function<bool(KeywordCode code, double* x)>;

// Values of a property object at an evaluation point. Returns 0 for a null property or when
// every multiplier is skipped (nothing written), 1 for a property without multipliers (the
// members unchanged), 2 when at least one multiplier applied its factor. values holds at
// least kMaxPropertyValues doubles; count receives the number of members.
int32_t evaluatePropertyValues(cXNorm* property, const MultiplierVariable& variable, double* values, int32_t* count);

}  // namespace vorbix
