/*
 * Evaluates material property values at a point and scales them by multipliers that each depend on
 * one state variable. For model property objects, the header's template resolves each multiplier's
 * variable once through resolveMultiplierVariable, reads it with multiplierVariableValue and
 * scales the double members by multiplierFactor. For record-store records, mdbPropertyValue
 * follows a chain of multiplier records for each value through applyMultiplierChain. A variable's
 * place in the point state is found by searching the layout's result codes.
 */
#include "elements/common/property_evaluation.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/numerics/small_dense.h"
#include "core/numerics/symmetric_tensor.h"
#include "core/numerics/tensor_helpers.h"
#include "core/spin_lock.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

// The value position whose database 223 code is the given one; -1 when none.
int32_t valuePosition(int32_t code) {
  // A linear search on every call. The position in the codes record is the index into pointState.
  int32_t length = 0;
  const int32_t* codes = mdbIntRecordWithLength(kDbLayoutResultCodes, 0, &length, 0);
  if (!codes) return -1;
  for (int32_t i = 0; i < length; ++i) {
    if (codes[i] == code) return i;
  }
  return -1;
}

// Six components of a group in the stored order xx, xy, xz, yy, yz, zz.
bool groupTensor(int32_t first, const double* state, RowPackedSymmetricTensor& t) {
  double v[6];
  for (int32_t k = 0; k < 6; ++k) {
    // All six consecutive codes must be present. One missing code fails the whole tensor, and the
    // caller then reports the variable.
    const int32_t p = valuePosition(first + k);
    if (p < 0) return false;
    v[k] = state[p];
  }
  t.xx = v[0], t.xy = v[1], t.xz = v[2], t.yy = v[3], t.yz = v[4], t.zz = v[5];
  return true;
}

}  // namespace

int32_t resolveMultiplierVariable(XText& svariable, std::atomic<int32_t>& resolvedCode) {
  // Fast path: once a code other than -1 is stored, no lock is taken. A name that resolved to -1
  // takes the lock on every call, then returns at once because its text has been released.
  const int32_t code = resolvedCode.load(std::memory_order_acquire);
  if (code != -1) return code;
  // Not resolved yet, or a name that names nothing: the text is looked at under the lock only.
  RecordStoreGuard guard;
  if (!svariable) return resolvedCode.load(std::memory_order_relaxed);
  const int32_t resolved = codeOfWideName(std::wstring(svariable.view()));
  // The code is stored before the text is reset, so a thread that waited on the lock and finds no
  // text reads this code.
  resolvedCode.store(resolved, std::memory_order_release);
  svariable.reset();
  return resolved;
}

double multiplierVariableValue(int32_t code, const double* pointState) {
  if (code == kKwTime || code == kKwFrequency) {
    int32_t length = 0;
    const double* time = mdbRealRecordWithLength(kDbCurrentTime, 0, &length, 0);
    // Read in place, without the store's lock: the step records do not change during a pass.
    const std::span<double> step = mdbRealView(kDbTimeIncrement, 0, 1);
    if (step.empty()) mdbReportMissingDatabase(kDbTimeIncrement, 0, 1);
    // Time and frequency both give the current time plus the step increment. For example, time 2.0
    // and step 0.5 give 2.5. Without a time record the time counts as 0.
    return (time && length > 0 ? time[0] : 0.0) + step[0];
  }
  if (code == kKwSigEquiv || code == kKwEpsEquiv) {
    RowPackedSymmetricTensor t;
    if (groupTensor(code == kKwSigEquiv ? kKwSigXx : kKwEpsXx, pointState, t)) {
      return code == kKwSigEquiv ? equivalentStress(t) : equivalentStrain(t);
    }
  } else if (code >= 0) {
    const int32_t p = valuePosition(code);
    if (p >= 0) return pointState[p];
  }
  // Any variable that is not found, including a negative code, is reported against the multiplier
  // database. If the report returns, the factor variable is 0.
  mdbReportMissingDatabase(kDbPropMultiplier, code, 1);
  return 0.0;
}

double multiplierFactor(int32_t type, const std::vector<double>& s, double x, int32_t position) {
  const auto m = static_cast<int32_t>(s.size());
  switch (type) {
    case 0: {
      // s holds (x, y) pairs. Below the first x, or with one pair, the first y is used; above the
      // last x, the last y. For example, s = {0, 1, 10, 3} at x = 5 gives 1 + (3 - 1) * 5 / 10 =
      // 2.
      if (x < s[0] || m <= 2) return m >= 2 ? s[1] : s[0];
      if (x > s[static_cast<std::size_t>(m - 2)]) return s[static_cast<std::size_t>(m - 1)];
      for (int32_t j = 0; j < m - 2; j += 2) {
        const auto at = [&](int32_t i) { return s[static_cast<std::size_t>(i)]; };
        if (j + 3 >= m) break;
        // x values that do not increase are reported, but the search goes on.
        if (at(j) >= at(j + 2)) mdbReportMissingDatabase(kDbPropMultiplierTable, position, 1);
        if (at(j) <= x && x <= at(j + 2)) return at(j + 1) + (at(j + 3) - at(j + 1)) * (x - at(j)) / (at(j + 2) - at(j));
      }
      // Reached when x lies in no interval, for example when the x values do not increase or x is
      // NaN.
      return 1.0;
    }
    case 1: {
      double a = 0.0, power = 1.0;
      // Coefficients are in ascending powers: s = {1, 2} at x = 3 gives 1 + 2 * 3 = 7.
      for (double c : s) {
        a += c * power;
        power *= x;
      }
      return a;
    }
    case 2:
      // s = {a, b} gives a x^b; a single value is a constant factor.
      return s[0] * (m >= 2 ? safePow(x, s[1]) : 1.0);
    default:
      return 1.0;
  }
}

