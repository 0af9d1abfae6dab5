#pragma once

// The symbolic analysis of LL' for a matrix whose every block of two coupled nodes is full,
// computed on its node graph rather than on the pattern of its equations.

#include <cstdint>
#include <functional>
#include <vector>

#include "libs/pcglss/cholmod_direct.h"

extern "C" {
#include <suitesparse/cholmod.h>
}

namespace pcglss {

// A loop over [0, count) in parts, perhaps several at once on other threads: calls part(first,
// last) for disjoint ranges that cover it, each of `least` indices at least (but the last), and
// returns when every call has returned.
using PartsLoop =
    std::function<void(int64_t count, int64_t least, const std::function<void(int64_t first, int64_t last)>& part)>;

// The full adjacency of the nodes of a graph: the neighbours of node v, ascending, each once,
// without v itself, are neighbours[start[v] .. start[v + 1]).
struct NodeAdjacency {
  std::vector<int32_t> start;
  std::vector<int32_t> neighbours;
};

// The supernodal symbolic factor of LL' of the matrix of full blocks over g (lower triangle by
// columns, every column holding its own node first and its rows ascending), node k having
// equationsOfNode[k] equations in turn, analysed in its own order and postordered: the very factor
// (Perm, ColCount, super, pi, px, s and sizes) and the counts in c (fl, lnz, anz) that
// cholmod_l_analyze with the natural ordering, postorder and supernodal LL' gives for that pattern.
// The elimination tree and the column counts are found on the nodes and expanded (within a node
// the equations form a chain); CHOLMOD's own supernodal analysis is then given a pattern with one
// entry per coupled node, which leads it to the same supernodes and rows.
// Null when g or the counts do not have that form (the caller analyses the pattern itself then)
// or when CHOLMOD fails (its status in c).
cholmod_factor* analyseFullBlocks(const NodeGraph& g, const std::vector<int32_t>& equationsOfNode,
                                  cholmod_common& c);

// The same for the matrix of full blocks over g in its own order, analysed with the node ordering
// nodePerm (node nodePerm[k] the k-th, its equations in turn): the factor, Perm in the matrix's own
// numbering, and counts that cholmod_l_analyze_p with that ordering given gives. Null as above, and
// when nodePerm is no permutation of the nodes.
// With `adjacency` (that of g) the renumbered graph is made from it rather than from g, and with
// `loop` the work on every node and entry is spread over its parts; the factor and the counts are
// the same to the last bit either way.
cholmod_factor* analyseFullBlocksOrdered(const NodeGraph& g, const std::vector<int32_t>& equationsOfNode,
                                         const std::vector<int64_t>& nodePerm, cholmod_common& c,
                                         const NodeAdjacency* adjacency = nullptr, const PartsLoop& loop = {});

// g renumbered: node perm[k] becomes node k (a lower triangle by columns again, rows ascending).
NodeGraph permutedGraph(const NodeGraph& g, const std::vector<int64_t>& perm);

}  // namespace pcglss
