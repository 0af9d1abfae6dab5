// Unit conversion of the record store through the unit signatures and the evaluator.

#include "core/store/unit_conversion.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/numerics/expression.h"
#include "core/store/keyword_code.h"
#include "core/store/unit_signature.h"
#include "store_fixture.h"
#include "support/recording_window.h"

namespace vorbix {
namespace {

// Each case gets a fresh record store from StoreTest, with the schema built in three dimensions;
// the line rule for boundary condition 1 below depends on that dimension.
class UnitConversion : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    initSchema(3);
  }
  // Copies record `index` from slot 0 into a vector, so that a whole record can be compared with
  // one EXPECT_EQ.
  std::vector<double> real(int32_t database, int32_t index) {
    auto view = mdbRealView(database, index, 0);
    return {view.begin(), view.end()};
  }
  void writeInt(int32_t database, int32_t index, std::vector<int32_t> values) {
    mdbWriteIntRecord(database, index, values.data(), static_cast<int32_t>(values.size()));
  }
  void writeReal(int32_t database, int32_t index, std::vector<double> values) {
    mdbWriteRealRecord(database, index, values.data(), static_cast<int32_t>(values.size()));
  }
  // One boundary-condition set at index j.
  void boundaryCondition(int32_t j, std::vector<int32_t> type, std::vector<int32_t> variables,
                         std::vector<double> values, std::vector<int32_t> geometry = {}) {
    // Marks set j as a boundary condition. The geometry record is written only when one is given,
    // so sets 0 and 2 to 5 have none.
    writeInt(kDbBcCondition, j, {1});
    writeInt(kDbBcType, j, type);
    writeInt(kDbBcTypeVariables, j, variables);
    writeReal(kDbBcTypeValues, j, values);
    if (!geometry.empty()) writeInt(kDbBcGeometry, j, geometry);
  }
  // Default scales, taken as the source units in every conversion below. Converting to
  // `millimetres` multiplies lengths by 1000 and stresses (F/L^2) by 1e-6: 210000 becomes 0.21.
  UnitScales metres;       // N, m, s, kg ...
  UnitScales millimetres = [] {
    UnitScales s;
    s.length = 0.001;
    return s;
  }();
};

// Each case is checked by hand. 100 C is 100·9/5 + 32 = 212 F. 32 F is 0 C, which is 273.15 K. The
// case of 300 "c" expects 300 − 273.15, so that lowercase unit is not read as Celsius. At −40 the
// Fahrenheit and Celsius scales meet.
TEST(Temperature, ConvertsThroughKelvin) {
  struct Case {
    double value;
    const char* from;
    const char* to;
    double expected;
  } cases[] = {{100, "C", "F", 212}, {32, "F", "K", 273.15}, {300, "c", "C", 26.85}, {0, "C", "K", 273.15},
               {-40, "F", "C", -40}};
  for (const Case& c : cases) {
    double value = c.value;
    convertTemperature(&value, c.from, c.to);
    EXPECT_NEAR(value, c.expected, 1e-10) << c.value << " " << c.from << " to " << c.to;
  }
}

// The factor text is evaluated with the expression variables: F/L^2 = 1e-3 / 1e6 = 1e-9, so 5
// becomes 5e-9. The variables are global, so they are cleared at the end.
TEST(UnitValue, FactorsByText) {
  setExpressionVariable("F", 1e-3);
  setExpressionVariable("L", 1e3);
  double value = 5.0;
  double factor = 0.0;
  convertUnitValue("F/L^2", &value, &factor, "K", "K");
  EXPECT_DOUBLE_EQ(factor, 1e-9);
  EXPECT_DOUBLE_EQ(value, 5e-9);
  value = 5.0;
  convertUnitValue("1", &value, &factor, "K", "K");
  EXPECT_EQ(factor, 1.0);
  EXPECT_EQ(value, 5.0);
  // The factor still holds 1.0 from the previous call, so this check cannot tell an unchanged
  // factor from one reset to 1.
  convertUnitValue("X/L", &value, &factor, "K", "K");  // does not evaluate: unchanged
  EXPECT_EQ(factor, 1.0);
  EXPECT_EQ(value, 5.0);
  value = 100.0;
  // "TEMP" goes by the temperature units with a factor of 1. 100 C becomes 212 F.
  convertUnitValue("TEMP", &value, &factor, "C", "F");
  EXPECT_EQ(factor, 1.0);
  EXPECT_NEAR(value, 212.0, 1e-12);
  clearExpressionVariables();
}

