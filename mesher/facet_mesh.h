#pragma once
// The shell mesh of a facet file and the three files written beside it: the mesh file (.fe,
// nodes and "shell3" elements), the group file (.geo) and a minimal model file (.xmd).
//
// Nodes and elements are numbered from 1 across all bodies in body order. Groups:
//   "bodyelement" key body id + 1: the body's elements
//   "faceelement" key face id + 1: the elements of the face's facets
//   "facenode"    key face id + 1: the distinct nodes of those facets
//   "edgenode"    key edge id + 1: the nodes of the edge's points
//   "vertexnode"  key the vertex point's position + 1, counted on across bodies: its node
// Groups of one key gather the items of every body and record with that key.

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

// A facet corner naming a point outside its body. what() is "invalid vector subscript"; the
// body and the facet travel beside it.
class FacetIndexError : public std::out_of_range {
 public:
  FacetIndexError(int32_t bodyId, std::size_t facet)
      : std::out_of_range("invalid vector subscript"), bodyId_(bodyId), facet_(facet) {}
  int32_t bodyId() const { return bodyId_; }
  std::size_t facet() const { return facet_; }

 private:
  int32_t bodyId_;
  std::size_t facet_;
};

FacetMesh buildFacetMesh(const std::vector<FacetBody>& bodies);

// Each writer throws std::runtime_error "Cannot write FE file: <path>" (GEO, XMD) when the
// file cannot be opened or written.
void writeFeFile(const std::string& path, const FacetMesh& mesh);
void writeGeoFile(const std::string& path, const FacetMesh& mesh);
void writeXmdFile(const std::string& path);

// The path without the extension of its file name (the text from the last "." of the last
// path component), followed by the extension; a file name without "." gets it appended.
std::string replaceExtension(const std::string& path, const std::string& extension);

// Reads the .facet file of the path's base name and writes the .fe, .geo and .xmd files beside
// it. On success writes "Wrote <fe>, <geo> and <xmd> with <n> nodes and <m> elements." to out
// and returns 0; on any error writes one line "Error: <message>" to err and returns 1 (files
// written before the error stay).
int convertFacetFile(const std::string& path, std::ostream& out, std::ostream& err);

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
