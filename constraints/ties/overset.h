#pragma once
// Overset meshes in two dimensions: background nodes inside a component element follow that
// element's nodes.

#include "constraints/ties/ties.h"

namespace vorbix {

// The set-up of one overset set, and of all of them once the sets are read.
void setupOversetSet(const cboundary_condition& set);
void setupOverset();
bool oversetTiesExist();

// Counts of the overset set-up, read by the equation solvers: the marked component elements and
// the background nodes.
int32_t oversetTieCount();
int32_t oversetNodeCount();

}  // namespace vorbix
