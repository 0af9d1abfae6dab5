// Material property evaluation: members in binding order scaled by table, polynomial and
// power-law multipliers of time, nodal values and equivalent stresses; the reports of unknown
// variables and non-increasing tables; one resolution of a name under concurrent evaluation;
// property records of the record store with their chains of stored multipliers.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "element_fixture.h"
#include "elements/common/property_evaluation.h"
#include "elements/materials/continuum_material.h"
#include "model/model_classes.h"

namespace vorbix::test {
namespace {

// Point state layout: 0 temp, then sig_xx ... sig_zz at 1..6, eps_xx ... eps_zz at 7..12.
class PropertyEvaluationTest : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    initSchema(3);
    mdbSetDerivedWidths(kDbTetra10, 13);
    std::vector<int32_t> codes = {kKwTemp};
    for (int32_t k = 0; k < 6; ++k) codes.push_back(kKwSigXx + k);
    for (int32_t k = 0; k < 6; ++k) codes.push_back(kKwEpsXx + k);
    int32_t count = 13;
    mdbAccessRecord(kDbLayoutResultCodes, 0, codes.data(), nullptr, &count, 0, kAccessWrite);
    property_.value = 10.0;
    state_.assign(13, 0.0);
  }
  cprop_multiplier* add(const wchar_t* variable, int32_t type, std::vector<double> data) {
    auto m = std::make_unique<cprop_multiplier>();
    m->svariable = variable;
    m->type = type;
    m->rdata = std::move(data);
    property_.prop_multiplier.append(std::move(m));
    return property_.prop_multiplier[property_.prop_multiplier.size() - 1];
  }
  void clearMultipliers() { property_.prop_multiplier.clear(); }
  int32_t evaluate() {
    out_[0] = out_[1] = -1.0;
    count_ = -1;
    return evaluateMaterialProperty(&property_, property_.prop_multiplier, 1, state_.data(), out_, &count_);
  }
  void writeTime(double time, double increment) {
    int32_t one = 1;
    mdbAccessRecord(kDbCurrentTime, 0, nullptr, &time, &one, 0, kAccessWrite);
    mdbAccessRecord(kDbTimeIncrement, 0, nullptr, &increment, &one, 1, kAccessWrite);
  }

  cprop_young_modulus property_;
  std::vector<double> state_;
  double out_[2] = {};
  int32_t count_ = 0;
};

TEST_F(PropertyEvaluationTest, MembersWithoutMultipliersAndNullProperty) {
  EXPECT_EQ(evaluate(), 1);
  EXPECT_EQ(count_, 1);
  EXPECT_EQ(out_[0], 10.0);
  EXPECT_EQ(out_[1], -1.0);
  EXPECT_EQ(evaluateMaterialProperty(nullptr, property_.prop_multiplier, 1, state_.data(), out_, &count_), 0);
}

// The first value of a property is the evaluator's first value, or the fallback when the
// evaluator gives none: with and without multipliers, empty multipliers, unset values, several
// members.
TEST_F(PropertyEvaluationTest, FirstValueIsTheEvaluatorsFirstValue) {
  const auto evaluatorFirst = [&](const auto* property, double fallback) {
    if (property == nullptr) return fallback;
    double values[64];
    int32_t count = 0;
    if (evaluateMaterialProperty(property, property->prop_multiplier, 1, state_.data(), values, &count) == 0 ||
        count < 1) {
      return fallback;
    }
    return values[0];
  };
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  state_[0] = 4.0;
  cprop_anisotropic_young young;
  young.ea = -0.0;
  young.eb = 2.0;
  young.ec = 3.0;
  const struct {
    const char* name;
    std::vector<std::vector<double>> polynomials;  // one multiplier of temp each
    double value;
  } cases[] = {
      {"no multiplier", {}, 10.0},
      {"unset value", {}, kUnsetDouble},
      {"signed zero", {}, -0.0},
      {"one multiplier", {{2.0}}, 10.0},
      {"empty multipliers only", {{}, {}}, 10.0},
      {"empty then scaling", {{}, {0.0, 0.75}}, 10.0},
  };
  for (const auto& c : cases) {
    clearMultipliers();
    young.prop_multiplier.clear();
    for (const auto& data : c.polynomials) {
      add(L"temp", 1, data);
      auto m = std::make_unique<cprop_multiplier>();
      m->svariable = L"temp";
      m->type = 1;
      m->rdata = data;
      young.prop_multiplier.append(std::move(m));
    }
    property_.value = c.value;
    young.ea = c.value;
    const double expected = evaluatorFirst(&property_, -7.0);
    EXPECT_TRUE(same(firstPropertyValue(&property_, 1, state_.data(), -7.0), expected)) << c.name;
    EXPECT_TRUE(same(firstPropertyValue(&young, 1, state_.data(), -7.0), evaluatorFirst(&young, -7.0))) << c.name;
    EXPECT_EQ(c.polynomials.size() == 2 && c.polynomials[1].empty(), expected == -7.0) << c.name;
  }
  EXPECT_EQ(firstPropertyValue(static_cast<const cprop_young_modulus*>(nullptr), 1, state_.data(), -7.0), -7.0);
}