// The second value of the record is a dependency reference and keeps 3.0. Only the modulus is
// scaled as a stress, by 1e-6.
TEST_F(UnitConversion, YoungModulusSkipsItsDependencyReference) {
  writeReal(kDbPropYoungModulus, 0, {210000.0, 3.0});
  convertRecordStoreUnits(metres, millimetres, "K", "K");
  EXPECT_EQ(real(kDbPropYoungModulus, 0), (std::vector<double>{210000.0 * 1e-6, 3.0}));
  ExpressionVariable* found = nullptr;
  ExpressionVariable* previous = nullptr;
  // After the conversion, the F and L variables it set are gone. The lookup fails and leaves
  // `previous` null.
  EXPECT_FALSE(findExpressionVariable("L", &found, &previous));  // the variables are removed
  EXPECT_EQ(previous, nullptr);
}

TEST_F(UnitConversion, ValuesPastTheSignatureTakeTheLastFactor) {
  // geom_point "L,L,L": a fourth value shares the length unit; geom_line ends with "1".
  writeReal(kDbGeomPoint, 0, {1.0, 2.0, 3.0, 4.0});
  // The expected record shows that only the first three values and the seventh are scaled by 1000.
  // The values past the signature keep the factor 1 of its last entry, so 7 and 9 are unchanged.
  writeReal(kDbGeomLine, 0, {1, 1, 1, 5, 5, 5, 2, 7, 9});
  convertRecordStoreUnits(metres, millimetres, "K", "K");
  EXPECT_EQ(real(kDbGeomPoint, 0), (std::vector<double>{1000, 2000, 3000, 4000}));
  EXPECT_EQ(real(kDbGeomLine, 0), (std::vector<double>{1000, 1000, 1000, 5, 5, 5, 2000, 7, 9}));
}

// In `target`, L = 1000 and F = 0.001. Set 0 is F/L^2 times L^2: 2 · 1e-3 = 2e-3. Set 1 is stress
// times L: 2 · 1e-9 · 1e3 = 2e-6. Set 2 is F·L = 1, so both values stay. Set 3 is F: 2e-3. Set 5
// is L, then the last factor carried on: 1000 and 2000.
TEST_F(UnitConversion, BoundaryConditionsByTheirRules) {
  boundaryCondition(0, {kKwBcForce, -kKwTotal}, {kKwDispx}, {2.0});   // stress times L^2
  boundaryCondition(1, {kKwBcForce}, {kKwDispx}, {2.0}, {2});         // line rule in 3-D
  boundaryCondition(2, {kKwBcNodeapplied}, {kKwRotx}, {2.0, 4.0});     // F*L
  boundaryCondition(3, {kKwBcNodeapplied}, {kKwDispy}, {2.0});         // F
  boundaryCondition(4, {kKwBcNodefixed}, {kKwDispx, kKwDispy, kKwTemp}, {1.0, 2.0, 20.0, 5.0});  // per variable
  boundaryCondition(5, {kKwDispx}, {kKwDispx}, {1.0, 2.0});  // per text of the type, then the last factor
  UnitScales target;
  target.length = 0.001;  // L = 1000
  target.force = 1000.0;  // F = 0.001
  // With "C" to "C", the temperature value 20 of set 4 passes through with a factor of 1.
  convertRecordStoreUnits(metres, target, "C", "C");
  EXPECT_DOUBLE_EQ(real(kDbBcTypeValues, 0)[0], 2.0 * 1e-3 / 1e6 * 1e6);
  EXPECT_DOUBLE_EQ(real(kDbBcTypeValues, 1)[0], 2.0 * 1e-3 / 1e6 * 1e3);
  EXPECT_EQ(real(kDbBcTypeValues, 2), (std::vector<double>{2.0, 4.0}));  // 1e-3 * 1e3
  EXPECT_DOUBLE_EQ(real(kDbBcTypeValues, 3)[0], 2e-3);
  // bc_nodefixed has no keyword signature, so each value by its variable (L, L, TEMP); the
  // fourth takes the running factor of the last converted value (TEMP: 1).
  EXPECT_EQ(real(kDbBcTypeValues, 4), (std::vector<double>{1000.0, 2000.0, 20.0, 5.0}));
  EXPECT_EQ(real(kDbBcTypeValues, 5), (std::vector<double>{1000.0, 2000.0}));
}

