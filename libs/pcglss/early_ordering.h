#pragma once
// The ordering of a direct solution started ahead of its call (pcglssOrderEarly): the caller
// knows the nodes of every element and the fixed DOFs as soon as it has numbered its equations,
// long before it has formed the element matrices, and the node graph the ordering needs follows
// from them alone. A thread of its own builds that graph and starts the ordering and the symbolic
// analysis on it (a NodeOrderingTask) while the caller forms the matrices; the call takes the task
// only for the very problem it was started for.

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/pcglss/cholmod_direct.h"
#include "libs/pcglss/problem.h"
#include "libs/pcglss/workers.h"

namespace pcglss {

// What the structure of the matrix follows from: the nodes of every element (0-based, as the
// element information pass reads them), the node count, the DOFs per node and the fixed DOFs
// (one entry per global DOF).
struct EarlyProblem {
  int32_t nNodes = 0;
  int32_t nDofPerNode = 0;
  ElementNodeTable table;
  std::vector<uint8_t> fixed;
};

class EarlyOrdering {
 public:
  // Starts at once; `threads` (at least 1) is how many threads the ordering may keep busy until
  // the call takes it; `memoryLimitBytes` bounds the graph's making (beyond it nothing is started).
  EarlyOrdering(EarlyProblem problem, double memoryLimitBytes, int threads);
  // Waits for its threads (the ordering's pieces left are taken on the calling thread meanwhile).
  ~EarlyOrdering();
  EarlyOrdering(const EarlyOrdering&) = delete;
  EarlyOrdering& operator=(const EarlyOrdering&) = delete;

  // Whether it was started for this problem: the same node count, DOFs per node, nodes of every
  // element (in order) and fixed DOFs, which give the same structure and so the same node graph.
  bool fits(int32_t nNodes, int32_t nDofPerNode, const ElementNodeTable& table, const std::vector<uint8_t>& fixed) const;
  // Waits for the graph to be made and hands the ordering over (still at work, perhaps): null
  // when none was started (a graph too small to be ordered in pieces, or no memory for it).
  std::unique_ptr<NodeOrderingTask> take();

 private:
  EarlyProblem problem_;
  std::unique_ptr<NodeOrderingTask> task_;
  KeptThread preparer_;  // makes the graph and starts task_; declared last, so joined first
};

}  // namespace pcglss
