#pragma once
// The shell mesh of a facet file and the three files written beside it: the mesh file (.fe,
// nodes and "shell3" elements), the group file (.geo) and, when there is none yet, a minimal
// model file (.xmd).
//
// Nodes and elements are numbered from 1 across all bodies in body order. Groups:
//   "bodyelement" key body id + 1: the body's elements
//   "faceelement" key face id + 1: the elements of the face's facets
//   "facenode"    key face id + 1: the distinct nodes of those facets
//   "edgenode"    key edge id + 1: the nodes of the edge's points
//   "vertexnode"  key the vertex point's position + 1, counted on across bodies: its node
// Groups of one key gather the items of every body and record with that key; a group lists
// each element or node once, in rising order.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesher/facet_reader.h"

namespace vorbix {

struct MeshNode {
  int32_t id = 0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

struct MeshElement {
  int32_t id = 0;
  std::string type;      // always "shell3"
  int32_t material = 0;  // body id + 1
  std::vector<int32_t> nodes;
};

struct MeshGroup {
  std::string name;
  int32_t key = 0;
  std::vector<int32_t> ids;
};

struct FacetMesh {
  std::vector<MeshNode> nodes;
  std::vector<MeshElement> elements;
  // By kind in the order bodyelement, faceelement, facenode, edgenode, vertexnode; within a
  // kind by ascending key.
  std::vector<MeshGroup> groups;
};

// A facet corner naming a point its body does not have. what() names the facet, its body and the
// point; the facet file's line that set the facet (else the line of its "Facets" record, 0 when
// unknown) travels beside it.
class FacetIndexError : public std::out_of_range {
 public:
  FacetIndexError(const std::string& message, int64_t line) : std::out_of_range(message), line_(line) {}
  int64_t line() const { return line_; }

 private:
  int64_t line_;
};

// A facet whose corners lie on one line (or coincide): no shell3 element can be made of it.
// what() names the body, the facet and its corner points; the facet file's line travels beside
// it (0 when unknown).
class ZeroAreaFacetError : public std::domain_error {
 public:
  ZeroAreaFacetError(const std::string& message, int64_t line) : std::domain_error(message), line_(line) {}
  int64_t line() const { return line_; }

 private:
  int64_t line_;
};

// Raises FacetIndexError for a corner outside its body and ZeroAreaFacetError for a facet of
// zero area: its corners coincide or lie on one line (the area is below 1e-12 of the square of
// its longest side).
FacetMesh buildFacetMesh(const std::vector<FacetBody>& bodies);

// Each writer throws std::runtime_error "Cannot write FE file: <path> (<reason>)" (GEO, XMD) when
// the file cannot be opened or written. Only a regular file is written: a FIFO, a device or a
// folder in the place of an output is an error, so a conversion never waits on a pipe.
void writeFeFile(const std::string& path, const FacetMesh& mesh);
void writeGeoFile(const std::string& path, const FacetMesh& mesh);
// Writes the minimal model file only when no file is at the path: a model file that exists
// (completed by the user, or written by an earlier conversion) is kept as it is. True when the
// file was written, false when an existing one was kept.
bool writeXmdFile(const std::string& path);
// True when the file at the path holds exactly the model file writeXmdFile writes: a template with
// no material, loads or analysis, which nobody has completed yet.
bool isModelTemplate(const std::string& path);
// The line that tells that the model file at the path is such a template.
std::string modelTemplateNote(const std::string& path);

// The path without the extension of its file name (the text from the last "." of the last
// path component), followed by the extension; a file name without "." gets it appended.
std::string replaceExtension(const std::string& path, const std::string& extension);

// What a conversion did with the model file.
enum class ModelFileOutcome {
  Written,       // it wrote the template
  KeptTemplate,  // it kept the template an earlier conversion wrote
  KeptOwn,       // it kept a model file that is not the template (the user's own)
};

// Reads the .facet file of the path's base name and writes the .fe and .geo files beside it,
// and the .xmd file when none exists yet. Once the facet file has been read, the .fe and .geo
// files of an earlier conversion are removed, so that a conversion that fails leaves no mesh
// that could pass for its own (the .xmd file is never removed). On success writes "Wrote <fe>,
// <geo> and <xmd> with <n> nodes and <m> elements." to out (or "Wrote <fe> and <geo> with <n>
// nodes and <m> elements; kept the existing model file <xmd>."), followed, unless the kept model
// file is the user's own, by modelTemplateNote, and returns 0; on any error writes one line
// "Error: <message>" to err and returns 1 (files written before the error stay). model, when
// given, tells what became of the model file (Written when the conversion failed).
int convertFacetFile(const std::string& path, std::ostream& out, std::ostream& err,
                     ModelFileOutcome* model = nullptr);

// Quillet's fatal exit: never returns; throws FatalErrorText (which is not a std::exception, so
// it passes the conversion's error handling up to the program).
class FatalErrorText {
 public:
  explicit FatalErrorText(const char* text) : text_(text) {}
  const char* what() const { return text_; }

 private:
  const char* text_;
};
[[noreturn]] void throwFatalError(int32_t code);

}  // namespace vorbix
