/*
 * Converts every numeric value of the record store from one unit system to another.
 * convertRecordStoreUnits turns the two systems into per-base-unit ratios and binds them to the
 * expression evaluator's symbols. It then makes passes in a fixed order: time functions scaled
 * directly by the ratios, the conductivity signatures registered, database records converted by
 * their signatures, boundary-condition values by their type or variable keywords, and property
 * dependency tables by their variable's first unit. Each pass rewrites values in place through
 * convertUnitValue, which multiplies a value by what its unit text evaluates to, or moves it
 * between temperature scales for "TEMP".
 */
#include "core/store/unit_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/message_sink.h"
#include "core/numerics/expression.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/store/unit_signature.h"

namespace vorbix {

namespace {

// Source size over target size for each base unit, the same numbers that are bound to the
// evaluator's symbols; the time-function and boundary passes read time and length from it
// directly.
struct Ratios {
  double force, length, time, mass, temperature, energy, voltage, current;
};

// False when the option pointer is null, so a run without the option is treated as non-dielectric;
// it decides whether the voltage-related texts carry the extra S.
bool dielectric() {
  const int32_t* option = runState().modelElectricDielectric;
  return option != nullptr && *option > 0;
}

// The multiplier of a unit text (1 for "1", "TEMP" and a text that does not evaluate).
double unitFactor(const std::string& text) {
  double value = 1.0;
  double factor = 1.0;
  // Both temperature scales are kelvin, so "TEMP" leaves the throwaway value alone and only the
  // factor counts; with F bound to 2 and L to 1000, "F*L" gives 2000.
  convertUnitValue(text.c_str(), &value, &factor, "K", "K");
  return factor;
}

int32_t lastIndex(int32_t database) {
  // Starts at -1 so that, when mdbLastIndex leaves it untouched, the callers' inclusive loops run
  // no times.
  int32_t index = -1;
  mdbLastIndex(database, &index, 0);
  return index;
}

// Databases of type 3 are left out of the database pass.
bool isRealDatabase(int32_t database) { return mdbDatabaseType(database) != 3; }

// A time function: its first value is the type, the rest by type.
void convertTimeFunction(std::span<double> record, double timeFactor, double valueFactor) {
  if (record.empty()) return;
  // Element 1 is never touched. Example for type 1 or 2 with a time ratio of 60 and value factor
  // f: [1, x, t0, v0, t1, v1] becomes [1, x, 60*t0, f*v0, 60*t1, f*v1]; unknown types are left as
  // they are.
  switch (static_cast<int32_t>(record[0])) {
    case 0:
      if (record.size() > 2) record[2] *= valueFactor;
      break;
    case 1:
    case 2:
      for (std::size_t k = 2; k < record.size(); ++k) record[k] *= ((k - 2) % 2 == 0) ? timeFactor : valueFactor;
      break;
    case 3:
      if (record.size() > 2) record[2] *= valueFactor;
      if (record.size() > 3) record[3] *= timeFactor;
      break;
    default:
      break;
  }
}

void convertTimeFunctionUnits(const Ratios& r) {
  // Only the auxiliary time functions scale their values, by the length ratio; the other two get a
  // value factor of 1, so just their times change.
  const int32_t databases[] = {kDbBcTime, kDbBcActiveTime, kDbBcAuxTime};
  for (int32_t database : databases) {
    const double valueFactor = database == kDbBcAuxTime ? r.length : 1.0;
    const int32_t last = lastIndex(database);
    for (int32_t i = 0; i <= last; ++i)
      if (mdbHasRecord(database, i, 0)) convertTimeFunction(mdbRealView(database, i, 0), r.time, valueFactor);
  }
}

void registerConductivitySignatures() {
  // Registered before the database pass so that pass finds these texts for the two conductivity
  // databases; each call replaces any signature already held for the code.
  const char* text = dielectric() ? "EA*S/V/L" : "EA/V/L";
  registerUnitSignature(kDbPropElectricConductivity, text, 1.0);
  registerUnitSignature(kDbPropElectricAnisoConductivity, text, 1.0);
}

// Converts the first m values of a record by the signature; values past its last text take
// the factor of the last converted value.
void convertValues(std::span<double> values, std::size_t m, const cunit& unit, const char* sourceScale,
                   const char* targetScale) {
  // Carries the last factor: with texts {"L", "F"} and m = 4, values 2 and 3 take F's factor;
  // after a "TEMP" text it is 1, so the extra values that follow stay unscaled.
  double last = 1.0;
  for (std::size_t k = 0; k < m && k < values.size(); ++k) {
    if (k < unit.texts.size()) convertUnitValue(unit.texts[k].c_str(), &values[k], &last, sourceScale, targetScale);
    else values[k] *= last;
  }
}

void convertDatabases(const char* sourceScale, const char* targetScale) {
  for (int32_t database = 0; database < kDatabaseCount; ++database) {
    const cunit* unit = findUnitSignature(database);
    if (unit == nullptr || !isRealDatabase(database)) continue;
    // Mode 0 databases convert every present record, mode 1 only record 0, and any other mode is
    // left alone.
    const int32_t mode = mdbDatabaseMode(database);
    if (mode == 0) {
      const int32_t last = lastIndex(database);
      for (int32_t i = 0; i <= last; ++i) {
        if (!mdbHasRecord(database, i, 0)) continue;
        std::span<double> record = mdbRealView(database, i, 0);
        // Example: for a flagged database of width 5, a full record of 5 values converts only its
        // first 4; m never drops below 1.
        std::size_t m = record.size();
        // The trailing dependency reference is not a value of the signature's units.
        if (mdbDatabaseFlag(database) == 1 && m >= static_cast<std::size_t>(mdbRecordWidth(database)))
          m = std::max<std::size_t>(m - 1, 1);
        convertValues(record, m, *unit, sourceScale, targetScale);
      }
    } else if (mode == 1) {
      if (!mdbHasRecord(database, 0, 0)) continue;
      std::span<double> record = mdbRealView(database, 0, 0);
      convertValues(record, record.size(), *unit, sourceScale, targetScale);
    }
  }
}

void convertBoundaryConditionUnits(const Ratios& r, const char* sourceScale, const char* targetScale) {
  const int32_t last = lastIndex(kDbBcCondition);
  for (int32_t j = 0; j <= last; ++j) {
    std::span<int32_t> condition = mdbIntView(kDbBcCondition, j, 0);
    // Boundary condition j has parallel records at index j in the condition, type, variable, value
    // and geometry databases; it is skipped when the condition is zero or any of type, variables
    // or values is empty.
    if (condition.empty() || condition[0] == 0) continue;
    std::span<int32_t> type = mdbIntView(kDbBcType, j, 0);
    std::span<int32_t> variables = mdbIntView(kDbBcTypeVariables, j, 0);
    std::span<double> values = mdbRealView(kDbBcTypeValues, j, 0);
    if (type.empty() || variables.empty() || values.empty()) continue;
    std::span<int32_t> geometry = mdbIntView(kDbBcGeometry, j, 0);
    const KeywordCode kind = absInt(type[0]);
    const KeywordCode variable = absInt(variables[0]);
    // Shared by every branch below: the no-signature loop carries it from value to value, and the
    // keyword branches build in it one multiplier for all values.
    double factor = 1.0;
    const cunit* unit = findUnitSignature(type[0]);
    // Values past the variable list take the factor of the last converted value; a variable
    // without a signature leaves its value unchanged and the carried factor as it was.
    if (unit == nullptr) {
      // Each value by the first unit of its variable keyword.
      for (std::size_t k = 0; k < values.size(); ++k) {
        if (k < variables.size()) {
          const cunit* variableUnit = findUnitSignature(variables[k]);
          if (variableUnit != nullptr && !variableUnit->texts.empty())
            convertUnitValue(variableUnit->texts[0].c_str(), &values[k], &factor, sourceScale, targetScale);
        } else {
          values[k] *= factor;
        }
      }
      continue;
    }
    // Positions past the signature read as "1", so a missing text gives a factor of 1 rather than
    // a read out of range.
    auto text = [&](std::size_t k) { return k < unit->texts.size() ? unit->texts[k] : std::string("1"); };
    // A total load, second type code kKwTotal, also takes the area ratio L*L; in 3D a single type
    // code on geometry 2, 9 or 11 takes one more L.
    auto areaAndLine = [&] {
      if (type.size() >= 2 && absInt(type[1]) == kKwTotal) factor *= r.length * r.length;
      if (runState().dimension == 3 && type.size() == 1 && !geometry.empty() &&
          (geometry[0] == 2 || geometry[0] == 9 || geometry[0] == 11))
        factor *= r.length;
    };
    auto scaleAll = [&] {
      for (double& v : values) v *= factor;
    };
    // Set false when no keyword rule applies, so the values fall through to the
    // position-by-position conversion at the end.
    bool done = true;
    if (kind == kKwBcFlux) {
      std::size_t k = 0;
      // The flux's signature position follows its variable: voltage uses 2 when dielectric, else
      // 1; charge density 2; anything else 0.
      if (variable == kKwVoltage) k = dielectric() ? 2 : 1;
      else if (variable == kKwChargeDensity) k = 2;
      factor = unitFactor(text(k));
      areaAndLine();
      scaleAll();
    } else if (kind == kKwBcForce) {
      factor = unitFactor(text(0));
      areaAndLine();
      scaleAll();
    } else if (kind == kKwBcNodeapplied || kind == kKwBcRigidbodyApplied) {
      const char* applied = nullptr;
      // Applied loads take a fixed unit by variable instead of the signature: displacement
      // components F, rotations F*L, temperature Q/S, voltage EA*S or EA; any other variable falls
      // through.
      if (variable == kKwDispx || variable == kKwDispy || variable == kKwDispz) applied = "F";
      else if (variable == kKwRotx || variable == kKwRoty || variable == kKwRotz) applied = "F*L";
      else if (variable == kKwTemp) applied = "Q/S";
      else if (variable == kKwVoltage) applied = dielectric() ? "EA*S" : "EA";
      if (applied != nullptr) {
        factor = unitFactor(applied);
        scaleAll();
      } else {
        done = false;
      }
    } else {
      done = false;
    }
    if (done) continue;
    // With an empty signature text(0) is "1", so the values stay as they are; otherwise each
    // position is converted by its own text and extras take the last factor.
    factor = unitFactor(text(0));
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (k < unit->texts.size()) convertUnitValue(unit->texts[k].c_str(), &values[k], &factor, sourceScale, targetScale);
      else values[k] *= factor;
    }
  }
}

void convertDependencyTableUnits(const char* sourceScale, const char* targetScale) {
  const int32_t last = lastIndex(kDbPropMultiplier);
  for (int32_t i = 0; i <= last; ++i) {
    std::span<int32_t> multiplier = mdbIntView(kDbPropMultiplier, i, 0);
    // Skips records shorter than two values or with a negative table index; only kKwTime,
    // kKwSigEquiv and kKwTemp variables are converted, by the first unit of their signature.
    if (multiplier.size() < 2 || multiplier[1] < 0) continue;
    const KeywordCode variable = absInt(multiplier[0]);
    if (variable != kKwTime && variable != kKwSigEquiv && variable != kKwTemp) continue;
    const cunit* unit = findUnitSignature(variable);
    if (unit == nullptr || unit->texts.empty()) continue;
    const char* text = unit->texts[0].c_str();
    std::span<double> table = mdbRealView(kDbPropMultiplierTable, multiplier[1], 0);
    if (table.size() < 2) continue;
    const int32_t tableType = static_cast<int32_t>(table[1]);
    double factor = 1.0;
    // In type 0, table[2] counts the values from position 3, and the abscissas sit at 3, 5, 7 and
    // so on; only they are converted, so a count of 6 converts positions 3, 5 and 7 and leaves the
    // ordinates.
    if (tableType == 0 && table.size() >= 3) {
      // The count never reaches past the values the record holds.
      const std::size_t available = table.size() - 3;
      const std::size_t count = std::min<std::size_t>(std::max(0, static_cast<int32_t>(table[2])), available);
      for (std::size_t p = 0; 2 * p < count; ++p)
        convertUnitValue(text, &table[3 + 2 * p], &factor, sourceScale, targetScale);
    } else if (tableType == 100 && variable == kKwTemp && table.size() >= 6) {
      const double scale = table[2];
      const double offset = table[4];
      const std::size_t available = table.size() - 6;
      const std::size_t count = std::min<std::size_t>(std::max(0, static_cast<int32_t>(table[5])), available);
      std::vector<double> rewritten{1.0, 0.0, static_cast<double>(count)};
      rewritten.insert(rewritten.end(), table.begin() + 6, table.end());
      for (std::size_t p = 0; 2 * p < count; ++p) {
        double& x = rewritten[3 + 2 * p];
        x = scale * x + offset;
        convertUnitValue(text, &x, &factor, sourceScale, targetScale);
      }
      mdbWriteRealRecord(kDbPropMultiplierTable, multiplier[1], rewritten.data(),
                         static_cast<int32_t>(rewritten.size()));
    } else {
      logMessage("Property dependency tables other than piece-wise-linear are not converted!");
    }
  }
}

}  // namespace

