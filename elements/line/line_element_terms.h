#pragma once
// What the two-node line elements (beam and rod) share: the local frame of an element from its
// section's orientation vectors, the distributed loads of its line section, and the
// one-dimensional conduction terms of a scalar field (temperature or voltage) along it.
//
// Element arrays are those of the per-element procedure: row n U + k for node n and variable k
// (U variables per node), square matrices row-major of order 2 U.

#include <cstdint>

#include "elements/common/element_context.h"

namespace vorbix {

struct cprop_line_section;

// The rows of one line element in the element arrays and the layout of its node values.
struct LineElementRows {
  int32_t dimension = 3;
  int32_t variablesPerNode = 0;     // U
  int32_t valuesPerNode = 0;        // V, stride of the node value vectors
  int32_t valuesPerVariable = 1;    // t
  int32_t velocityVariable = -1;    // first translational row of a node
  int32_t rotationVariable = -1;    // first rotational row (three in 3-D, the one θz in 2-D)

  static LineElementRows of(const ElementPassLayout& layout);
  int32_t translationRow(int32_t node, int32_t component) const {
    return node * variablesPerNode + velocityVariable + component;
  }
};

// Local frame: rows e1 (node 1 to node 2), e2, e3.
using LineFrame = double[3][3];

// Builds the frame of the element between the two points (three coordinates each; the z
// components count only in 3-D) from the orientation triples: the first triple not parallel
// to the element is taken and lies in the e1-e2 plane on the side of +e2. A length or a triple
// below 1e-9, or no usable triple, logs its message and stops the run.
void checkBeamGeometry(int32_t element, const double* node1, const double* node2, const double* orientation,
                       int32_t orientationCount, LineFrame frame);

// Member data of a type-0 section-load entry (rods): mode 0 ordinary, 1 tension-only,
// 2 compression-only; value1 the initial stress, value2 the slack.
struct LineMemberData {
  int32_t mode = 0;
  double value1 = 0.0;
  double value2 = 0.0;
};

// Adds the distributed loads of the line section (type 1: load per unit length along e1, e2, e3,
// times its time function at the current time) to the residual: q L / 2 on each node's
// translations and, with buildFrame false (beams, frame given), the fixed-end moments
// ±q L² / 12 on its rotations. With buildFrame true (rods) the frame is built from the points.
// Type-0 entries set the member data instead. The time function that cannot be evaluated and
// a missing orientation list stop the run.
void addSectionLoads(int32_t element, bool buildFrame, int32_t material, const cprop_line_section& section,
                     double length, const double* node1, const double* node2, LineFrame frame,
                     const LineElementRows& rows, LineMemberData* member, double* residual);

// The conduction of one scalar field along a line element.
struct LineConduction {
  double conductance = 0.0;  // G_c = A k / L
  double volume = 0.0;       // A L
  double density = 0.0;
  double capacity = 0.0;
  double source = 0.0;       // per unit volume and time
  double jouleFactor = 0.0;
  int32_t fieldVariable = -1;
  int32_t jouleTarget = -1;  // variable that receives the Joule heat, -1 for none
};

// Adds the conduction terms: K = G_c [1 -1; -1 1], the residual -K u, the source Q V / 2 per node,
// the capacity terms of half the element's heat capacity per node (dynamic stages, mass matrix),
// and the Joule heat. current and committed are the two nodes' value vectors. mass may be null.
void addLineConductionTerms(const LineConduction& c, const LineElementRows& rows, double dt, const double* current,
                            const double* committed, double* matrix, double* mass, double* residual, double* diagonal);

}  // namespace vorbix
