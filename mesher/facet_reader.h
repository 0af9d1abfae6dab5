#pragma once
// The facet file (.facet): a line-oriented 8-bit text of keyword records describing triangulated
// bodies. Every line is trimmed of " \t\r\n"; empty lines and lines beginning with "//" or "#"
// are comments. Records (a keyword matches only at the start of the line, with one blank after
// it; lines before the first "BodyID " and lines matching nothing are ignored):
//   BodyID <int>                       starts a body (the rest of the line is the id)
//   Name <text> | Name "<text>"        the body's name
//   aPoints <n>                        then exactly n lines "<id 0..n-1> <x> <y> <z> ..."
//   Facets <n>                         then exactly n lines "<id 0..n-1> <p1> <p2> <p3> ..."
//   FACE <id> <count> <facet>...       at most count facet indices are kept
//   EDGE <id> <point>...
//   paVertexPoint <point>...           replaces the body's vertex points
// Point and facet indices are 0-based positions in the body's lists.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorbix {

struct FacetGroup {
  int32_t id = 0;
  std::vector<int32_t> indices;  // facet indices (faces) or point indices (edges)
};

struct FacetBody {
  int32_t id = 0;
  std::string name;
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<int32_t, 3>> facets;  // corner point indices
  // Where the facets come from in the file (1-based lines, for messages): the line that set each
  // facet (0 when no line of its block did) and the line of the "Facets" record.
  std::vector<int64_t> facetLines;
  int64_t facetsLine = 0;
  std::vector<FacetGroup> faces;
  std::vector<FacetGroup> edges;
  std::vector<int32_t> vertexPoints;
};

// A reading error. what() is the reader's message; the file and the 1-based line where it
// was met travel beside it (line 0 when the error belongs to no line).
class FacetFileError : public std::runtime_error {
 public:
  FacetFileError(const std::string& message, std::string path, int64_t line)
      : std::runtime_error(message), path_(std::move(path)), line_(line) {}
  const std::string& path() const { return path_; }
  int64_t line() const { return line_; }

 private:
  std::string path_;
  int64_t line_;
};

// Reads the file into its bodies, in file order. Throws FacetFileError at the first error; only
// a regular file (or a link to one) is read, so a FIFO or a device is refused, never waited on.
std::vector<FacetBody> readFacetInfoFile(const std::string& path);
// The two halves of readFacetInfoFile: the file's bytes (FacetFileError when it cannot be opened
// or read), and the bodies of such a text (path names the file in the errors).
std::string readFacetText(const std::string& path);
std::vector<FacetBody> parseFacetText(std::string text, const std::string& path);

// The text without leading and trailing " \t\r\n".
std::string trimWhitespace(std::string_view text);
// The runs of characters between blanks, tabs and line ends.
std::vector<std::string> splitTokens(std::string_view text);
// The token as a base-10 32-bit integer (an optional sign, then digits and nothing else);
// otherwise std::invalid_argument "Expected integer for <field>, got: <token>".
int32_t expectInteger(const std::string& token, const std::string& field);
// The token as a finite double in decimal or exponent form; otherwise std::invalid_argument
// "Expected number for <field>, got: <token>".
double expectNumber(const std::string& token, const std::string& field);

}  // namespace vorbix
