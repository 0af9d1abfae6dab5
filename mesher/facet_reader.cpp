/*
 * Turns a facet info file into a list of bodies. readFacetText loads the whole file as text,
 * LineSource cuts it into trimmed lines, and readRecords walks them: each BodyID record starts a
 * new body, and the records after it fill that body until the next BodyID. aPoints and Facets
 * records also consume the block of lines that follows them. The number helpers throw
 * std::invalid_argument, and parseFacetText turns that into a FacetFileError carrying the number
 * of the line being read.
 */
#include "mesher/facet_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/input_file.h"

namespace vorbix {

namespace {

// Trimming and token splitting both use this set, so a carriage return from a CRLF file is dropped
// like any other blank.
constexpr std::string_view kBlanks = " \t\r\n";

bool isBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

bool startsWith(std::string_view line, std::string_view keyword) { return line.substr(0, keyword.size()) == keyword; }

// Lines arrive trimmed, so a blank or whitespace-only line counts as a comment here.
bool isComment(std::string_view line) { return line.empty() || startsWith(line, "//") || startsWith(line, "#"); }

// The file's lines, as a line reader returns them: split at line feeds; a last line without a
// line feed is a line, nothing after a final line feed is.
class LineSource {
 public:
  // Records where each line starts. For "a\nb" the starts are 0 and 2. For "a\n" there is only 0,
  // so a trailing line feed adds no empty line.
  LineSource(std::string text, std::string path) : text_(std::move(text)), path_(std::move(path)) {
    std::size_t start = 0;
    while (start < text_.size()) {
      starts_.push_back(start);
      const std::size_t end = text_.find('\n', start);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }

  // The next line, trimmed; false at the end of the file.
  bool next(std::string& line) {
    if (current_ >= starts_.size()) return false;
    const std::size_t start = starts_[current_];
    std::size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    line = trimWhitespace(std::string_view(text_).substr(start, end - start));
    ++current_;
    return true;
  }
  // The lines not yet returned. A block uses this to tell whether it fits in the rest of the file.
  std::size_t remaining() const { return starts_.size() - current_; }
  // 1-based number of the line last returned.
  int64_t lineNumber() const { return static_cast<int64_t>(current_); }
  const std::string& path() const { return path_; }

  // Reports the line last returned by next. Before any call that number is 0.
  [[noreturn]] void fail(const std::string& message) const { throw FacetFileError(message, path_, lineNumber()); }
  [[noreturn]] void failAt(const std::string& message, int64_t line) const {
    throw FacetFileError(message, path_, line);
  }

 private:
  std::string text_;
  std::string path_;
  std::vector<std::size_t> starts_;
  std::size_t current_ = 0;
};

// The count of an "aPoints" or "Facets" record. A negative count cannot size the list.
std::size_t blockCount(const LineSource& lines, std::string_view rest, const char* field, const char* what) {
  const std::string token(rest);
  const int32_t n = expectInteger(token, field);
  // A token that is not an integer at all is thrown by expectInteger as std::invalid_argument and
  // rewrapped later in parseFacetText.
  if (n < 0) lines.fail(std::string(what) + " count out of range: " + token);
  return static_cast<std::size_t>(n);
}

// Reads the n lines of a point or facet block. Each line has at least four tokens, the first
// an id in 0 .. n-1; store(id, tokens) keeps it. A block that runs past the end of the file
// is checked line by line up to the end, then reported, without sizing a list for it.
template <typename Store>
void readBlock(LineSource& lines, std::size_t n, bool complete, const char* kind, const char* idField,
               const char* idWhat, const char* endText, int64_t recordLine, Store store) {
  // Example: n = 5 with 3 lines left. All 3 lines are still checked, then the error is reported at
  // the block's record line. The list is never sized to 5.
  const std::size_t available = std::min(n, lines.remaining());
  std::string line;
  for (std::size_t k = 0; k < available; ++k) {
    lines.next(line);
    const std::vector<std::string> tokens = splitTokens(line);
    if (tokens.size() < 4) lines.fail(std::string("Invalid ") + kind + " record: " + line);
    const int32_t id = expectInteger(tokens[0], idField);
    // A repeated id overwrites the earlier entry. An id that never appears keeps its zero default.
    if (id < 0 || static_cast<std::size_t>(id) >= n) lines.fail(std::string(idWhat) + " id out of range: " + tokens[0]);
    if (complete) store(static_cast<std::size_t>(id), tokens);
  }
  if (!complete) lines.failAt(endText, recordLine);
}

void readPoints(LineSource& lines, FacetBody& body, std::string_view rest) {
  // Taken before the block is read, so this is the number of the aPoints line itself.
  const int64_t recordLine = lines.lineNumber();
  const std::size_t n = blockCount(lines, rest, "aPoints", "Point");
  const bool complete = n <= lines.remaining();
  // A second aPoints record in the same body replaces the points of the first.
  body.points.clear();
  if (complete) body.points.assign(n, {0.0, 0.0, 0.0});
  readBlock(lines, n, complete, "point", "point id", "Point", "Unexpected end of file while reading points.",
            recordLine, [&](std::size_t id, const std::vector<std::string>& t) {
              body.points[id] = {expectNumber(t[1], "point x"), expectNumber(t[2], "point y"),
                                 expectNumber(t[3], "point z")};
            });
}

void readFacets(LineSource& lines, FacetBody& body, std::string_view rest) {
  const int64_t recordLine = lines.lineNumber();
  const std::size_t n = blockCount(lines, rest, "Facets", "Facet");
  const bool complete = n <= lines.remaining();
  body.facets.clear();
  body.facetLines.clear();
  // Kept even when the block runs short, so later errors can still point at the Facets record.
  body.facetsLine = recordLine;
  if (complete) {
    body.facets.assign(n, {0, 0, 0});
    body.facetLines.assign(n, 0);
  }
  readBlock(lines, n, complete, "facet", "facet id", "Facet", "Unexpected end of file while reading facets.",
            recordLine, [&](std::size_t id, const std::vector<std::string>& t) {
              body.facets[id] = {expectInteger(t[1], "facet n1"), expectInteger(t[2], "facet n2"),
                                 expectInteger(t[3], "facet n3")};
              // next has already moved past this facet's line, so lineNumber is that line's own
              // 1-based number.
              body.facetLines[id] = lines.lineNumber();
            });
}

void readFace(const LineSource& lines, FacetBody& body, const std::string& line) {
  const std::vector<std::string> tokens = splitTokens(line);
  if (tokens.size() < 3) lines.fail("Invalid FACE record: " + line);
  FacetGroup face;
  face.id = expectInteger(tokens[1], "FACE id");
  const int32_t count = expectInteger(tokens[2], "FACE triangle count");
  // Example: "FACE 2 3 7 8" gives min(2, 3) = 2 ids. A negative count keeps none, and tokens
  // beyond the count are ignored.
  const std::size_t kept = std::min(tokens.size() - 3, static_cast<std::size_t>(std::max(count, 0)));
  for (std::size_t k = 0; k < kept; ++k) face.indices.push_back(expectInteger(tokens[3 + k], "FACE triangle id"));
  body.faces.push_back(std::move(face));
}

void readEdge(const LineSource& lines, FacetBody& body, const std::string& line) {
  const std::vector<std::string> tokens = splitTokens(line);
  if (tokens.size() < 3) lines.fail("Invalid EDGE record: " + line);
  FacetGroup edge;
  edge.id = expectInteger(tokens[1], "EDGE id");
  // Every token after the id is a point id; an EDGE record may list no points.
  for (std::size_t k = 2; k < tokens.size(); ++k) edge.indices.push_back(expectInteger(tokens[k], "EDGE point id"));
  body.edges.push_back(std::move(edge));
}

void readVertexPoints(FacetBody& body, const std::string& line) {
  const std::vector<std::string> tokens = splitTokens(line);
  // A later paVertexPoint record replaces the earlier list rather than adding to it.
  body.vertexPoints.clear();
  for (std::size_t k = 1; k < tokens.size(); ++k) body.vertexPoints.push_back(expectInteger(tokens[k], "vertex point id"));
}

std::string unquoted(std::string text) {
  // Only a pair of quotes at both ends is removed. A lone quote stays in the name.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// Reads every record; errors of the number conversions leave as they are thrown.
std::vector<FacetBody> readRecords(LineSource& lines) {
  std::vector<FacetBody> bodies;
  std::string line;
  while (lines.next(line)) {
    if (isComment(line)) continue;
    const std::string_view view(line);
    // The keyword includes its space, so a bare "BodyID" with no value is not a body record and is
    // skipped.
    if (startsWith(view, "BodyID ")) {
      FacetBody body;
      body.id = expectInteger(trimWhitespace(view.substr(7)), "BodyID");
      bodies.push_back(std::move(body));
      continue;
    }
    // Records before the first BodyID, and keywords not listed below, are ignored.
    if (bodies.empty()) continue;
    FacetBody& body = bodies.back();
    if (startsWith(view, "Name ")) {
      body.name = unquoted(trimWhitespace(view.substr(5)));
    } else if (startsWith(view, "aPoints ")) {
      readPoints(lines, body, trimWhitespace(view.substr(8)));
    } else if (startsWith(view, "Facets ")) {
      readFacets(lines, body, trimWhitespace(view.substr(7)));
    } else if (startsWith(view, "FACE ")) {
      readFace(lines, body, line);
    } else if (startsWith(view, "EDGE ")) {
      readEdge(lines, body, line);
    } else if (startsWith(view, "paVertexPoint ")) {
      readVertexPoints(body, line);
    }
  }
  return bodies;
}

[[noreturn]] void invalid(const char* kind, const std::string& field, const std::string& token) {
  throw std::invalid_argument(std::string("Expected ") + kind + " for " + field + ", got: " + token);
}

}  // namespace

std::string trimWhitespace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::string();
  const std::size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> splitTokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t k = 0;
  while (k < text.size()) {
    while (k < text.size() && isBlank(text[k])) ++k;
    const std::size_t start = k;
    while (k < text.size() && !isBlank(text[k])) ++k;
    if (k > start) tokens.emplace_back(text.substr(start, k - start));
  }
  return tokens;
}

int32_t expectInteger(const std::string& token, const std::string& field) {
  const char* first = token.data();
  const char* last = first + token.size();
  // from_chars does not accept a leading '+', so one is skipped here. "+12" reads as 12, while
  // "+", "+-5" and "++5" still fail.
  if (first != last && *first == '+' && (last - first) > 1 && first[1] != '-' && first[1] != '+') ++first;
  int32_t value = 0;
  // A value outside int32_t, such as "3000000000", sets an error code and is reported as invalid.
  // Trailing characters, as in "12a", fail the end check.
  const auto [end, ec] = std::from_chars(first, last, value, 10);
  if (ec != std::errc() || end != last) invalid("integer", field, token);
  return value;
}

double expectNumber(const std::string& token, const std::string& field) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+' && (last - first) > 1 && first[1] != '-' && first[1] != '+') ++first;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // from_chars accepts "inf" and "nan", so the isfinite check is what rejects them. An overflow
  // such as "1e400" fails through the error code.
  if (ec != std::errc() || end != last || !std::isfinite(value)) invalid("number", field, token);
  return value;
}

// Only a regular file (or a link to one) is read: a FIFO would wait for a writer and a device
// might never end.
std::string readFacetText(const std::string& path) {
  std::string reason;
  const int fd = openRegularInputFile(path, &reason);
  if (fd < 0) throw FacetFileError("Cannot open facet info file: " + path + " (" + reason + ")", path, 0);
  std::string text;
  // The file is read in 64 KiB pieces into a buffer on the stack.
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // A read interrupted by a signal is simply retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The message is taken before close, which can change errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      throw FacetFileError("Cannot read facet info file: " + path + " (" + error + ")", path, 0);
    }
    // A read of 0 bytes is the end of the file.
    break;
  }
  ::close(fd);
  return text;
}

std::vector<FacetBody> readFacetInfoFile(const std::string& path) { return parseFacetText(readFacetText(path), path); }

std::vector<FacetBody> parseFacetText(std::string text, const std::string& path) {
  LineSource lines(std::move(text), path);
  std::vector<FacetBody> bodies;
  try {
    bodies = readRecords(lines);
  } catch (const FacetFileError&) {
    // Passes unchanged, so it keeps its own line number and path.
    throw;
  } catch (const std::invalid_argument& e) {
    // Numbers are converted while their line is the current one, so the error names that line. For
    // a block count, that is the aPoints or Facets record itself.
    lines.fail(e.what());
  }
  if (bodies.empty()) throw FacetFileError("Facet info file did not contain any BodyID records.", path, 0);
  return bodies;
}

}  // namespace vorbix