TEST_F(PropertyEvaluationTest, FactorsFollowTheirMultipliers) {
  const struct {
    int32_t type;
    std::vector<double> data;
    double x;
    double factor;
  } cases[] = {
      {0, {0, 1, 100, 3}, 50.0, 2.0},  {0, {0, 1, 100, 3}, -5.0, 1.0}, {0, {0, 1, 100, 3}, 150.0, 3.0},
      {0, {5, 7}, -3.0, 7.0},          {0, {5, 7}, 30.0, 7.0},         {1, {2, 0.5}, 4.0, 4.0},
      {2, {3, 2}, 2.0, 12.0},          {2, {3, 2}, 0.0, 0.0},          {2, {3, 0}, 0.0, 3.0},
      {7, {3, 2}, 2.0, 1.0},
  };
  for (const auto& c : cases) {
    clearMultipliers();
    add(L"temp", c.type, c.data);
    state_[0] = c.x;
    EXPECT_EQ(evaluate(), 2);
    EXPECT_TRUE(near(out_[0], 10.0 * c.factor)) << c.type << " x=" << c.x;
    EXPECT_EQ(property_.prop_multiplier[0]->svariable.isNull(), true);
    EXPECT_EQ(property_.prop_multiplier[0]->resolvedVariableCode.load(), kKwTemp);
  }
}

TEST_F(PropertyEvaluationTest, MultipliersCombineAndEmptyOnesAreSkipped) {
  state_[0] = 4.0;
  add(L"temp", 1, {});
  add(L"temp", 1, {2.0});
  EXPECT_EQ(evaluate(), 2);
  EXPECT_EQ(out_[0], 20.0);
  EXPECT_EQ(count_, 1);
  add(L"temp", 1, {0.0, 0.75});  // 3 at x = 4
  EXPECT_EQ(evaluate(), 2);
  EXPECT_EQ(out_[0], 60.0);
  clearMultipliers();
  add(L"temp", 0, {});
  add(L"temp", 1, {});
  EXPECT_EQ(evaluate(), 0);
  EXPECT_EQ(out_[0], -1.0);
}

TEST_F(PropertyEvaluationTest, TimeVariableIsTheStepEndTime) {
  writeTime(2.0, 0.5);
  add(L"time", 1, {0.0, 1.0});
  EXPECT_EQ(evaluate(), 2);
  EXPECT_EQ(out_[0], 25.0);
  // At the first step the time record is absent and the increment alone counts.
  mdbDeleteRecord(kDbCurrentTime, 0, 0);
  EXPECT_EQ(evaluate(), 2);
  EXPECT_EQ(out_[0], 5.0);
}

