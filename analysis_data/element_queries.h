#pragma once
// Connectivity queries of the set-up code: the element records of the mesh (database 25) and
// of the solver's element list (database 226), the sides of an element named in an edge or
// face set, the side that holds two nodes, positions in set records, and small geometric
// helpers. Records are read in version 0 unless a version is given.

#include <cstdint>
#include <vector>

namespace vorbix {

// Most nodes of one side of any element type.
inline constexpr int32_t kMaxSideNodes = 16;

// The element's type and its node array (pointing into the record store, valid until the
// record changes); result the node count. A missing or empty record gives 0 and leaves the
// outputs unchanged.
int32_t getElementRecord(int32_t element, int32_t* type, const int32_t** nodes);

// Appends the local edge of every quadruple (element, node, node, local edge) of the edge
// set's record that names the element. An edge still -1 is first looked up among the
// element's edges (first and last node equal to the two nodes, either order) and written back
// into the record; one that matches none adds nothing and stays -1. Returns the count added.
int32_t findElementEdge(int32_t edgeSet, int32_t element, std::vector<int32_t>& localEdges);

// In the edge view: with *side >= 0 the nodes of that side; with *side < 0 the first side
// holding both nodes, its number stored in *side. nodes must hold kMaxSideNodes. Returns the
// node count; 0 when the element is missing or no side holds both nodes.
int32_t findElementSideByNodes(int32_t element, int32_t a, int32_t b, int32_t* side, int32_t* nodes);

// Appends the local faces of every (element, local face) pair of the face set's record that
// names the element, in record order; returns the count added.
int32_t facesOfElementInFaceSet(int32_t faceSet, int32_t element, std::vector<int32_t>& localFaces);

// Position of an entity in a set record; -1 when absent or the record is missing or empty.
int32_t positionInFaceElementSet(int32_t surfaceSet, int32_t element);
int32_t positionInElementSet(int32_t bodySet, int32_t element);
int32_t positionInBodyNodes(int32_t bodySet, int32_t node);
int32_t positionInFaceNodes(int32_t surfaceSet, int32_t node);

// Mean of the nodes' coordinates (the dimension's count) in a version.
void nodeCentroid(int32_t count, const int32_t* nodes, double* point, int32_t version);
// Half the mean, over the dimension's coordinates, of the extent of the points' bounding box.
void pointCloudHalfExtent(int32_t count, const double* points, double* size);
// Values at every node of a quadratic side from its corner values (a, b, c, d): types 7 and 10
// a three-node edge, 13 and 19 a six-node triangle, 16 and 22 a nine-node quadrilateral.
// Other types write nothing.
void interpolateMidsideValues(int32_t type, const double* corners, double* values);

// The nodes of the faces of one geometry item, filled by elementFaceNormals (mode 2) while the
// generated conditions are made. Process-wide.
std::vector<int32_t>& itemNodeList();
// The boundary-condition sets that the set-up of the current mesh generated (fixed-node and
// interface sets), so that the next set-up replaces them instead of adding them again.
// Emptied at the start of every run.
std::vector<const void*>& generatedConditionSets();

}  // namespace vorbix
