// Overset meshes: a component mesh laid over a background mesh in two dimensions.

#include "analysis_data/pending_services.h"
#include "constraints/ties/ties.h"
#include "core/fatal.h"
#include "model/model_classes.h"
#include "solver/solver_routes.h"

namespace vorbix {

void setupOversetSet(const cboundary_condition&) { refuseCapability("overset condition (bc_overset)"); }
void setupOverset() {}
bool oversetTiesExist() { return tieState().oversetComponents > 0 && tieState().oversetBackground > 0; }

int32_t oversetTieCount() { return tieState().oversetComponents; }
int32_t oversetNodeCount() { return tieState().oversetBackground; }

}  // namespace vorbix
