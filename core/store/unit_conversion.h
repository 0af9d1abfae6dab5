#pragma once
// Unit conversion of the model data in the record store (material properties, boundary
// conditions and their time functions, geometry, node properties, system options, dependency
// tables) from one unit system to another, through the unit signatures and the expression
// evaluator. Runs on the analysis thread outside parallel regions; it uses the evaluator's
// process-wide variables and removes them all when it ends.

namespace vorbix {

// One unit system: the size of each base unit in a common reference unit, so that a value
// times source scale / target scale is the value in the target unit.
struct UnitScales {
  double length = 1.0;
  double force = 1.0;
  double mass = 1.0;
  double energy = 1.0;
  double time = 1.0;
  double temperature = 1.0;
  double voltage = 1.0;
  double current = 1.0;
};

// Converts version 0 of the record store in place. The temperature scales are texts whose
// first character names the scale: "C" Celsius, "F" Fahrenheit, anything else kelvin.
void convertRecordStoreUnits(const UnitScales& source, const UnitScales& target, const char* sourceTemperatureScale,
                             const char* targetTemperatureScale);

// Converts one value by one unit text with the evaluator's current variables and leaves in
// factor the multiplier applied: 1 for "1", for "TEMP" (converted between the temperature
// scales) and for a text that does not evaluate (the value is then left as it is).
bool convertUnitValue(const char* text, double* value, double* factor, const char* sourceTemperatureScale,
                      const char* targetTemperatureScale);

// Converts one absolute temperature between the scales, through kelvin.
void convertTemperature(double* value, const char* sourceTemperatureScale, const char* targetTemperatureScale);

}  // namespace vorbix
