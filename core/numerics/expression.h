#pragma once
// The expression evaluator: turns an infix text such as "Q/S/L^2/T^4" or "2*sin(pi/6)+x" into a
// double. It knows + - * / % ^, parentheses, the functions sin( cos( tan( abs( ln( exp( atan(
// sqrt(, the constant pi, variables defined beforehand and an optional resolver for other names.
//
// Precedences (all operators apply left to right): + 2, - 3, * 4, / and % 5, ^ 6. So "-" binds
// tighter than "+", "/" and "%" tighter than "*": 2^3^2 is 64, 2*3%4 is 2*(3%4). A "-" in front
// of a number is part of the number (-2^2 is 4); in front of anything else it is 0 minus its
// operand (-x^2 is -(x^2)).
//
// Numbers are read in the C locale whatever the user's locale. Every failure is an error: a
// malformed text, a name that is neither pi, a variable, a resolver's name nor a whole number
// (-1); division or remainder by zero, the logarithm of a value not above 0, the square root
// of a negative value and any result that is not a finite number (-2). No NaN or infinity is
// ever returned as a value.
//
// The evaluator and its variables are process-wide and unguarded: one evaluation at a time, on
// the analysis thread outside parallel regions.

#include <cstddef>
#include <string>

namespace vorbix {

using ExpressionResolver = bool (*)(const char* name, double* value);

inline constexpr int kExpressionSyntaxError = -1;
inline constexpr int kExpressionFloatingPointError = -2;

// Evaluates text; on success stores the value into result and returns 0. On failure returns
// -1 or -2 and leaves result untouched; lastExpressionError says what and where. A
// floating-point failure also logs "The expression resulted in a floating point error (e.g.
// division by zero)." once.
int evaluateExpression(const char* text, double* result, ExpressionResolver resolver = nullptr);

// The last failure: its code, the 1-based character position in the text where it was found
// and a message naming both ("Syntax error in expression \"2*(3\" at position 5: missing ')'").
struct ExpressionError {
  int code = 0;
  std::size_t position = 0;
  std::string message;
};
const ExpressionError& lastExpressionError();

struct ExpressionVariable {
  std::string name;  // at most 31 characters, case-sensitive
  double value = 0.0;
  ExpressionVariable* next = nullptr;
};

// Defines a variable, or overwrites the value of the variable of exactly that name. A name that
// is empty or longer than 31 characters is refused (false).
bool setExpressionVariable(const char* name, double value);
// Removes every variable.
void clearExpressionVariables();
// Looks for exactly that name. previous: the variable before the found one, or the last
// variable when none was found (null for an empty list).
bool findExpressionVariable(const char* name, ExpressionVariable** found, ExpressionVariable** previous);

}  // namespace vorbix