TEST_F(PropertyEvaluationTest, EquivalentStressAndStrainOfThePointState) {
  add(L"sig_equiv", 1, {0.0, 1.0});
  state_[1 + 1] = 1.0;  // pure shear sig_xy = 1
  EXPECT_EQ(evaluate(), 2);
  EXPECT_TRUE(near(out_[0], 10.0 * std::sqrt(3.0)));
  clearMultipliers();
  add(L"eps_equiv", 1, {0.0, 1.0});
  state_[7] = 1.5;  // uniaxial strain eps_xx
  EXPECT_EQ(evaluate(), 2);
  EXPECT_GT(out_[0], 0.0);
}

TEST_F(PropertyEvaluationTest, UnknownVariablesAndDecreasingTablesStopTheRun) {
  add(L"no_such_variable", 1, {1.0});
  EXPECT_THROW(evaluate(), ProcessError);
  EXPECT_NE(windowText().find("The database name is  prop_multiplier\n"), std::string::npos);
  EXPECT_NE(windowText().find("The error is at index  -1\n"), std::string::npos);
  window_.clear();
  clearMultipliers();
  add(L"dispx", 1, {1.0});  // a keyword that is not in the value layout
  EXPECT_THROW(evaluate(), ProcessError);
  EXPECT_NE(windowText().find("at index  " + std::to_string(kKwDispx)), std::string::npos);
  window_.clear();
  clearMultipliers();
  add(L"temp", 0, {0, 1, 0, 2, 5, 3});
  state_[0] = 4.0;
  EXPECT_THROW(evaluate(), ProcessError);
  EXPECT_NE(windowText().find("The database name is  prop_multiplier_table\n"), std::string::npos);
  EXPECT_NE(windowText().find("The error is at index  0\n"), std::string::npos);
}

// Property records of the record store with multipliers kept in databases 67 to 69.
class StoredPropertyTest : public PropertyEvaluationTest {
 protected:
  static void reals(int32_t database, int32_t index, std::vector<double> values) {
    mdbWriteRealRecord(database, index, values.data(), static_cast<int32_t>(values.size()));
  }
  static void ints(int32_t database, int32_t index, std::vector<int32_t> values) {
    mdbWriteIntRecord(database, index, values.data(), static_cast<int32_t>(values.size()));
  }
  std::vector<double> valuesOf(int32_t database, int32_t index, int32_t expectedResult = 1) {
    std::vector<double> values = {-1.0};
    EXPECT_EQ(mdbPropertyValue(database, index, state_.data(), values), expectedResult);
    return values;
  }
  void SetUp() override {
    PropertyEvaluationTest::SetUp();
    // Multiplier 5: the table of temperature 7, (0, 1) to (100, 2), then multiplier 6: the map
    // x 2 + 1 of the step-end time into the polynomial 1 + 0.5 x of table 8, about the offset 100.
    ints(kDbPropMultiplier, 5, {kKwTemp, 7, 6});
    ints(kDbPropMultiplier, 6, {kKwTime, 8, 6});
    reals(kDbPropMultiplierTable, 7, {0, 4, 0, 1, 100, 2});
    reals(kDbPropMultiplierTable, 8, {101, 2, 1, 0.5, 2, 1, 100});
    writeTime(1.5, 0.5);
    state_[0] = 50.0;
  }
};

TEST_F(StoredPropertyTest, ValuesFollowTheirChainsOfMultipliers) {
  // 200 x 1.5 = 300 at temperature 50; the time 2 maps to 5, e = 3.5: (300 - 100) 3.5 + 100.
  ints(kDbPropMultiplierData, 3, {5});
  reals(kDbPropYoungModulus, 1, {200, 3});
  EXPECT_EQ(valuesOf(kDbPropYoungModulus, 1), (std::vector<double>{800}));
  EXPECT_EQ(mdbPropertyMultiplierIndex(kDbPropYoungModulus, 1), 3);
  // A chain of the temperature table alone (its next index is itself).
  ints(kDbPropMultiplier, 9, {kKwTemp, 7, 9});
  ints(kDbPropMultiplierData, 2, {9});
  reals(kDbPropYoungModulus, 2, {200, 2});
  EXPECT_EQ(valuesOf(kDbPropYoungModulus, 2), (std::vector<double>{300}));
  // One list entry per value, the last repeating; a negative entry leaves its values alone.
  ints(kDbPropMultiplierData, 4, {9, -1});
  reals(kDbPropAnisotropicYoung, 1, {10, 20, 30, 4});
  EXPECT_EQ(valuesOf(kDbPropAnisotropicYoung, 1), (std::vector<double>{15, 20, 30}));
  ints(kDbPropMultiplierData, 4, {-1, 9});
  EXPECT_EQ(valuesOf(kDbPropAnisotropicYoung, 1), (std::vector<double>{10, 30, 45}));
  // A list index that names no list: the values without the index.
  reals(kDbPropYoungModulus, 3, {200, 11});
  EXPECT_EQ(valuesOf(kDbPropYoungModulus, 3), (std::vector<double>{200}));
  EXPECT_EQ(mdbPropertyMultiplierIndex(kDbPropYoungModulus, 3), 11);
}

