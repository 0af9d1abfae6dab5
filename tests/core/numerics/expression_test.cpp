// The expression evaluator: precedence, unary minus, functions, variables, errors with their
// position, and numbers read in the C locale.

#include "core/numerics/expression.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "support/recording_window.h"

namespace vorbix {
namespace {

// Variables are cleared before and after each test, so one test's variables never reach another.
class Expression : public ::testing::Test {
 protected:
  void SetUp() override { clearExpressionVariables(); }
  void TearDown() override { clearExpressionVariables(); }
};

struct Case {
  const char* text;
  double value;
};

TEST_F(Expression, EvaluatesTheTableOfValidTexts) {
  setExpressionVariable("x", 2.0);
  setExpressionVariable("F", 10.0);
  setExpressionVariable("L", 4.0);
  // ^ runs left to right, so 2^3^2 = (2^3)^2 = 64. 2+3^2*2 = 2+9*2 = 20 shows ^ binding above *.
  const Case cases[] = {
      {"2^3^2", 64.0},        // left to right
      {"7-2+1", 6.0},         {"8/2*2", 8.0},     {"1-2-3", -4.0},
      {"2*3%4", 6.0},         // the remainder binds tighter than the product
      {"7%3", 1.0},           {"-7%3", -1.0},     // the sign of the left operand
      {"1+2*3", 7.0},         {"(1+2)*3", 9.0},   {"2+3^2*2", 20.0},
      {"-2^2", 4.0},          // the token -2 is a number
      {"-x^2", -4.0},         // 0 minus x squared
      {"2*-3", -6.0},         {"3--2", 5.0},      {"-(1+2)", -3.0},   {"2*-x", -4.0},
      {"abs(-3)", 3.0},       {"SQRT(16)", 4.0},  {"sin(pi/2)", 1.0}, {"PI", M_PI},
      {"cos(0)", 1.0},        {"tan(0)", 0.0},    {"ln(exp(2))", 2.0}, {"atan(1)*4", M_PI},
      {"2*sin(pi/6)+x", 3.0}, {"-1+sqrt(4)", 1.0},
      {"1e-5", 1e-5},         {"2.5E+3", 2500.0}, {".5", 0.5},        {"-.5", -0.5},
      {"2 + 3", 5.0},         {"F / L", 2.5},     {" F/L^2 ", 10.0 / 16.0},
      {"F/L*2", 5.0},
  };
  for (const Case& c : cases) {
    // Seeded so that a result left unset would show.
    double value = -999.0;
    EXPECT_EQ(evaluateExpression(c.text, &value), 0) << c.text << ": " << lastExpressionError().message;
    // The tolerance scales with the value but never drops below 1e-14; for 2500 it is 2.5e-11.
    EXPECT_NEAR(value, c.value, 1e-14 * std::max(1.0, std::fabs(c.value))) << c.text;
  }
}

// Expected return code, the 1-based position, and a part of the message.
struct ErrorCase {
  const char* text;
  int code;
  std::size_t position;
  const char* what;
};

TEST_F(Expression, FailuresNameTheirKindAndPosition) {
  setExpressionVariable("x", 0.0);
  // By this table, -1 is returned for text that cannot be read and -2 for arithmetic failure.
  // Positions count from 1 at the offending token: 3 for y in "2*y+1", 2 for "/" in "1/0". "1e999"
  // is a reading failure, not an arithmetic one.
  const ErrorCase cases[] = {
      {"", -1, 1, "empty expression"},
      {"y", -1, 1, "unknown name 'y'"},
      {"2*y+1", -1, 3, "unknown name 'y'"},
      {"2abc", -1, 1, "not a number '2abc'"},
      {"a0", -1, 1, "unknown name 'a0'"},
      {"sin", -1, 1, "unknown name 'sin'"},
      {"pix", -1, 1, "unknown name 'pix'"},
      {"(2", -1, 3, "missing ')'"},
      {"2*sqrt(4", -1, 9, "missing ')'"},
      {"2)", -1, 2, "')' without '('"},
      {"2+", -1, 3, "operand expected at the end"},
      {"2**3", -1, 3, "operand expected before '*'"},
      {"()", -1, 2, "operand expected before ')'"},
      {"2 3", -1, 1, "not a number '2 3'"},
      {"2(3)", -1, 2, "operator expected"},
      {"1/0", -2, 2, "division by zero"},
      {"1/x", -2, 2, "division by zero"},
      {"5%0", -2, 2, "remainder by zero"},
      {"sqrt(-4)", -2, 1, "square root of a negative value"},
      {"ln(0)", -2, 1, "logarithm of a value not above 0"},
      {"10^400", -2, 3, "result is not a finite number"},
      {"1e999", -1, 1, "not a number '1e999'"},
  };
  for (const ErrorCase& c : cases) {
    double value = 42.0;
    EXPECT_EQ(evaluateExpression(c.text, &value), c.code) << c.text;
    // A failure leaves the output as it was.
    EXPECT_EQ(value, 42.0) << c.text << ": the result is left untouched";
    const ExpressionError& error = lastExpressionError();
    EXPECT_EQ(error.position, c.position) << c.text;
    EXPECT_NE(error.message.find(c.what), std::string::npos) << c.text << ": " << error.message;
    // The message quotes the whole text and names the position.
    EXPECT_NE(error.message.find("\"" + std::string(c.text) + "\""), std::string::npos) << error.message;
    EXPECT_NE(error.message.find("at position " + std::to_string(c.position)), std::string::npos) << error.message;
  }
}

TEST_F(Expression, FloatingPointFailureLogsItsMessageOnce) {
  test::RecordingWindow window;
  double value = 0.0;
  // Only arithmetic failure writes this line to the window, and it has no newline.
  EXPECT_EQ(evaluateExpression("1/0", &value), -2);
  EXPECT_EQ(window.text(), "The expression resulted in a floating point error (e.g. division by zero).");
  EXPECT_EQ(evaluateExpression("(2", &value), -1);  // syntax errors log nothing
  // Still one line after the syntax error.
  EXPECT_EQ(window.lines().size(), 1u);
}

TEST_F(Expression, VariablesAreOverwrittenAndListedInOrder) {
  ExpressionVariable* found = nullptr;
  ExpressionVariable* previous = nullptr;
  EXPECT_FALSE(findExpressionVariable("L", &found, &previous));
  // On a miss in an empty list, previous stays null; on a later miss it is the last entry.
  EXPECT_EQ(previous, nullptr);
  EXPECT_TRUE(setExpressionVariable("L", 2.0));
  // Setting L again updates it in place; found->next being null after EA shows the list holds one
  // L.
  EXPECT_TRUE(setExpressionVariable("L", 3.0));
  EXPECT_TRUE(setExpressionVariable("EA", 5.0));
  double value = 0.0;
  ASSERT_EQ(evaluateExpression("L*L", &value), 0);
  EXPECT_EQ(value, 9.0);
  ASSERT_TRUE(findExpressionVariable("EA", &found, &previous));
  EXPECT_EQ(previous->name, "L");
  EXPECT_EQ(previous->next, found);
  EXPECT_EQ(found->next, nullptr);  // one L and one EA
  EXPECT_FALSE(findExpressionVariable("l", &found, &previous));  // case counts
  EXPECT_EQ(previous->name, "EA");
  // A 32-character name is refused, as is an empty one.
  EXPECT_FALSE(setExpressionVariable(std::string(32, 'a').c_str(), 1.0));
  EXPECT_FALSE(setExpressionVariable("", 1.0));
  clearExpressionVariables();
  EXPECT_EQ(evaluateExpression("L", &value), -1);
}

// Consulted for names not set as variables; returning false leaves the name unknown.
bool resolveDouble(const char* name, double* value) {
  if (std::string(name) != "twice") return false;
  *value = 2.0;
  return true;
}

TEST_F(Expression, TheResolverSuppliesOtherNames) {
  double value = 0.0;
  ASSERT_EQ(evaluateExpression("twice*3", &value, resolveDouble), 0);
  EXPECT_EQ(value, 6.0);
  // The resolver refuses "thrice", so it fails as an unknown name.
  EXPECT_EQ(evaluateExpression("thrice", &value, resolveDouble), -1);
}

TEST_F(Expression, LimitsFailCleanly) {
  // 300 nested parentheses exceed the evaluator's limit, and the message says "too long".
  std::string deep(300, '(');
  deep += "1" + std::string(300, ')');
  double value = 0.0;
  EXPECT_EQ(evaluateExpression(deep.c_str(), &value), -1);
  EXPECT_NE(lastExpressionError().message.find("too long"), std::string::npos);
  std::string longName(300, 'z');
  // A 300-character name also fails with -1.
  EXPECT_EQ(evaluateExpression(longName.c_str(), &value), -1);
}

TEST_F(Expression, NumbersAreReadInTheCLocaleWhateverTheUserLocale) {
  // Copied into a string, since the pointer setlocale returns may be overwritten by the next call.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // Tries a comma-decimal locale; if neither is installed, the test runs in the current one.
  if (german == nullptr) german = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  double value = 0.0;
  EXPECT_EQ(evaluateExpression("1.5*2", &value), 0);
  EXPECT_EQ(value, 3.0);
  // "1,5" fails, so a comma is never taken as a decimal point.
  EXPECT_EQ(evaluateExpression("1,5", &value), -1);
  // Restores the saved numeric locale for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace vorbix