void convertTemperature(double* value, const char* sourceTemperatureScale, const char* targetTemperatureScale) {
  // A null scale reads as the terminator and so as kelvin. Example: 20 from "C" to "F" gives
  // 293.15 kelvin, then 293.15*9/5 - 459.67 = 68.
  const char from = sourceTemperatureScale ? sourceTemperatureScale[0] : '\0';
  const char to = targetTemperatureScale ? targetTemperatureScale[0] : '\0';
  double kelvin = *value;
  if (from == 'C') kelvin = *value + 273.15;
  else if (from == 'F') kelvin = (*value + 459.67) * 5.0 / 9.0;
  if (to == 'C') *value = kelvin - 273.15;
  else if (to == 'F') *value = kelvin * 9.0 / 5.0 - 459.67;
  else *value = kelvin;
}

bool convertUnitValue(const char* text, double* value, double* factor, const char* sourceTemperatureScale,
                      const char* targetTemperatureScale) {
  *factor = 1.0;
  if (std::strcmp(text, "1") == 0) return true;
  if (std::strcmp(text, "TEMP") == 0) {
    convertTemperature(value, sourceTemperatureScale, targetTemperatureScale);
    return true;
  }
  double result = 0.0;
  // Only a zero return from the evaluator applies the result; any other return leaves the value
  // and a factor of 1.
  if (evaluateExpression(text, &result) == 0) {
    *factor = result;
    *value *= result;
  }
  return true;
}

