#include "libs/pcglss/early_ordering.h"

#include <utility>

#include "libs/pcglss/node_dissection.h"

namespace pcglss {

EarlyOrdering::EarlyOrdering(EarlyProblem problem, double memoryLimitBytes, int threads)
    : problem_(std::move(problem)) {
  preparer_ = KeptThread([this, memoryLimitBytes, threads] {
    try {
      NodeGraph graph;
      std::vector<int32_t> equationsOfNode;
      {
        // The structure the call will build (on one thread here: the caller's work goes on beside
        // it); only its graph stays.
        const MemoryBudget budget(memoryLimitBytes);
        const NodeBlockMatrix structure(problem_.table, problem_.nNodes, problem_.nDofPerNode, budget, 1, true);
        equationsOfNode = equationsOfStructureNodes(structure, problem_.fixed);
        graph = nodeGraphOfStructure(structure, problem_.fixed);
      }
      // A graph too small to be ordered in pieces is ordered in milliseconds in the call.
      if (static_cast<int64_t>(graph.start.size()) - 1 < kDissectionMinSplit) return;
      task_ = std::make_unique<NodeOrderingTask>(std::move(graph), std::move(equationsOfNode), threads);
      if (threads > 1) task_->lendThreads(threads - 1);
    } catch (...) {
      // No memory or no thread for it: the call orders as it would have without it.
      task_.reset();
    }
  });
}

EarlyOrdering::~EarlyOrdering() {
  preparer_.join();
  task_.reset();
}

bool EarlyOrdering::fits(int32_t nNodes, int32_t nDofPerNode, const ElementNodeTable& table,
                         const std::vector<uint8_t>& fixed) const {
  return nNodes == problem_.nNodes && nDofPerNode == problem_.nDofPerNode && fixed == problem_.fixed &&
         table.start == problem_.table.start && table.node == problem_.table.node;
}

std::unique_ptr<NodeOrderingTask> EarlyOrdering::take() {
  preparer_.join();
  return std::move(task_);
}

}  // namespace pcglss
