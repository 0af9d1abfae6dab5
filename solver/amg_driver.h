#pragma once
// The binding of the multigrid library (libhypresol.so), shared by the route's set-up
// (amg_driver.cpp) and its solution (amg_solution.cpp). Analysis thread only, except the
// element matrices, which the element-pass workers send under the shared spin lock.

#include <cstdint>

#include "libs/hypresol/hypresol.h"

namespace vorbix {

struct AmgLibrary {
  void* handle = nullptr;
  decltype(&hypresol_init) init = nullptr;
  decltype(&hypreij) ij = nullptr;
  decltype(&hypreij_add) ijAdd = nullptr;
  decltype(&hypreij_add_matrix) addMatrix = nullptr;
  decltype(&hypreij_set_coord) setCoord = nullptr;
  decltype(&hypre_solve) solve = nullptr;
  decltype(&hypresol_feature) feature = nullptr;
  decltype(&hypresol_finish) finish = nullptr;
};
// Null entries until a load succeeded; never unloaded.
AmgLibrary& amgLibrary();
// The route's set-up before each element pass of the solver kind: while the kind is a multigrid
// kind (1, 7, 8) the library is loaded and initialised and the element matrices go to it
// during the pass; otherwise the pass's direct hand-over is switched off.
void setupAmgRoute(int32_t kind);
// Brings the route to its start-of-run state.
void resetAmgRoute();
// The relative residual the library is asked to reach: the model's iterErrorNorm when above 0,
// else 1e-6 (1e-5 under the analysis switch kGroupVorticity).
double amgTolerance();

}  // namespace vorbix
