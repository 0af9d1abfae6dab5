#pragma once
// The strain-enriched (Dravo) mode of the element pass. Every mesh element contributes twice:
// through its own integration with a reduced share of each field, and through the Dravo
// elements of its nodes with the complementary share. The Dravo element of node n (element
// number highestElement + n, type code 24, its nodes those of database 226) is the patch of
// elements around n with their gradients averaged into one smoothed gradient per material;
// its matrices, state and nodal sums are stored like those of any element.
//
// Element summary record in this mode (database 233, doubles), written by the per-element
// procedure for a continuum element of N_e mesh nodes:
//   0 w0 = V / N_e   1 w1 = V0 / N_e   2, 3 stiffness- and mass-damping coefficients
//   4 L_e (layers: 1)   5 N_e
//   6 ..             G1: d x N_e current-configuration shape derivatives (direction-major)
//   6 + d N_e ..     G2: d x N_e reference-configuration shape derivatives
// taken at the centre evaluation of hexa8 and quad4 and at the first point of other types.
//
// The nodal Dravo weights (database 268) are made by computeDravoNodeWeights
// (dravo_node_weights.h).

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis_data/element_types.h"
#include "elements/common/element_context.h"

namespace vorbix {

class PointKinematics;
struct ElementWorker;
struct ElementPassAccumulators;

// The shares an ordinary element keeps of its five fields (continuum, thermal, flow, electric,
// magnetic) in the strain-enriched mode: hexa8 the hexahedron weight, shell3 and shell4 the
// shell weight, other types the mean nodal Dravo weight of their nodes for the continuum field;
// the blend weights of the pass for the others.
void setOrdinaryDravoShares(ElementTypeCode type, int32_t nodeCount, const int32_t* nodes, double* shares);

// Writes the element's summary record of the strain-enriched mode (layout above).
void writeDravoElementSummary(int32_t element, ElementTypeCode type, const PointKinematics& kinematics,
                              int32_t meshNodeCount, double stiffnessDamping, double massDamping);

// The second worker pass of an iteration: one Dravo element per node that has neighbours
// (database 265), on the worker threads. Each Dravo element adds its nodal sums into the slot of
// the worker that takes it, or, while accumulators.perElementOn, keeps them in its own entry of
// accumulators (element highestElement + node: its count set to 0 first, so an element that adds
// nothing holds nothing; a changed node list marks the worker's elementListsChanged), for the
// caller to add up in element order after the join. It runs on at most `threads` of the slots
// (the workers the machine leaves room for).
// maxNodes and maxPoints size the worker scratch as for the first pass; workers holds the
// scratch of each slot (made where missing) and keeps it for the next pass. Returns how many
// slots the pass ran on (0 .. result - 1): their threads are started and their scratch in use.
int32_t runDravoPass(const ElementPassLayout& layout, ElementPassAccumulators& accumulators, int32_t slots,
                  int32_t threads, int32_t lastNode, int32_t maxNodes, int32_t maxPoints,
                  std::vector<std::unique_ptr<ElementWorker>>& workers);

// Integrates the Dravo element of one node in the worker's scratch and stores its results.
void dravoElementProcedure(int32_t node, int32_t slot, int32_t lastNode, int32_t highestElement, ElementWorker& worker);

}  // namespace vorbix