void convertRecordStoreUnits(const UnitScales& source, const UnitScales& target, const char* sourceTemperatureScale,
                             const char* targetTemperatureScale) {
  // Example: source length 1 and target length 0.001 give L = 1000, so a length of 2 becomes 2000
  // and, with F at 1, an F/L/L value is divided by a million.
  const Ratios r{source.force / target.force,         source.length / target.length,
                 source.time / target.time,           source.mass / target.mass,
                 source.temperature / target.temperature, source.energy / target.energy,
                 source.voltage / target.voltage,     source.current / target.current};
  setExpressionVariable("F", r.force);
  setExpressionVariable("L", r.length);
  setExpressionVariable("S", r.time);
  setExpressionVariable("M", r.mass);
  setExpressionVariable("T", r.temperature);
  setExpressionVariable("Q", r.energy);
  setExpressionVariable("V", r.voltage);
  setExpressionVariable("EA", r.current);
  // A is bound to 1, so texts that use it convert as if it were absent.
  setExpressionVariable("A", 1.0);
  // Only warns; the conversion goes on with the target time unit.
  if (mdbHasRecord(kDbOptRotatingframe, 0, 0) && std::fabs(target.time - 1.0) > 1e-5)
    logRealValue("Warning, Rotation reference frame can only be unit time/step! Current time unit = ", target.time);
  // The order matters: the conductivity signatures must be in place before the database pass reads
  // them, and the variables stay bound until the last pass ends.
  convertTimeFunctionUnits(r);
  registerConductivitySignatures();
  convertDatabases(sourceTemperatureScale, targetTemperatureScale);
  convertBoundaryConditionUnits(r, sourceTemperatureScale, targetTemperatureScale);
  convertDependencyTableUnits(sourceTemperatureScale, targetTemperatureScale);
  clearExpressionVariables();
}

}  // namespace vorbix
