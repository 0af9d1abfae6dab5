#pragma once
// The per-element procedure: everything the element pass asks of one element in one Newton
// iteration. It reads the element, its material and fields, gathers the nodal values and
// coordinates, integrates point by point (kinematics, then the kernels of each field of the
// material), writes the element's state, reorders its matrices into equation order, packs them
// into the matrix stores, writes its summary record and adds its nodal vectors to the worker's
// accumulator slot.

#include <cstdint>

#include "elements/worker/element_worker.h"

namespace vorbix {

// How a plain continuum element's stiffness is formed: straight in equation order wherever that
// applies (ElementWorker::equationOrderStiffness), or always in variable order and reordered
// after. Both store the same matrices and nodal sums bit for bit; the variable-order path keeps
// the whole element matrix in the worker (ElementWorker::stiffness).
enum class StiffnessOrder : uint8_t { EquationWhereItApplies, Variable };

// slot: the worker's accumulator slot; lastNode: the last node index.
void elementProcedure(int32_t element, int32_t slot, int32_t lastNode, ElementWorker& worker,
                      StiffnessOrder order = StiffnessOrder::EquationWhereItApplies);

}  // namespace vorbix