namespace {

// The record of a database that carries multipliers, when it is long enough to hold the list
// index as its last value; empty otherwise.
std::span<double> propertyRecordWithList(int32_t database, int32_t index) {
  // Only databases with flag 1 and a type other than 3 carry a list index at the end of their
  // records.
  if (mdbDatabaseFlag(database) != 1 || mdbDatabaseType(database) == 3) return {};
  const std::span<double> record = mdbRealView(database, index, 0);
  // A record shorter than the database width has no slot for the list index.
  if (record.empty() || static_cast<int32_t>(record.size()) < mdbRecordWidth(database)) return {};
  return record;
}

// The missing-record report of a multiplier or table record, then the fatal exit.
[[noreturn]] void reportPropertyRecord(int32_t database, int32_t index) {
  mdbReportMissingDatabase(database, index, 0);
  fatalExit(0);
}

int32_t wholeNumber(double value) {
  // Non-finite or out-of-range values become -1, which every caller here treats as no index or a
  // bad table.
  return std::isfinite(value) && std::fabs(value) < 2147483647.0 ? static_cast<int32_t>(value) : -1;
}

// The value after the chain of multipliers that begins at the given one.
double applyMultiplierChain(double value, int32_t first, const double* pointState) {
  // Walking more links than the multiplier database has records ends the run, so a cycle other
  // than a self-link cannot loop forever.
  const int32_t links = mdbLastIndex(kDbPropMultiplier, nullptr, 0) + 1;
  int32_t current = first;
  for (int32_t link = 0;; ++link) {
    const std::span<const int32_t> multiplier = mdbIntView(kDbPropMultiplier, current, 0);
    if (multiplier.size() < 2 || link >= links) reportPropertyRecord(kDbPropMultiplier, current);
    const int32_t table = multiplier[1];
    const std::span<const double> t = mdbRealView(kDbPropMultiplierTable, table, 0);
    const int32_t type = t.size() >= 2 ? wholeNumber(t[0]) : -1;
    const int32_t count = t.size() >= 2 ? wholeNumber(t[1]) : -1;
    // Types of 100 and above carry three more values after the data: the scale and offset of x,
    // and the offset f of the value.
    const bool mapped = type >= 100;
    if (type < 0 || count < 1 || t.size() < static_cast<std::size_t>(count) + 2 + (mapped ? 3 : 0)) {
      reportPropertyRecord(kDbPropMultiplierTable, table);
    }
    const std::vector<double> data(t.begin() + 2, t.begin() + 2 + count);
    double x = multiplierVariableValue(multiplier[0], pointState);
    double offset = 0.0;
    if (mapped) {
      const double* map = t.data() + 2 + count;
      x = x * map[0] + map[1];
      offset = map[2];
    }
    // For example, value 10, f = 2 and factor 1.5 give (10 - 2) * 1.5 + 2 = 14. type % 100 chooses
    // the law, and each link scales the previous link's result.
    value = (value - offset) * multiplierFactor(type % 100, data, x, table) + offset;
    // The chain ends at a record without a next index or one that points to itself.
    if (multiplier.size() < 3 || multiplier[2] == current) return value;
    current = multiplier[2];
  }
}

}  // namespace

int32_t mdbPropertyValue(int32_t database, int32_t index, const double* pointState, std::vector<double>& values) {
  values.clear();
  const std::span<const double> record = mdbRealView(database, index, 0);
  if (record.empty()) return 0;
  const std::span<const double> withList = propertyRecordWithList(database, index);
  if (withList.empty()) {
    values.assign(record.begin(), record.end());
    return 1;
  }
  // The last value is the list index, so it is left out of the property values.
  values.assign(record.begin(), record.end() - 1);
  const int32_t list = wholeNumber(record.back());
  const std::span<const int32_t> firsts = list >= 0 ? mdbIntView(kDbPropMultiplierData, list, 0) : std::span<int32_t>{};
  if (firsts.empty()) return 1;
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Values past the end of the list reuse its last entry. For example, 4 values with 2 entries
    // use entries 0, 1, 1, 1.
    const int32_t first = firsts[std::min(k, firsts.size() - 1)];
    if (first >= 0) values[k] = applyMultiplierChain(values[k], first, pointState);
  }
  return 1;
}

int32_t mdbPropertyMultiplierIndex(int32_t database, int32_t index) {
  const std::span<const double> record = propertyRecordWithList(database, index);
  if (record.empty()) return 0;
  const double last = record.back();
  // Same test as wholeNumber, but an invalid value gives 0 instead of -1.
  return std::isfinite(last) && std::fabs(last) < 2147483647.0 ? static_cast<int32_t>(last) : 0;
}

int32_t propertyDoubleMembers(const cXNorm& property, double* out) {
  auto& object = const_cast<cXNorm&>(property);
  int32_t n = 0;
  for (const XBinding& binding : property.classInfo().list(XKind::Double).bindings()) {
    // Copying stops at 64 members, the size of the buffers its callers pass.
    if (n >= 64) break;
    out[n++] = *binding.doubleMember(object);
  }
  return n;
}

}  // namespace vorbix