TEST_F(UnitConversion, TimeFunctionsAndDependencyTables) {
  // In target units, S = 1/60 and L = 1000. Only the table times are divided by 60 (2.0 becomes
  // 2/60). For the sine, the amplitude is scaled as a length and the period as a time.
  writeReal(kDbBcTime, 0, {1, 0, 0.0, 0.0, 2.0, 1.0});      // table: time, value
  writeReal(kDbBcAuxTime, 0, {3, 0, 2.0, 10.0});             // sine: amplitude in L, period in S
  writeInt(kDbPropMultiplier, 0, {-kKwTemp, 0});
  writeReal(kDbPropMultiplierTable, 0, {0, 100, 2.0, 0, 10.0, 4, 1.0, 0.5, 2.0, 0.7});
  writeInt(kDbPropMultiplier, 1, {-kKwTime, 1});
  writeReal(kDbPropMultiplierTable, 1, {0, 0, 99, 1.0, 0.5, 2.0, 0.7});  // a count past the record
  writeInt(kDbPropMultiplier, 2, {-kKwSigEquiv, 2});
  writeReal(kDbPropMultiplierTable, 2, {0, 3, 1, 2});                   // not piecewise-linear
  UnitScales target;
  target.time = 60.0;     // S = 1/60
  target.length = 0.001;  // L = 1000
  // The window must exist before the conversion to catch the warning printed for the third table.
  test::RecordingWindow window;
  convertRecordStoreUnits(metres, target, "C", "K");
  EXPECT_EQ(real(kDbBcTime, 0), (std::vector<double>{1, 0, 0.0, 0.0, 2.0 / 60.0, 1.0}));
  EXPECT_EQ(real(kDbBcAuxTime, 0), (std::vector<double>{3, 0, 2000.0, 10.0 / 60.0}));
  // Type 100 on temp: x = 2 x + 10 (Celsius) then to kelvin, written back as a type-0 table.
  const std::vector<double> temp = real(kDbPropMultiplierTable, 0);
  // The type-100 table is rewritten shorter, as 7 values instead of 10. Its points 1.0 and 2.0
  // become 2·1+10 = 12 and 2·2+10 = 14 degrees Celsius, then 285.15 and 287.15 K. The values 0.5
  // and 0.7 stay.
  ASSERT_EQ(temp.size(), 7u);
  EXPECT_EQ(temp[0], 1.0);
  EXPECT_EQ(temp[1], 0.0);
  EXPECT_EQ(temp[2], 4.0);
  EXPECT_NEAR(temp[3], 12.0 + 273.15, 1e-12);
  EXPECT_EQ(temp[4], 0.5);
  EXPECT_NEAR(temp[5], 14.0 + 273.15, 1e-12);
  EXPECT_EQ(temp[6], 0.7);
  // The declared count of 99 runs past the record; the two time points held are still divided by
  // 60, and nothing else changes.
  EXPECT_EQ(real(kDbPropMultiplierTable, 1), (std::vector<double>{0, 0, 99, 1.0 / 60.0, 0.5, 2.0 / 60.0, 0.7}));
  EXPECT_EQ(real(kDbPropMultiplierTable, 2), (std::vector<double>{0, 3, 1, 2}));
  EXPECT_NE(window.text().find("Property dependency tables other than piece-wise-linear are not converted!"),
            std::string::npos);
}

// A target time unit other than the default (60 here) in the presence of a rotating frame must
// print the warning; the record values are not checked.
TEST_F(UnitConversion, RotatingFrameWarnsOfAnotherTimeUnit) {
  writeReal(kDbOptRotatingframe, 0, {1, 2, 3, 0, 0, 1, 0, 0, 0});
  UnitScales target;
  target.time = 60.0;
  test::RecordingWindow window;
  convertRecordStoreUnits(metres, target, "K", "K");
  EXPECT_NE(window.text().find("Warning, Rotation reference frame can only be unit time/step! Current time unit ="),
            std::string::npos);
}

}  // namespace
}  // namespace vorbix
