/*
 * Pins down how a property multiplier turns a variable into a factor, and how
 * evaluatePropertyValues applies multipliers. The laws are checked case by case: type 0
 * interpolates an (x, y) table, type 1 evaluates a polynomial, type 2 a power law, and any other
 * type gives 1. Variable names resolve once to a keyword code. Failures end in a ProcessError, and
 * the fixture captures the logged report through its recording window. The later tests follow
 * values through evaluation: binding order, the product of all factors, skipped multipliers and
 * unset members.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/store/keyword_code.h"
#include "model/property_multiplier.h"
#include "support/recording_window.h"

namespace vorbix {
namespace {

// Builds a multiplier with the given law and data. The variable defaults to temp, which the
// fixture's temperature source answers.
std::unique_ptr<cprop_multiplier> makeMultiplier(int32_t type, std::vector<double> rdata,
                                                 const wchar_t* variable = L"temp") {
  auto multiplier = std::make_unique<cprop_multiplier>();
  multiplier->svariable = variable;
  multiplier->type = type;
  multiplier->rdata = std::move(rdata);
  return multiplier;
}

class PropertyMultiplier : public ::testing::Test {
 protected:
  // Runs before each test, ahead of any name resolution.
  void SetUp() override { fillCodeNames(); }

  // The evaluation point: the temperature is known, nothing else.
  MultiplierVariable temperature(double value) {
    // Answers only the temperature keyword. For any other code it returns false, which evaluation
    // reports as an error carrying that code.
    return [value](KeywordCode code, double* x) {
      if (code != kKwTemp) return false;
      *x = value;
      return true;
    };
  }

  // Runs the call, expects the fatal exit, and returns what was logged.
  template <class Call>
  std::string fatalReport(Call call) {
    // Clearing first keeps earlier lines out of the returned text. If no fatal exit happens, the
    // failure is recorded and the text is still returned.
    window_.clear();
    try {
      call();
      ADD_FAILURE() << "no fatal exit";
    } catch (const ProcessError& error) {
      EXPECT_STREQ(error.what(), kProcessErrorText);
    }
    return window_.text();
  }

  test::RecordingWindow window_;
};

TEST_F(PropertyMultiplier, FactorOfEachLaw) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case gives a law, its data, x and the expected factor. Table {0,1,100,3} at 50
  // interpolates 1 + (3 - 1) * 0.5 = 2, and below the first x or beyond the last it holds the end
  // value. Polynomial coefficients rise in power: {1,-2,0,0.5} at 2 is 1 - 4 + 0 + 4 = 1. The
  // power law {2,3} at 2 is 2 * 2^3 = 16, and without an exponent it gives the coefficient.
  struct Case {
    const char* label;
    int32_t type;
    std::vector<double> rdata;
    double x;
    double factor;
  } cases[] = {
      {"table below the first x", 0, {0, 1, 100, 3}, -5, 1},
      {"table at the first x", 0, {0, 1, 100, 3}, 0, 1},
      {"table inside", 0, {0, 1, 100, 3}, 50, 2},
      {"table at the last x", 0, {0, 1, 100, 3}, 100, 3},
      {"table beyond the last x", 0, {0, 1, 100, 3}, 1000, 3},
      {"table second interval", 0, {0, 1, 10, 2, 20, 4}, 15, 3},
      {"table inner point", 0, {0, 1, 10, 2, 20, 4}, 10, 2},
      {"one pair, below", 0, {0, 7}, -1e6, 7},
      {"one pair, above", 0, {0, 7}, 1e6, 7},
      {"one pair, at", 0, {0, 7}, 0, 7},
      {"conductivity table at 50", 0, {0, 1, 100, 0.5}, 50, 0.75},
      {"trailing value without its y", 0, {0, 1, 100, 3, 200}, 50, 2},
      {"no whole pair", 0, {5}, 3, 1},
      {"table at not-a-number", 0, {0, 1, 100, 3}, nan, 1},
      {"polynomial", 1, {1, 0.5}, 4, 3},
      {"polynomial of 4.105", 1, {2, 0.5}, 4, 4},
      {"cubic", 1, {1, -2, 0, 0.5}, 2, 1},
      {"constant polynomial", 1, {6}, 123, 6},
      {"power law", 2, {2, 3}, 2, 16},
      {"power law of 4.105", 2, {3, 2}, 2, 12},
      {"power law, square root", 2, {1, 0.5}, 9, 3},
      {"power law, zero exponent", 2, {4, 0}, 0, 4},
      {"power law, zero base", 2, {4, 2}, 0, 0},
      {"power law without exponent", 2, {4}, 7, 4},
      {"other law", 7, {5, 5}, 3, 1},
      {"unset law", kUnsetInt, {5, 5}, 3, 1},
  };
  for (const Case& c : cases) {
    auto multiplier = makeMultiplier(c.type, c.rdata);
    double factor = -99.0;
    // The third argument is the multiplier's position and appears only in reports. It is 0 here
    // because no case should report.
    ASSERT_TRUE(multiplierFactor(*multiplier, c.x, 0, &factor)) << c.label;
    // The tolerance grows with the factor, e.g. 1.7e-11 for an expected 16.
    EXPECT_NEAR(factor, c.factor, 1e-12 * (1.0 + std::abs(c.factor))) << c.label;
  }
  // None of the laws may log anything, not even for NaN or a missing exponent.
  EXPECT_TRUE(window_.lines().empty());

  // Without data a multiplier gives no factor at all.
  double untouched = -99.0;
  // Empty data returns false and leaves the output untouched, whatever the law.
  EXPECT_FALSE(multiplierFactor(*makeMultiplier(0, {}), 1.0, 0, &untouched));
  EXPECT_FALSE(multiplierFactor(*makeMultiplier(1, {}), 1.0, 0, &untouched));
  EXPECT_EQ(untouched, -99.0);
}

TEST_F(PropertyMultiplier, TableThatDoesNotIncreaseIsReported) {
  const std::string report69 =
      "Error! Missing or undefined MDB database number  69\nThe database name is  prop_multiplier_table\n"
      "The error is at index  3\n";
  double factor = 0.0;
  // The search meets the bad interval: reported with the multiplier's position.
  EXPECT_EQ(fatalReport([&] { multiplierFactor(*makeMultiplier(0, {0, 1, 0, 2}), 0, 3, &factor); }), report69);
  // At 4, the search meets the 0-to-0 interval before it reaches one that holds 4.
  EXPECT_EQ(fatalReport([&] { multiplierFactor(*makeMultiplier(0, {0, 1, 0, 2, 5, 3}), 4, 3, &factor); }), report69);
  // At 15, the interval 0 to 10 is passed, and the next one runs from 10 down to 5.
  EXPECT_EQ(fatalReport([&] { multiplierFactor(*makeMultiplier(0, {0, 1, 10, 2, 5, 3, 20, 4}), 15, 3, &factor); }),
            report69);
  // Intervals after the one that holds x, and tables left at either end, are not searched:
  // (0, 1, 0, 2) at 0.5 lies beyond the last x and gives the last y.
  window_.clear();
  // The first interval, 0 to 10, holds 4, so the search stops there: 1 + (2 - 1) * 0.4 = 1.4.
  ASSERT_TRUE(multiplierFactor(*makeMultiplier(0, {0, 1, 10, 2, 5, 3}), 4, 3, &factor));
  EXPECT_DOUBLE_EQ(factor, 1.4);
  ASSERT_TRUE(multiplierFactor(*makeMultiplier(0, {0, 1, 0, 2, 0, 3}), -1, 3, &factor));
  EXPECT_EQ(factor, 1.0);
  ASSERT_TRUE(multiplierFactor(*makeMultiplier(0, {0, 1, 0, 2}), 0.5, 3, &factor));
  EXPECT_EQ(factor, 2.0);
  // None of the three successful calls logged anything.
  EXPECT_TRUE(window_.lines().empty());
}

TEST_F(PropertyMultiplier, VariableNameResolvesOnce) {
  auto multiplier = makeMultiplier(0, {0, 1});
  // -1 marks a code that is not yet resolved.
  EXPECT_EQ(multiplier->resolvedVariableCode.load(), -1);
  EXPECT_EQ(multiplierVariableCode(*multiplier), kKwTemp);
  // Resolving clears the name; the second call uses the stored code.
  EXPECT_TRUE(multiplier->svariable.isNull());
  EXPECT_EQ(multiplierVariableCode(*multiplier), kKwTemp);

  // A copy made afterwards depends on the same variable; one made before keeps the name.
  auto before = makeMultiplier(0, {0, 1}, L"time");
  cprop_multiplier copyBefore(*before);
  EXPECT_EQ(copyBefore.svariable.view(), L"time");
  EXPECT_EQ(multiplierVariableCode(*before), kKwTime);
  cprop_multiplier copyAfter(*before);
  EXPECT_TRUE(copyAfter.svariable.isNull());
  EXPECT_EQ(multiplierVariableCode(copyAfter), kKwTime);
  EXPECT_EQ(multiplierVariableCode(copyBefore), kKwTime);

  // Names resolve exactly: a name that differs in capitals is no keyword.
  auto capital = makeMultiplier(0, {0, 1}, L"Temp");
  // A failed resolution also clears the name and yields -1.
  EXPECT_EQ(multiplierVariableCode(*capital), -1);
  EXPECT_TRUE(capital->svariable.isNull());
  EXPECT_EQ(multiplierVariableCode(*makeMultiplier(0, {0, 1}, L"sig_equiv")), kKwSigEquiv);
  EXPECT_EQ(multiplierVariableCode(*makeMultiplier(0, {0, 1}, L"frequency")), kKwFrequency);
  // A null name resolves to -1 as well.
  EXPECT_EQ(multiplierVariableCode(*makeMultiplier(0, {0, 1}, nullptr)), -1);
}

TEST_F(PropertyMultiplier, UnknownVariableIsReported) {
  cprop_young_modulus young;
  young.value = 210000.0;
  young.prop_multiplier.append(makeMultiplier(0, {0, 1, 100, 0.5}, L"Temp"));
  double values[kMaxPropertyValues];
  int32_t count = 0;
  // An unknown name is error 68 with index -1, since it has no keyword code.
  EXPECT_EQ(fatalReport([&] { evaluatePropertyValues(&young, temperature(20.0), values, &count); }),
            "Error! Missing or undefined MDB database number  68\nThe database name is  prop_multiplier\n"
            "The error is at index  -1\n");
  EXPECT_TRUE(young.prop_multiplier[0]->svariable.isNull());

  // A keyword that the evaluation point does not hold is reported with its code.
  cprop_young_modulus displaced;
  displaced.value = 1.0;
  displaced.prop_multiplier.append(makeMultiplier(1, {1, 1}, L"dispx"));
  EXPECT_EQ(fatalReport([&] { evaluatePropertyValues(&displaced, temperature(20.0), values, &count); }),
            "Error! Missing or undefined MDB database number  68\nThe database name is  prop_multiplier\n"
            "The error is at index  " + std::to_string(kKwDispx) + "\n");
}

TEST_F(PropertyMultiplier, ValuesInBindingOrderTimesEveryFactor) {
  double values[kMaxPropertyValues];
  int32_t count = -1;
  // A null property returns 0 and leaves the count as it was.
  EXPECT_EQ(evaluatePropertyValues(nullptr, temperature(0.0), values, &count), 0);
  EXPECT_EQ(count, -1);

  cprop_anisotropic_young young;
  young.ea = 200.0;
  young.eb = 100.0;
  young.ec = 50.0;
  // Without multipliers the result is 1, and the three values come in binding order.
  EXPECT_EQ(evaluatePropertyValues(&young, temperature(0.0), values, &count), 1);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{200.0, 100.0, 50.0}));

  young.prop_multiplier.append(makeMultiplier(1, {0.5}));
  // With a factor applied the result is 2; the constant polynomial 0.5 halves every value.
  EXPECT_EQ(evaluatePropertyValues(&young, temperature(0.0), values, &count), 2);
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{100.0, 50.0, 25.0}));
  young.prop_multiplier.append(makeMultiplier(2, {4.0, 1.0}));  // factor 4 at temperature 1
  // Factors multiply: 0.5 times 4 * 1^1 gives 2, which doubles the original values.
  EXPECT_EQ(evaluatePropertyValues(&young, temperature(1.0), values, &count), 2);
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{400.0, 200.0, 100.0}));

  // Factors 2 and 0.5 leave the values as they are.
  cprop_poisson_ratio poisson;
  poisson.value = 0.3;
  poisson.prop_multiplier.append(makeMultiplier(1, {2.0}));
  poisson.prop_multiplier.append(makeMultiplier(1, {0.5}));
  EXPECT_EQ(evaluatePropertyValues(&poisson, temperature(0.0), values, &count), 2);
  EXPECT_EQ(count, 1);
  EXPECT_DOUBLE_EQ(values[0], 0.3);

  // A multiplier without data is skipped; when all are, nothing is written.
  cprop_mass_density density;
  density.value = 10.0;
  density.prop_multiplier.append(makeMultiplier(0, {}));
  values[0] = -1.0;
  count = -1;
  // A property whose multipliers are all skipped returns 0, unlike one without multipliers, which
  // returns 1 together with its values.
  EXPECT_EQ(evaluatePropertyValues(&density, temperature(0.0), values, &count), 0);
  EXPECT_EQ(values[0], -1.0);
  EXPECT_EQ(count, -1);
  density.prop_multiplier.append(makeMultiplier(1, {2.0}));
  // The second multiplier applies alone: 10 times 2.
  EXPECT_EQ(evaluatePropertyValues(&density, temperature(0.0), values, &count), 2);
  EXPECT_EQ(values[0], 20.0);

  // The conductivity that falls to half over 100 degrees.
  cprop_thermal_conductivity conductivity;
  conductivity.value = 50.0;
  conductivity.prop_multiplier.append(makeMultiplier(0, {0, 1, 100, 0.5}));
  evaluatePropertyValues(&conductivity, temperature(0.0), values, &count);
  EXPECT_DOUBLE_EQ(values[0], 50.0);
  evaluatePropertyValues(&conductivity, temperature(50.0), values, &count);
  // At 50 the table gives 0.75, so 50 * 0.75 = 37.5.
  EXPECT_DOUBLE_EQ(values[0], 37.5);
}

TEST_F(PropertyMultiplier, UnsetMembersPassThroughInOrder) {
  double values[kMaxPropertyValues];
  int32_t count = 0;
  cprop_electric_piezo piezo;
  piezo.piezo_stress = 0;
  piezo.s33g3 = 7.0;
  piezo.s11g2 = 2.0;
  // With no multipliers, the null variable source is never called. All 18 doubles come back, and
  // the unset ones carry the marker.
  EXPECT_EQ(evaluatePropertyValues(&piezo, nullptr, values, &count), 1);
  ASSERT_EQ(count, 18);
  for (int32_t k = 0; k < 18; ++k) {
    // s11g2 is the second value and s33g3 the last.
    if (k == 1) {
      EXPECT_EQ(values[k], 2.0);
    } else if (k == 17) {
      EXPECT_EQ(values[k], 7.0);
    } else {
      EXPECT_TRUE(isUnset(values[k])) << k;
    }
  }

  cprop_magnetic_japplied current;
  current.jz = 5.0;
  // The three components come back in order, and only jz is set.
  EXPECT_EQ(propertyDoubleValues(current, values), 3);
  EXPECT_TRUE(isUnset(values[0]) && isUnset(values[1]));
  EXPECT_EQ(values[2], 5.0);

  cprop_young_modulus young;  // a Young's modulus without its value yields the marker
  EXPECT_EQ(evaluatePropertyValues(&young, nullptr, values, &count), 1);
  EXPECT_TRUE(isUnset(values[0]));

  // Classes without multipliers have none to apply.
  cprop_mohrcoulomb mohr;
  EXPECT_EQ(propertyMultipliers(mohr), nullptr);
  // A null buffer still yields the number of values.
  EXPECT_EQ(propertyDoubleValues(mohr, nullptr), 2);
  cprop_visco_powercreep creep;
  // This class has a multiplier list, and it is returned by address.
  EXPECT_EQ(propertyMultipliers(creep), &creep.prop_multiplier);
}

}  // namespace
}  // namespace vorbix
