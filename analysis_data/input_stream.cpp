#include "analysis_data/input_stream.h"

#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "core/fatal.h"
#include "core/input_file.h"
#include "core/message_sink.h"
#include "core/paths.h"
#include "core/text.h"

namespace vorbix {

namespace {

// The whole file is read into memory when it is opened; the readers walk it with a cursor.
struct InputFile {
  std::string text;
  std::size_t at = 0;
  bool open = false;
  std::wstring path;
  int32_t line = 1;
};

std::unique_ptr<InputFile> input;
std::string openFailure;

bool isWhiteSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int peekChar() {
  if (!input || input->at >= input->text.size()) return EOF;
  return static_cast<unsigned char>(input->text[input->at]);
}

int takeChar() {
  if (!input || input->at >= input->text.size()) return EOF;
  const int c = static_cast<unsigned char>(input->text[input->at++]);
  if (c == '\n') ++input->line;
  return c;
}

bool atEnd() { return peekChar() == EOF; }

void skipWhiteSpace() {
  while (isWhiteSpace(peekChar())) takeChar();
}

// Blanks, tabs, line ends and CR separate tokens. A token longer than the limit keeps its
// first 1023 characters; the rest is read and dropped.
bool readRawToken(std::string& buffer) {
  buffer.clear();
  skipWhiteSpace();
  if (atEnd()) return false;
  // No line feed lies inside a token, so the line count stays as it is.
  const std::string& text = input->text;
  const std::size_t first = input->at;
  std::size_t last = first;
  while (last < text.size() && !isWhiteSpace(static_cast<unsigned char>(text[last]))) ++last;
  buffer.assign(text, first, std::min(last - first, kInputLineLimit));
  input->at = last;
  return true;
}

// The longest prefix at the cursor that the "C" stream extraction takes as a number (sign,
// digits, and for reals one decimal point and an exponent), consumed; what it reads is then
// converted as a whole or refused.
std::string takeNumberText(bool real) {
  const std::string& text = input->text;
  std::size_t p = input->at;
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (at(p) == '+' || at(p) == '-') ++p;
  bool mantissa = false;
  bool point = false;
  for (;; ++p) {
    const char c = at(p);
    if (digit(c)) {
      mantissa = true;
    } else if (real && c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (real && mantissa && (at(p) == 'e' || at(p) == 'E')) {
    ++p;
    if (at(p) == '+' || at(p) == '-') ++p;
    while (digit(at(p))) ++p;
  }
  std::string number(text, input->at, p - input->at);
  input->at = p;
  return number;
}

void lowerCase(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

[[noreturn]] void reportCommentMismatch(const std::string& token) {
  logTextValue("\nError! Miss-mathing comment controls! Last input->", token.c_str());
  fatalExit(0);
}

// The next raw token inside or after a comment. At the end of the input: unbalanced controls
// stop the run, balanced ones end the input normally.
bool nextCommentToken(std::string& buffer, int32_t opens, int32_t closes, const std::string& last) {
  if (readRawToken(buffer)) return true;
  if (opens != closes) reportCommentMismatch(last);
  return false;
}

// Comment controls for a token that begins with "/". Returns kTokenPlain with the first token
// after the comment in the buffer, or kTokenEnd at the end of the input.
int32_t skipCommentControls(std::string& buffer) {
  int32_t opens = 0;
  int32_t closes = 0;
  std::string token = buffer;
  std::string next;
  for (;;) {
    bool rescan = false;
    const std::size_t n = token.size();
    for (std::size_t i = 0; i < n && !rescan; ++i) {
      const char c = token[i];
      const char d = i + 1 < n ? token[i + 1] : '\0';
      if (c == '/' && d == '/') {
        std::string rest;
        readInputLine(rest);
        if (!nextCommentToken(next, opens, closes, token)) {
          buffer.clear();
          return kTokenEnd;
        }
        token = next;
        if (token[0] != '/' && opens == closes) {
          buffer = token;
          return kTokenPlain;
        }
        rescan = true;
        break;
      }
      const bool closing = c == '*' && d == '/';
      if (c == '/' && d == '*') ++opens;
      if (closing) ++closes;
      if (opens != closes) continue;
      if (i + 2 >= n) {
        // The pair ended at the token's last character: the comment ends with the token.
        if (!nextCommentToken(next, opens, closes, token)) {
          buffer.clear();
          return kTokenEnd;
        }
        token = next;
        if (token[0] != '/') {
          buffer = token;
          return kTokenPlain;
        }
        rescan = true;
        break;
      }
      // Text follows the pair on the same token: from the slash of the pair on, it is looked
      // at again; that slash opens a new comment or is dropped.
      std::string rest = token.substr(i + 1);
      if (rest[0] == '/' && rest.size() > 1 && (rest[1] == '*' || rest[1] == '/')) {
        token = rest;
        rescan = true;
        break;
      }
      buffer = rest[0] == '/' ? rest.substr(1) : rest;
      return kTokenPlain;
    }
    if (rescan) continue;
    // The token is used up inside a block comment.
    if (!nextCommentToken(next, opens, closes, token)) {
      buffer.clear();
      return kTokenEnd;
    }
    token = next;
  }
}

}  // namespace

void openInputFile(const std::wstring& path, int32_t /*mode*/) {
  input = std::make_unique<InputFile>();
  input->path = path;
  openFailure.clear();
  const int fd = openRegularInputFile(nativePath(path), &openFailure);
  if (fd < 0) return;
  // What is read is the regular file that was checked, through its descriptor.
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_size > 0) input->text.reserve(static_cast<std::size_t>(status.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      input->text.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0) {
      input->open = true;
      break;
    } else if (errno != EINTR) {
      openFailure = "cannot be read";
      input->text.clear();
      break;
    }
  }
  ::close(fd);
}

const std::string& inputOpenFailure() { return openFailure; }

void logInputOpenFailure(const wchar_t* text, const std::wstring& path) {
  const std::string why = openFailure.empty() ? std::string() : ": " + openFailure;
  logFormat("%s %s%s\n", toNarrowText(text).c_str(), toNarrowText(path).c_str(), why.c_str());
}

bool isInputFileOpen() { return input && input->open; }

void closeInputFile() { input.reset(); }

const std::wstring& inputFilePath() {
  static const std::wstring none;
  return input ? input->path : none;
}

int32_t inputLineNumber() { return input ? input->line : 0; }

std::size_t inputBytesLeft() { return input ? input->text.size() - input->at : 0; }

int32_t readInputLine(std::string& buffer) {
  buffer.clear();
  if (atEnd()) return 0;
  const std::string& text = input->text;
  const std::size_t first = input->at;
  std::size_t end = text.find('\n', first);
  if (end == std::string::npos) end = text.size();
  input->at = end;
  if (end < text.size()) {
    ++input->at;
    ++input->line;
  }
  // One character more than the limit is kept, so that a CR right after a full line still
  // counts as its line end.
  const std::size_t length = end - first;
  bool tooLong = length > kInputLineLimit + 1;
  buffer.assign(text, first, std::min(length, kInputLineLimit + 1));
  if (!buffer.empty() && buffer.back() == '\r') buffer.pop_back();
  if (buffer.size() > kInputLineLimit) {
    buffer.resize(kInputLineLimit);
    tooLong = true;
  }
  return tooLong ? 0 : 1;
}

int32_t readInputToken(std::string& buffer) {
  bool afterLineFeed = false;
  int c = peekChar();
  if (c == '\r') {
    takeChar();
    c = peekChar();
  }
  afterLineFeed = c == '\n';
  const int32_t plain = afterLineFeed ? kTokenAfterLineFeed : kTokenPlain;
  if (!readRawToken(buffer)) return kTokenEnd;
  if (buffer[0] == '=') {
    // The value is the rest of the line after the "=" and its blanks.
    std::string value = buffer.substr(1);
    if (value.empty()) {
      while (peekChar() == ' ' || peekChar() == '\t') takeChar();
    }
    std::string rest;
    const bool lineEnded = atEnd() || readInputLine(rest) == 1;
    buffer = value + rest;
    if (buffer.size() > kInputLineLimit) buffer.resize(kInputLineLimit);
    return lineEnded ? kTokenValue : plain;
  }
  int32_t result = plain;
  if (buffer[0] == '/') {
    result = skipCommentControls(buffer);
    if (result == kTokenEnd) return kTokenEnd;
  }
  lowerCase(buffer);
  return result;
}

int32_t readInputWord(std::string& buffer) {
  int c = peekChar();
  if (c == '\r') {
    takeChar();
    c = peekChar();
  }
  const int32_t plain = c == '\n' ? kTokenAfterLineFeed : kTokenPlain;
  return readRawToken(buffer) ? plain : kTokenEnd;
}

bool readInputReal(double* value) {
  if (!isInputFileOpen()) return false;
  skipWhiteSpace();
  const std::string number = takeNumberText(true);
  if (number.empty()) return false;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  const double v = strtod_l(number.c_str(), &end, cLocale);
  // Refused as the stream refuses them: text that is no whole number, and overflow.
  if (end != number.c_str() + number.size() || std::isinf(v)) return false;
  *value = v;
  return true;
}

bool readInputInteger(int32_t* value) {
  if (!isInputFileOpen()) return false;
  skipWhiteSpace();
  const std::string number = takeNumberText(false);
  const char* first = number.c_str();
  if (*first == '+') ++first;
  int32_t v = 0;
  const auto [end, error] = std::from_chars(first, number.c_str() + number.size(), v);
  if (error != std::errc() || end != number.c_str() + number.size() || first == end) return false;
  *value = v;
  return true;
}

}  // namespace vorbix
