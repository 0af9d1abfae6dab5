#include "analysis_data/input_stream.h"

#include <unistd.h>

#include <fstream>
#include <locale>
#include <memory>
#include <string>

#include "core/fatal.h"
#include "core/input_file.h"
#include "core/message_sink.h"
#include "core/paths.h"

namespace vorbix {

namespace {

struct InputFile {
  std::ifstream stream;
  std::wstring path;
  int32_t line = 1;
};

std::unique_ptr<InputFile> input;
std::string openFailure;

bool isWhiteSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int peekChar() {
  if (!input || !input->stream.is_open()) return EOF;
  return input->stream.peek();
}

int takeChar() {
  if (!input || !input->stream.is_open()) return EOF;
  const int c = input->stream.get();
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
  int c = peekChar();
  if (c == EOF) return false;
  while (c != EOF && !isWhiteSpace(c)) {
    takeChar();
    if (buffer.size() < kInputLineLimit) buffer.push_back(static_cast<char>(c));
    c = peekChar();
  }
  return true;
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
  const std::string native = nativePath(path);
  const int fd = openRegularInputFile(native, &openFailure);
  if (fd >= 0) {
    // The stream opens the checked file through its descriptor, so what is read is the
    // regular file that was checked.
    input->stream.open("/proc/self/fd/" + std::to_string(fd), std::ios::in | std::ios::binary);
    if (!input->stream.is_open()) input->stream.open(native, std::ios::in | std::ios::binary);
    ::close(fd);
    if (!input->stream.is_open()) openFailure = "cannot be read";
  }
  input->stream.imbue(std::locale::classic());
}

const std::string& inputOpenFailure() { return openFailure; }

bool isInputFileOpen() { return input && input->stream.is_open(); }

void closeInputFile() {
  if (!input) return;
  input->stream.close();
  input.reset();
}

void closeInputFileIfOpen() {
  if (!input) return;
  if (input->stream.is_open()) input->stream.close();
  input.reset();
}

const std::wstring& inputFilePath() {
  static const std::wstring none;
  return input ? input->path : none;
}

int32_t inputLineNumber() { return input ? input->line : 0; }

int32_t readInputLine(std::string& buffer) {
  buffer.clear();
  if (atEnd()) return 0;
  bool tooLong = false;
  for (int c = takeChar(); c != EOF && c != '\n'; c = takeChar()) {
    if (buffer.size() < kInputLineLimit + 1) {
      buffer.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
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
  if (!input || !input->stream.is_open()) return false;
  skipWhiteSpace();
  double v = 0.0;
  input->stream >> std::noskipws >> v;
  if (input->stream.fail()) {
    input->stream.clear();
    return false;
  }
  *value = v;
  return true;
}

bool readInputInteger(int32_t* value) {
  if (!input || !input->stream.is_open()) return false;
  skipWhiteSpace();
  int32_t v = 0;
  input->stream >> std::noskipws >> v;
  if (input->stream.fail()) {
    input->stream.clear();
    return false;
  }
  *value = v;
  return true;
}

}  // namespace vorbix
