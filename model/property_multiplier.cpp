/*
 * Computes the values of a property object at an evaluation point: its double members, each scaled
 * by the factor of every multiplier in its prop_multiplier array. evaluatePropertyValues reads the
 * members. For each multiplier it resolves the variable's keyword code once through
 * multiplierVariableCode, asks the caller's callback for the variable's value and applies the
 * factor of the multiplier's table, polynomial or power law. A variable that cannot be resolved or
 * supplied, or a table whose x values do not increase, ends the run through the missing-database
 * report.
 */
#include "model/property_multiplier.h"

#include <atomic>
#include <string>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "core/spin_lock.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

constexpr KeywordCode kNoVariable = -1;

// Piecewise-linear y of a table of (x, y) pairs; count is the number of doubles.
double tableFactor(const double* r, int32_t count, double x, int32_t position) {
  const int32_t n = count - count % 2;  // whole pairs only
  if (n == 0) return 1.0;
  // One pair is a constant: {2, 7} gives 7 for every x.
  if (x < r[0] || n <= 2) return r[1];
  if (x > r[n - 2]) return r[n - 1];
  for (int32_t j = 0; j < n - 2; j += 2) {
    // Only the intervals searched before the one holding x are checked, so a non-increasing
    // interval further right is not reported at this x.
    if (!(r[j] < r[j + 2])) {
      mdbReportMissingDatabase(kDbPropMultiplierTable, position, 1);
      fatalExit(0);
    }
    // Linear interpolation in the first interval holding x: pairs (0,1),(10,3) at x=5 give 1 +
    // (3-1)*5/10 = 2.
    if (r[j] <= x && x <= r[j + 2]) return r[j + 1] + (r[j + 3] - r[j + 1]) * (x - r[j]) / (r[j + 2] - r[j]);
  }
  return 1.0;  // x is not a number
}

double polynomialFactor(const double* r, int32_t count, double x) {
  double a = 0.0;
  // Horner's rule: for r={2,3,1} and x=2, a becomes 1, then 5, then 12, which equals 2 + 3*2 +
  // 1*4.
  for (int32_t k = count - 1; k >= 0; --k) a = a * x + r[k];
  return a;
}

}  // namespace

KeywordCode multiplierVariableCode(cprop_multiplier& multiplier) {
  KeywordCode code = multiplier.resolvedVariableCode.load(std::memory_order_acquire);
  if (code != kNoVariable) return code;
  RecordStoreGuard guard;
  // Tested again under the lock: another worker may have resolved the name meanwhile. The
  // code is published before the text goes, and the text is only touched under the lock.
  if (multiplier.svariable) {
    code = codeOfWideName(std::wstring(multiplier.svariable.view()));
    multiplier.resolvedVariableCode.store(code, std::memory_order_release);
    multiplier.svariable.reset();
  }
  // The code is read again instead of being returned directly: if another worker resolved the name
  // first, svariable is already released and only the stored code holds the answer.
  return multiplier.resolvedVariableCode.load(std::memory_order_acquire);
}

bool multiplierFactor(const cprop_multiplier& multiplier, double x, int32_t position, double* factor) {
  const std::vector<double>& rdata = multiplier.rdata;
  if (rdata.empty()) return false;
  const int32_t count = static_cast<int32_t>(rdata.size());
  const double* r = rdata.data();
  switch (multiplier.type) {
    case 0:
      *factor = tableFactor(r, count, x, position);
      break;
    case 1:
      *factor = polynomialFactor(r, count, x);
      break;
    // A table of one value counts as exponent 0.
    case 2:
      *factor = r[0] * safePow(x, count > 1 ? r[1] : 0.0);
      break;
    default:
      *factor = 1.0;
      break;
  }
  return true;
}

void reportMissingMultiplierVariable(KeywordCode code) {
  mdbReportMissingDatabase(kDbPropMultiplier, code, 1);
  fatalExit(0);
}

int32_t propertyDoubleValues(const cXNorm& property, double* values) {
  cXNorm& object = const_cast<cXNorm&>(property);  // the bindings reach members of non-const objects
  int32_t count = 0;
  for (const XBinding& binding : property.classInfo().list(XKind::Double).bindings()) {
    // The check runs before each write, so a values buffer of kMaxPropertyValues doubles is never
    // overrun; a further member ends the run.
    if (count == kMaxPropertyValues) {
      logFormat("propertyDoubleValues: class %ls has more than %d values\n", property.classInfo().className,
                kMaxPropertyValues);
      fatalExit(1);
    }
    if (values) values[count] = *binding.doubleMember(object);
    ++count;
  }
  return count;
}

XChildArray<cprop_multiplier>* propertyMultipliers(cXNorm& property) {
  const XBinding* binding = property.classInfo().list(XKind::ObjectArray).find(L"prop_multiplier");
  // The binding must exist and hold cprop_multiplier children; only then is the static_cast to the
  // typed array valid.
  if (!binding || &binding->childClass() != &classInfoOf<cprop_multiplier>()) return nullptr;
  return static_cast<XChildArray<cprop_multiplier>*>(binding->objectArrayMember(property));
}

int32_t evaluatePropertyValues(cXNorm* property, const MultiplierVariable& variable, double* values, int32_t* count) {
  if (!property) return 0;
  double members[kMaxPropertyValues];
  const int32_t n = propertyDoubleValues(*property, members);
  XChildArray<cprop_multiplier>* multipliers = propertyMultipliers(*property);
  if (!multipliers || multipliers->empty()) {
    for (int32_t k = 0; k < n; ++k) values[k] = members[k];
    *count = n;
    return 1;
  }
  int32_t result = 0;
  for (std::size_t i = 0; i < multipliers->size(); ++i) {
    cprop_multiplier* multiplier = (*multipliers)[i];
    if (!multiplier) continue;
    const KeywordCode code = multiplierVariableCode(*multiplier);
    double x = 0.0;
    // The variable is resolved and fetched even for a multiplier that is then skipped for empty
    // rdata. Any failure ends the run here, before a factor is computed.
    if (code == kNoVariable || !variable || !variable(code, &x)) reportMissingMultiplierVariable(code);
    double factor = 1.0;
    if (!multiplierFactor(*multiplier, x, static_cast<int32_t>(i), &factor)) continue;
    // The first multiplier that applies starts from the members and later ones scale the running
    // values, so factors compound: a member of 2 with factors 3 and 0.5 gives 3.
    for (int32_t k = 0; k < n; ++k) values[k] = (result == 0 ? members[k] : values[k]) * factor;
    result = 2;
  }
  // count is left untouched when every multiplier was null or skipped.
  if (result != 0) *count = n;
  return result;
}

}  // namespace vorbix