TEST_F(StoredPropertyTest, RecordsWithoutAListAreCopied) {
  // Shorter than the width (2): no list index in it.
  reals(kDbPropYoungModulus, 1, {200});
  EXPECT_EQ(valuesOf(kDbPropYoungModulus, 1), (std::vector<double>{200}));
  EXPECT_EQ(mdbPropertyMultiplierIndex(kDbPropYoungModulus, 1), 0);
  // A database that carries no multipliers: the whole record.
  reals(kDbPropMooneyRivlin, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(valuesOf(kDbPropMooneyRivlin, 1), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(mdbPropertyMultiplierIndex(kDbPropMooneyRivlin, 1), 0);
  // No record.
  EXPECT_TRUE(valuesOf(kDbPropYoungModulus, 9, 0).empty());
  EXPECT_EQ(mdbPropertyMultiplierIndex(kDbPropYoungModulus, 9), 0);
}

TEST_F(StoredPropertyTest, BrokenChainsAndTablesStopTheRun) {
  reals(kDbPropYoungModulus, 1, {200, 3});
  std::vector<double> values;
  // A chain that comes back to its start (5, 6, 5, ...).
  ints(kDbPropMultiplierData, 3, {5});
  ints(kDbPropMultiplier, 6, {kKwTime, 8, 5});
  EXPECT_THROW(mdbPropertyValue(kDbPropYoungModulus, 1, state_.data(), values), ProcessError);
  EXPECT_NE(windowText().find("The database name is  prop_multiplier\n"), std::string::npos);
  // A table cut short of its count.
  window_.clear();
  ints(kDbPropMultiplier, 6, {kKwTime, 8, 6});
  reals(kDbPropMultiplierTable, 8, {101, 2, 1, 0.5, 2, 1});
  EXPECT_THROW(mdbPropertyValue(kDbPropYoungModulus, 1, state_.data(), values), ProcessError);
  EXPECT_NE(windowText().find("The database name is  prop_multiplier_table\n"), std::string::npos);
  EXPECT_NE(windowText().find("The error is at index  8\n"), std::string::npos);
  // A variable that the point does not hold.
  window_.clear();
  ints(kDbPropMultiplier, 5, {kKwDispx, 7, 5});
  EXPECT_THROW(mdbPropertyValue(kDbPropYoungModulus, 1, state_.data(), values), ProcessError);
  EXPECT_NE(windowText().find("at index  " + std::to_string(kKwDispx)), std::string::npos);
}

TEST_F(PropertyEvaluationTest, ConcurrentEvaluationsResolveTheNameOnce) {
  add(L"temp", 1, {3.0});
  runState().regionFlag.store(1);
  std::vector<std::thread> threads;
  std::atomic<int32_t> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      double out[2];
      int32_t count = 0;
      for (int i = 0; i < 200; ++i) {
        if (evaluateMaterialProperty(&property_, property_.prop_multiplier, 1, state_.data(), out, &count) != 2 || out[0] != 30.0) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  runState().regionFlag.store(0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(property_.prop_multiplier[0]->svariable.isNull());
}

}  // namespace
}  // namespace vorbix::test
