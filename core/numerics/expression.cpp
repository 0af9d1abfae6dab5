/*
 * Evaluates infix arithmetic text with two stacks, one of operand values and one of pending
 * operators, reduced by precedence. The Evaluator alternates between two states. The operand state
 * pushes numbers, names, opening parentheses, functions and unary minus. The operator state
 * reduces the stack before pushing a binary operator or closing a parenthesis. Names resolve
 * through pi, the process-wide variable list, the caller's resolver and finally number parsing;
 * each evaluation resets the shared lastError, and any failure records its code, position and
 * message there before unwinding.
 */
#include "core/numerics/expression.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/message_sink.h"

namespace vorbix {

namespace {

// Each of the two stacks holds at most this many entries; one more push fails with "expression too
// long".
constexpr std::size_t kStackLimit = 256;
// An operand token longer than this fails with "token too long"; the length counts any blanks the
// token carried before trimming.
constexpr std::size_t kTokenLimit = 255;
constexpr std::size_t kNameLimit = 31;
constexpr double kPi = 3.141592653589793;
constexpr const char* kFloatingPointMessage =
    "The expression resulted in a floating point error (e.g. division by zero).";

// code is the character kept on the operator stack and length the number of text characters
// consumed. Precedence 0 marks '(' and the functions, which stay stacked until a ')' closes them.
struct OperatorToken {
  char code;
  const char* token;
  int length;
  int precedence;
};

// Tried in this order; a function token includes its opening parenthesis.
constexpr OperatorToken kOperators[] = {
    {'+', "+", 1, 2},    {'-', "-", 1, 3},     {'*', "*", 1, 4},     {'/', "/", 1, 5},
    {'%', "%", 1, 5},    {'^', "^", 1, 6},     {'(', "(", 1, 0},     {')', ")", 1, 99},
    {'s', "sin(", 4, 0}, {'c', "cos(", 4, 0},  {'t', "tan(", 4, 0},  {'a', "abs(", 4, 0},
    {'l', "ln(", 3, 0},  {'x', "exp(", 4, 0},  {'n', "atan(", 5, 0}, {'q', "sqrt(", 5, 0},
};

bool isBinary(char code) { return std::strchr("+-*/%^", code) != nullptr; }

// The operator row whose token the text begins with (case-insensitively), or null.
const OperatorToken* findOperatorToken(const char* text) {
  // Rows are tried in table order and the first whole match wins; text is lowered before
  // comparing, so "SIN(" matches, and a text that ends early never matches a longer token.
  for (const OperatorToken& row : kOperators) {
    int i = 0;
    while (i < row.length && text[i] != '\0' &&
           std::tolower(static_cast<unsigned char>(text[i])) == row.token[i])
      ++i;
    if (i == row.length) return &row;
  }
  return nullptr;
}

int operatorPrecedence(char code) {
  for (const OperatorToken& row : kOperators)
    if (row.code == code) return row.precedence;
  return 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A mantissa so far: an optional "-", then digits and at most one ".", at least one digit.
bool isMantissa(std::string_view token) {
  // For instance "-2.5" and "3." pass while "-" and "d" do not; nextExpressionToken uses this to
  // tell an exponent sign from a minus operator.
  if (!token.empty() && token.front() == '-') token.remove_prefix(1);
  bool digit = false;
  for (char c : token) {
    if (std::isdigit(static_cast<unsigned char>(c))) digit = true;
    else if (c != '.') return false;
  }
  return digit;
}

// head owns the first node, and every later node is owned through the raw next pointer of the one
// before it, so clear takes each next pointer into a unique_ptr before letting a node go.
struct VariableList {
  std::unique_ptr<ExpressionVariable> head;
  ~VariableList() { clear(); }
  void clear() {
    // Unlinks one by one so a long list never recurses.
    std::unique_ptr<ExpressionVariable> node = std::move(head);
    while (node) {
      std::unique_ptr<ExpressionVariable> next(node->next);
      node->next = nullptr;
      node = std::move(next);
    }
  }
};

// Shared by every evaluation: variables persist until clearExpressionVariables, lastError until
// the next evaluateExpression resets it.
VariableList variables;
ExpressionError lastError;

class Evaluator {
 public:
  Evaluator(const char* text, ExpressionResolver resolver) : text_(text), resolver_(resolver) {}

  // Reads the text once, left to right, and applies every operator still stacked at the end. For
  // example "2+3*4" leaves + and * stacked, and those final reductions give 14.
  int run(double* result) {
    bool expectOperand = true;
    while (text_[position_] != '\0') {
      if (isBlank(text_[position_])) {  // blanks between tokens are skipped
        ++position_;
        continue;
      }
      int status = expectOperand ? operand(&expectOperand) : operatorStep(&expectOperand);
      if (status != 0) return status;
    }
    // A text that ends after an operator or after a unary minus (which has already pushed its 0)
    // lands here; only a text of nothing but blanks is "empty expression".
    if (expectOperand) return fail(-1, position_, operands_.empty() && operators_.empty() ? "empty expression"
                                                                                         : "operand expected at the end");
    // Checked before the final reductions, because applying a stacked '(' would otherwise just
    // drop it without an error.
    if (open_ > 0) return fail(-1, position_, "missing ')'");
    while (!operators_.empty()) {
      int status = applyTopOperator();
      if (status < 0) return status;
    }
    if (operands_.size() != 1) return fail(-1, position_, "operator expected");
    *result = operands_.back();
    return 0;
  }

 private:
  // at is 0-based, so a failure found at offset 4 reports position 5; a -2 failure also logs the
  // fixed message, once, since every failure ends the evaluation.
  int fail(int code, std::size_t at, const std::string& what) {
    lastError.code = code;
    lastError.position = at + 1;
    lastError.message = std::string(code == -2 ? "Floating-point error" : "Syntax error") + " in expression \"" +
                        text_ + "\" at position " + std::to_string(at + 1) + ": " + what;
    if (code == -2) logMessage(kFloatingPointMessage);
    return code;
  }

  int pushOperand(double value) {
    if (operands_.size() >= kStackLimit) return fail(-1, position_, "expression too long");
    operands_.push_back(value);
    return 0;
  }
  int pushOperator(char code) {
    if (operators_.size() >= kStackLimit) return fail(-1, position_, "expression too long");
    operators_.push_back({code, position_});
    // Opening parentheses and functions both count as unclosed; reduceToOpenParenthesis and the
    // final check in run rely on this count.
    if (operatorPrecedence(code) == 0) ++open_;
    return 0;
  }

  // Operand state: a number, a name, "(", a function or a unary minus.
  int operand(bool* expectOperand) {
    const char* here = text_ + position_;
    // A match here is a token that cannot start a plain operand, except '-' before a digit or '.',
    // which falls through to become the sign of a number.
    if (const OperatorToken* row = findOperatorToken(here)) {
      if (row->code == '(' || row->precedence == 0) {
        const int status = pushOperator(row->code);
        position_ += row->length;
        return status;
      }
      // In "-x^2" this pushes 0 and '-', '^' later stacks above '-', so the result is 0-(x^2); in
      // "-2^2" the '-' stays in the number token and gives (-2)^2 = 4.
      if (row->code == '-' && !(std::isdigit(static_cast<unsigned char>(here[1])) || here[1] == '.')) {
        // Unary minus: 0 minus its operand.
        int status = pushOperand(0.0);
        if (status == 0) status = pushOperator('-');
        ++position_;
        return status;
      }
      if (row->code != '-') return fail(-1, position_, std::string("operand expected before '") + row->token + "'");
    }
    const std::size_t start = position_;
    // The token may carry blanks up to the next operator; they are trimmed for the lookup but
    // still counted when the position moves on.
    std::string_view token = nextExpressionToken();
    if (token.size() > kTokenLimit) return fail(-1, start, "token too long");
    double value = 0.0;
    if (!operandValue(token, &value)) {
      std::string name(trimBlanks(token));
      if (name.empty()) return fail(-1, start, "operand expected");
      // An unresolved token that starts like a name is reported as unknown, anything else as not a
      // number: "abc" versus "1.2.3".
      if (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')
        return fail(-1, start, "unknown name '" + name + "'");
      return fail(-1, start, "not a number '" + name + "'");
    }
    position_ += token.size();
    *expectOperand = false;
    return pushOperand(value);
  }

  // The operand token at the current position: "pi" in any case, else the characters up to the
  // next operator; a "-" directly after the first character is an operator, except a sign that
  // begins a number or follows the "e" or "E" of a number's exponent (1e-5, 2.5E+3).
  std::string_view nextExpressionToken() const {
    // "pi" is the constant only when the next character cannot continue a name, so "pi*2" uses it
    // while "pix" or "pi_2" is read on as a name.
    const char* here = text_ + position_;
    if (std::tolower(static_cast<unsigned char>(here[0])) == 'p' &&
        std::tolower(static_cast<unsigned char>(here[1])) == 'i' &&
        !std::isalnum(static_cast<unsigned char>(here[2])) && here[2] != '_')
      return {here, 2};
    std::size_t n = 0;
    while (here[n] != '\0') {
      if (n == 0 && here[0] == '-') {
        ++n;
        continue;
      }
      // In "1e-5" the '-' at offset 2 follows 'e' after the mantissa "1", so it stays in the
      // token; in "de-1" the part before 'e' is no mantissa and the '-' ends the token.
      if ((here[n] == '-' || here[n] == '+') && n >= 2 && (here[n - 1] == 'e' || here[n - 1] == 'E') &&
          isMantissa({here, n - 1})) {
        ++n;
        continue;
      }
      // Blanks do not end a token: "x y" is read as one token and fails as an unknown name.
      if (findOperatorToken(here + n) != nullptr) break;
      ++n;
    }
    return {here, n};
  }

  // The lookup order fixes a name's meaning: pi, then a variable, then the resolver, then a
  // number, so a variable named "2" hides the number 2.
  bool operandValue(std::string_view token, double* value) const {
    std::string_view name = trimBlanks(token);
    if (name.empty()) return false;
    if (name.size() == 2 && std::tolower(static_cast<unsigned char>(name[0])) == 'p' &&
        std::tolower(static_cast<unsigned char>(name[1])) == 'i') {
      *value = kPi;
      return true;
    }
    const std::string text(name);
    ExpressionVariable* found = nullptr;
    ExpressionVariable* previous = nullptr;
    if (findExpressionVariable(text.c_str(), &found, &previous)) {
      *value = found->value;
      return true;
    }
    if (resolver_ != nullptr && resolver_(text.c_str(), value)) return true;
    // A whole number in the C locale; from_chars knows no leading "+".
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // The whole trimmed token must be consumed: "2.5" is accepted, "2.5x" is not, and an infinite
    // or NaN parse is turned away by the finiteness test.
    auto [end, error] = std::from_chars(first, last, *value);
    return error == std::errc() && end == last && std::isfinite(*value);
  }

  // Operator state: a binary operator or ")".
  int operatorStep(bool* expectOperand) {
    const OperatorToken* row = findOperatorToken(text_ + position_);
    // After an operand only a binary operator or ')' may follow, so "2(3)" and "2sin(1)" fail
    // here.
    if (row == nullptr || (row->code != ')' && !isBinary(row->code)))
      return fail(-1, position_, "operator expected");
    if (row->code == ')') {
      int status = reduceToOpenParenthesis();
      if (status < 0) return status;
      ++position_;
      return 0;
    }
    // Pops every stacked operator that binds at least as tightly, so equal precedences apply left
    // to right (2^3^2 is (2^3)^2 = 64); a '(' or function, precedence 0, stops the pops.
    while (!operators_.empty() && operatorPrecedence(operators_.back().code) >= row->precedence) {
      int status = applyTopOperator();
      if (status < 0) return status;
    }
    int status = pushOperator(row->code);
    position_ += row->length;
    *expectOperand = true;
    return status;
  }

  // Reduces until the first applied entry of precedence 0: the '(' itself, or a function applied
  // to the value inside its parentheses.
  int reduceToOpenParenthesis() {
    if (open_ <= 0) return fail(-1, position_, "')' without '('");
    --open_;
    while (!operators_.empty()) {
      const char code = operators_.back().code;
      int status = applyTopOperator();
      if (status < 0) return status;
      if (operatorPrecedence(code) == 0) return 0;
    }
    return fail(-1, position_, "')' without '('");
  }

  // Returns the applied code, a positive character, on success and a negative code on failure;
  // callers test only for a negative status. Functions take one operand and ignore left.
  int applyTopOperator() {
    if (operators_.empty()) return fail(-1, position_, "operator expected");
    const StackedOperator op = operators_.back();
    operators_.pop_back();
    if (op.code == '(') return op.code;
    const std::size_t needed = isBinary(op.code) ? 2 : 1;
    if (operands_.size() < needed) return fail(-1, op.position, "operand missing");
    const double right = operands_.back();
    operands_.pop_back();
    double left = 0.0;
    if (needed == 2) {
      left = operands_.back();
      operands_.pop_back();
    }
    double value = 0.0;
    switch (op.code) {
      case '+': value = left + right; break;
      case '-': value = left - right; break;
      case '*': value = left * right; break;
      case '/':
        // Only an exact zero divisor is caught here; overflows such as 10^400 are caught by the
        // finiteness test below.
        if (right == 0.0) return fail(-2, op.position, "division by zero");
        value = left / right;
        break;
      case '%':
        if (right == 0.0) return fail(-2, op.position, "remainder by zero");
        value = std::fmod(left, right);  // quotient truncated toward zero: the sign of left
        break;
      case '^': value = std::pow(left, right); break;
      case 's': value = std::sin(right); break;
      case 'c': value = std::cos(right); break;
      case 't': value = std::tan(right); break;
      case 'a': value = std::fabs(right); break;
      case 'l':
        if (!(right > 0.0)) return fail(-2, op.position, "logarithm of a value not above 0");
        value = std::log(right);
        break;
      case 'x': value = std::exp(right); break;
      case 'n': value = std::atan(right); break;
      case 'q':
        if (right < 0.0) return fail(-2, op.position, "square root of a negative value");
        value = std::sqrt(right);
        break;
      default: return fail(-1, op.position, "operator expected");
    }
    // Turns any overflow or NaN, such as (-8)^0.5, into -2, so no non-finite value ever reaches
    // the operand stack.
    if (!std::isfinite(value)) return fail(-2, op.position, "result is not a finite number");
    operands_.push_back(value);
    return op.code;
  }

  struct StackedOperator {
    char code;
    std::size_t position;
  };

  const char* text_;
  ExpressionResolver resolver_;
  std::size_t position_ = 0;
  int open_ = 0;
  std::vector<double> operands_;
  std::vector<StackedOperator> operators_;
};

}  // namespace

// Resetting first makes lastExpressionError report code 0 after a success; a null text fails as
// "empty expression", and a null result still lets a text be checked.
int evaluateExpression(const char* text, double* result, ExpressionResolver resolver) {
  lastError = ExpressionError{};
  if (text == nullptr) text = "";
  double value = 0.0;
  const int status = Evaluator(text, resolver).run(&value);
  if (status == 0 && result != nullptr) *result = value;
  return status;
}

const ExpressionError& lastExpressionError() { return lastError; }

bool findExpressionVariable(const char* name, ExpressionVariable** found, ExpressionVariable** previous) {
  ExpressionVariable* before = nullptr;
  // before trails one node behind the scan, which gives setExpressionVariable the tail to append
  // to; the comparison is exact and case-sensitive.
  for (ExpressionVariable* v = variables.head.get(); v != nullptr; v = v->next) {
    if (v->name == name) {
      if (found) *found = v;
      if (previous) *previous = before;
      return true;
    }
    before = v;
  }
  if (found) *found = nullptr;
  if (previous) *previous = before;
  return false;
}

bool setExpressionVariable(const char* name, double value) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > kNameLimit) return false;
  ExpressionVariable* found = nullptr;
  ExpressionVariable* last = nullptr;
  // An existing name keeps its place in the list and only its value changes.
  if (findExpressionVariable(name, &found, &last)) {
    found->value = value;
    return true;
  }
  // A new node is owned by the list from here on, through head when the list is empty or through
  // the last node's next pointer, and is freed by clear.
  auto* node = new ExpressionVariable{name, value, nullptr};
  if (last == nullptr) variables.head.reset(node);
  else last->next = node;
  return true;
}

void clearExpressionVariables() { variables.clear(); }

}  // namespace vorbix
