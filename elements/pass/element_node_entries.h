#pragma once
// The nodal sums of an element loop on two or more workers, node by node. During the loop every
// element keeps its nodal sums in its own entry of the accumulators (ElementPassAccumulators:
// elementNodes, elementValues, elementNodeCount); after it, each node needs the sum of its
// entries in element order, the order in which a single worker adds them. Instead of every
// node block walking the node lists of all elements, the nodes' entries are listed once, node by
// node in element order (a compressed row index over the element entries), and kept from pass to
// pass while no element's node list changes; a node's sums then read only its own entries, and
// the nodes are split into blocks of about the same work.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "elements/pass/element_procedure.h"

namespace vorbix {

// Lists the entries of the element lists 0 .. highestElement of acc (elementNodeCount,
// elementNodes) per node, in element order and within an element in list order:
// acc.nodeEntryStart (acc.nodes + 1 values) and acc.nodeEntries, which holds per entry the offset
// of its values in acc.elementValues times 2, plus 1 when recovery values follow. V: the recovery
// values of an entry that carries them. Sets acc.nodeEntriesValid.
void buildNodeEntries(ElementPassAccumulators& acc, int32_t highestElement, int32_t U, int32_t V);

// Node sums from the node's entries (acc.nodeEntries valid), each from zero and added in element
// order: U residual values, U diagonal values and, with recoveryOn, V recovery values (entries
// without recovery values add none). With continueSums the sums go on from the values the three
// arrays hold (those of the elements before the listed ones, added in element order in the same
// way), so that they are the sums a single run over all of them makes. Returns the number of
// entries.
int32_t sumNodeEntries(const ElementPassAccumulators& acc, int32_t node, int32_t U, int32_t V, bool recoveryOn,
                       double* residual, double* diagonal, double* recovery, bool continueSums = false);

// Splits nodes 0 .. nodes - 1 into at most blocks consecutive ranges of about the same work (an
// entry counts entryWeight, a node 1), every range non-empty: the first node of each range, then
// nodes. Needs acc.nodeEntryStart.
std::vector<int32_t> balancedNodeBlocks(const ElementPassAccumulators& acc, int32_t blocks, int32_t entryWeight);

}  // namespace vorbix
