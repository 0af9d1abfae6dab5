// STAND-INS for the element pass while it is absent from the tree (run_control.cmake adds this
// file only then): no element contributes anything.

#include "solver/run_stand_ins.h"

namespace vorbix {

int64_t ElementProc() { return 0; }
void allocateElementMatrixStores() {}
void freeElementMatrixStores() {}

}  // namespace vorbix
