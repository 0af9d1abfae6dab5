#pragma once

// Steps the strain-enriched (Dravo) patch element and the layered shell patch share. Internal to
// the elements library: both procedures run them on the worker's scratch in the same order.

#include <cstdint>
#include <span>
#include <vector>

#include "core/store/keyword_code.h"

namespace vorbix {

struct AnalysisLayout;
struct ElementPassLayout;
struct ElementPointContext;
struct ElementKinematicsInput;
struct ElementWorker;
class PointKinematics;
struct cfeamodel;
struct cmaterial;

// The type code of the Dravo elements, and the length of the header of an element's summary
// record in the strain-enriched mode (dravo_pass.h).
inline constexpr int32_t kDravoPatchType = 24;
inline constexpr int32_t kDravoSummaryHeader = 6;

// The step increment and whether the solver is explicit.
struct DravoStepData {
  double dt = 0.0;
  bool explicitSolver = false;
};
DravoStepData readDravoStepData();

// The patch record of a node and the Dravo element's solver record: P patch nodes, E patch
// elements, N element nodes.
struct DravoPatch {
  std::span<int32_t> patch;
  std::span<int32_t> solver;
  int32_t P = 0, E = 0, N = 0;
  std::span<const int32_t> elements() const {
    return {patch.data() + 1 + P, static_cast<std::size_t>(E)};
  }
};
// False when the node carries no patch; a malformed record ends the run.
bool readDravoPatch(int32_t node, int32_t e, const ElementWorker& w, DravoPatch& out);
// The element's nodes, their previous and current values and coordinates into the worker.
void gatherDravoNodes(int32_t e, int32_t lastNode, const DravoPatch& patch, ElementWorker& w);

// One material of a patch: its fields in list order and its element data.
struct DravoPatchMaterial {
  int32_t number = 0;
  const cmaterial* data = nullptr;
  KeywordCode fields[5] = {};
  int32_t fieldCount = 0;
  bool continuum = false, thermal = false, flow = false;
  int32_t hyperelasticKind = 0;
  double thickness = 1.0;
};
// The slot of material `number` among the patch's materials, added at its first appearance with
// its fields, whose shares it sets (the continuum's to continuumShare, the others to what the
// elements leave over). With stopAtFlow it returns -1 at a flow field, for the caller to refuse.
int32_t dravoMaterialSlot(std::vector<DravoPatchMaterial>& materials, int32_t number, const cmaterial* mat,
                          double continuumShare, bool stopAtFlow, double* shares);

// The worker's kinematics made ready for Q smoothed slots of N nodes (shape values and
// gradients zeroed); too many slots for the worker end the run.
PointKinematics& startDravoSlots(ElementWorker& w, int32_t node, int32_t Q, int32_t N);
// A slot's sums made means: the node weights W to sum to one, the current gradients A1 over the
// current volume V1, the reference gradients A2 over the reference volume V0 (d rows of N).
void normaliseDravoSlot(double* W, double* A1, double* A2, int32_t N, int32_t d, double V0, double V1);

// The position in the Dravo element of patch element node g of a slot with material
// slotMaterial: an interface node of another material stands for its partner.
int32_t dravoNodePosition(int32_t node, const int32_t* nodes, int32_t P, int32_t N, int32_t g, int32_t slotMaterial);

// Away from the linear formulation, the displacements added to the current (and under the
// updated Lagrangian the previous) coordinates.
void addDravoDisplacements(ElementWorker& w, int32_t N, KeywordCode formulation);

// The input of the slots' operators: the Dravo element e of N nodes over the worker's
// coordinates, with the run's settings, the type and first material of the patch and its
// formulation.
void setDravoKinematicsInput(ElementKinematicsInput& in, ElementWorker& w, int32_t e, int32_t material, int32_t type,
                             int32_t N, KeywordCode formulation);

// State record of `length` values: true when both versions are present (the current one taken
// from the previous when it is missing or of another size).
bool readDravoState(int32_t e, int64_t length, ElementWorker& w);
// A fresh previous state: zeros, then the trailer (shares, type, counts, slots).
void startDravoState(ElementWorker& w, int64_t length, const double* shares, double count0, double count1,
                     double count2, int32_t Q);
// The material's initial stresses and strains into a slot of the state; `coordinates` is where
// the user's initialisation is called.
void setInitialSlotState(const ElementPassLayout& layout, int32_t element, int32_t slot, int32_t material,
                         const cmaterial* data, const double* coordinates, double* point);
void writeDravoState(int32_t e, ElementWorker& w, int64_t length, int32_t version);

// Zeroed element arrays for N nodes of element e: the residual, diagonal and recovery arrays
// whole; the matrices whole where they are read whole (elementMatricesReadWhole), else only their
// entries whose row and column are both of solved variables, the only ones read (what the slots
// add elsewhere is never read).
void clearDravoElementArrays(ElementWorker& w, int32_t N, int32_t e);

// The slot's values: nodal ones interpolated (and copied into its records), the others from its
// records; then the previous, current and reference gradients of the nodal values.
void dravoSlotValues(ElementWorker& w, int32_t N, const double* Wn, double* recordOld, double* recordNew);
void dravoSlotGradients(ElementWorker& w, const PointKinematics& kin, int32_t p, int32_t N);

// What every slot of a patch element shares in its point context.
struct DravoSlotFrame {
  int32_t element = 0;
  int32_t type = 0;
  int32_t nodeCount = 0;
  KeywordCode formulation = 0;
  bool smallRotation = false;
  bool firstPass = false;
  double dt = 0.0;
  bool planeStress = false;
  int32_t dofPerNode = 0;
  const double* volumeSums = nullptr;
  const double* planeAxes = nullptr;
};
// The context of slot p: the frame, the slot's shape values, operators and records, the
// worker's arrays; `coordinates` (3 values) receives the slot's point. The caller sets the
// material's fields and those of its patch kind (rotations, thickness, axisymmetry, flow,
// rotation state, normal).
void setDravoSlotContext(ElementPointContext& c, ElementWorker& w, const DravoSlotFrame& frame, int32_t p,
                         double* coordinates);

// The kernels of a slot's fields, each with the slot weight times its field's share.
void runDravoSlotKernels(ElementPointContext& c, const KeywordCode* fields, int32_t fieldCount, double weight,
                         const double* shares, bool compressibleFlow, bool thermal);

// After the slots: the error-indicator terms, the current state, the matrices and nodal sums.
void finishDravoElement(int32_t e, int32_t slot, int32_t lastNode, ElementWorker& w, int32_t N, int32_t Q,
                        const DravoStepData& step, bool gradientFlag, int32_t heatFluxVariable, int64_t length);

}  // namespace vorbix
