#include "elements/pass/element_procedure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/user_subroutines.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/tensor_helpers.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/common/element_material.h"
#include "elements/dravo/dravo_pass.h"
#include "elements/dravo/dravo_shell_patch.h"
#include "elements/field/field_kernel.h"
#include "elements/field/point_kernels.h"
#include "elements/kinematics/nodal_extrapolation.h"
#include "elements/kinematics/strain_operators.h"
#include "elements/line/beam_element.h"
#include "elements/line/line_elements.h"
#include "elements/loads/face_loads.h"
#include "elements/solid/initial_strain_loads.h"
#include "elements/materials/continuum_material.h"
#include "elements/pass/element_input.h"
#include "elements/simd/double_pair.h"
#include "elements/simd/point_values.h"
#include "elements/solid/solid_kernel.h"
#include "elements/worker/packed_matrix.h"
#include "elements/worker/shell_steps.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {
template <class T, class A>
void zero(std::vector<T, A>& v, int64_t size) {
  std::fill(v.begin(), v.begin() + size, T{});
}

int32_t option(int32_t value) { return isUnset(value) ? 0 : value; }


[[noreturn]] void elementKindNotAvailable(const char* kind, int32_t element) {
  logFormat("Error! %s elements are not available in this build, element %d\n", kind, element);
  endRunForMissingCapability();
}

// Copies count doubles, two at a time.
inline void copyValues(const double* in, double* out, int32_t count) {
  int32_t i = 0;
  for (; i + 1 < count; i += 2) storePair(out + i, loadPair(in + i));
  if (i < count) out[i] = in[i];
}

// The gradient sets of one element: bit v of a mask asks for the gradient rows of value v.
struct GradientMasks {
  uint64_t old = 0;
  uint64_t current = 0;
  uint64_t reference = 0;
};

// Rows j < D (V values each) of a point's gradients of the nodal values the masks ask for: the
// old and current values against the current derivatives dNdx, the current values against the
// reference ones dNdX (rows of S). Every sum starts at +0 and runs over the n nodes in order; the
// values go side by side in the pairs (0, 1), (2, 3), ..., a pair formed when either value is
// asked for, and an odd last value (every value when n passes 64 nodes) alone. NT > 0 fixes n.
template <int32_t D, int32_t NT = 0>
void pointGradients(int32_t nAtRunTime, int32_t V, int32_t S, const double* dNdx, const double* dNdX,
                    const double* nodalOld, const double* nodalCurrent, const GradientMasks& masks,
                    double* gradientOld, double* gradientCurrent, double* gradientReference) {
  const int32_t n = NT > 0 ? NT : nAtRunTime;
  constexpr int32_t kNodes = 64;
  const bool paired = n <= kNodes;
  // The derivatives of node i, each in both lanes.
  DoublePair current[kNodes][D], reference[kNodes][D];
  if (paired) {
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < D; ++j) current[i][j] = DoublePair{dNdx[j * S + i], dNdx[j * S + i]};
    }
    if (masks.reference != 0) {
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < D; ++j) reference[i][j] = DoublePair{dNdX[j * S + i], dNdX[j * S + i]};
      }
    }
  }
  const auto pairs = [&](uint64_t mask, const DoublePair (*derivatives)[D], const double* nodal, double* gradient) {
    if (mask == 0) return;
    for (int32_t v = 0; v + 1 < V; v += 2) {
      if (((mask >> v) & 3u) == 0) continue;
      if constexpr (D == 3) {
        DoublePair g0 = {0.0, 0.0}, g1 = {0.0, 0.0}, g2 = {0.0, 0.0};
        const double* x = nodal + v;
#pragma GCC unroll 8
        for (int32_t i = 0; i < n; ++i) {
          const DoublePair xi = loadPair(x + static_cast<std::size_t>(i) * V);
          g0 += derivatives[i][0] * xi;
          g1 += derivatives[i][1] * xi;
          g2 += derivatives[i][2] * xi;
        }
        storePair(gradient + v, g0);
        storePair(gradient + V + v, g1);
        storePair(gradient + 2 * static_cast<std::size_t>(V) + v, g2);
        continue;
      }
      DoublePair g[D];
      for (int32_t j = 0; j < D; ++j) g[j] = DoublePair{0.0, 0.0};
      for (int32_t i = 0; i < n; ++i) {
        const DoublePair x = loadPair(nodal + static_cast<std::size_t>(i) * V + v);
        for (int32_t j = 0; j < D; ++j) g[j] += derivatives[i][j] * x;
      }
      for (int32_t j = 0; j < D; ++j) storePair(gradient + static_cast<std::size_t>(j) * V + v, g[j]);
    }
  };
  const auto single = [&](uint64_t mask, int32_t from, const double* derivatives, const double* nodal,
                          double* gradient) {
    if (mask == 0) return;
    for (int32_t v = from; v < V; ++v) {
      if (((mask >> v) & 1u) == 0) continue;
      for (int32_t j = 0; j < D; ++j) {
        double g = 0.0;
        for (int32_t i = 0; i < n; ++i) g += derivatives[j * S + i] * nodal[static_cast<std::size_t>(i) * V + v];
        gradient[static_cast<std::size_t>(j) * V + v] = g;
      }
    }
  };
  int32_t from = 0;
  if (paired) {
    pairs(masks.old, current, nodalOld, gradientOld);
    pairs(masks.current, current, nodalCurrent, gradientCurrent);
    pairs(masks.reference, reference, nodalCurrent, gradientReference);
    from = V - V % 2;
  }
  single(masks.old, from, dNdx, nodalOld, gradientOld);
  single(masks.current, from, dNdx, nodalCurrent, gradientCurrent);
  single(masks.reference, from, dNdX, nodalCurrent, gradientReference);
}

// sets: the masks' values as pairs (valuePairs), old, current and reference.
void pointGradients(int32_t d, int32_t n, int32_t V, int32_t S, const double* dNdx, const double* dNdX,
                    const double* nodalOld, const double* nodalCurrent, const GradientMasks& masks,
                    const ValuePairs* sets, double* gradientOld, double* gradientCurrent, double* gradientReference) {
  switch (d) {
    case 1: pointGradients<1>(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, masks, gradientOld, gradientCurrent, gradientReference); break;
    case 2: pointGradients<2>(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, masks, gradientOld, gradientCurrent, gradientReference); break;
    default:
      if (n <= 64) {
        gradientsOfValuePairs(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, sets, gradientOld, gradientCurrent,
                              gradientReference);
      } else {
        pointGradients<3>(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, masks, gradientOld, gradientCurrent,
                          gradientReference);
      }
      break;
  }
}

}  // namespace

namespace {

// Whether a continuum element whose only field is the continuum may have its stiffness formed
// straight in equation order: the node's equations are its velocity components in order, the
// stage is static and in the standard form (the continuum field then adds no variable-order
// stiffness of its own), and no step needs the variable-order matrix: the stiffness alone, stored or
// not (no second matrix), no face loads, no ties, no local nodal frames, no multigrid hand-over.
bool equationOrderApplies(const ElementPassLayout& layout, int32_t element) {
  const AnalysisLayout& analysis = analysisLayout();
  const int32_t dimension = layout.dimension;
  const int32_t velocity = layout.groupVariable(kGroupVelocity);
  if (analysis.geometricMatrixMode != 0 || analysis.massMatrixFlag != 0 ||
      analysis.leastSquaresFlag != 0 || analysis.dynamicSwitch == -kKwOn || analysis.strainEnrichedFlag != 0 ||
      velocity < 0 || layout.equationCount != dimension) {
    return false;
  }
  for (int32_t k = 0; k < dimension; ++k) {
    if (layout.equationVariable[k] != velocity + k) return false;
  }
  return mdbIntView(kDbElementLoadSets, element, 0).empty() &&
         mdbIntView(kDbElementExtendedNodes, element, 1).empty() && localNodalFrameCount() == 0 &&
         !directAmgAssemblyInstalled();
}

}  // namespace

namespace {

// The beam or rod of the element pass on the worker's gathered nodal data and element arrays;
// fields: continuum, thermal, flow, electric, magnetic. Returns the element's volume.
double lineElement(const ElementInput& input, double dt, ElementWorker& w) {
  const AnalysisLayout& a = analysisLayout();
  const bool (&fields)[5] = input.fields;
  LineElementCall call;
  call.element = input.element;
  call.material = input.material;
  call.materialData = input.mat;
  call.layout = w.layout;
  call.reference = w.coordinatesOld.data();
  call.committed = w.nodalOld.data();
  call.current = w.nodalCurrent.data();
  call.formulation = input.formulation;
  call.continuum = fields[0];
  call.thermal = fields[1];
  call.flow = fields[2];
  call.electric = fields[3];
  call.stepIncrement = dt;
  call.stiffness = w.stiffness.data();
  call.geometric = a.geometricMatrixMode != 0 ? w.geometric.data() : nullptr;
  call.mass = a.massMatrixFlag != 0 ? w.mass.data() : nullptr;
  call.residual = w.residual.data();
  call.diagonal = w.diagonal.data();
  return input.type == kElementBeam ? beamElement(call) : rodElement(call);
}

// One element's pass of elementProcedure: its input (ElementInput, read once: records, material,
// fields and kind), then its setting, nodal data, kinematics, state, integration points and
// stored contributions. Each part reads and sets the members named after what they hold.
struct ElementProcedure : ElementInput {
  ElementProcedure(int32_t number, int32_t workerSlot, int32_t highestNode, ElementWorker& elementWorker,
                   StiffnessOrder formedIn)
      : elementNumber(number),
        slot(workerSlot),
        lastNode(highestNode),
        worker(elementWorker),
        stiffnessOrder(formedIn) {}

  const int32_t elementNumber;
  const int32_t slot;
  const int32_t lastNode;
  ElementWorker& worker;
  const StiffnessOrder stiffnessOrder;
  const ElementPassLayout& layout = *worker.layout;
  const AnalysisLayout& analysis = analysisLayout();
  const int32_t dimension = layout.dimension;
  const int32_t unknownsPerNode = layout.variablesPerNode;
  const int32_t valuesPerNode = layout.valuesPerNode;
  const int32_t valuesPerVariable = layout.valuesPerVariable;

  int64_t square = 0;
  double dt = 0.0;
  bool explicitSolver = false;
  bool equationBlocks = false;
  bool stiffnessUnread = false;  // ElementPointContext::stiffnessUnread
  double poisson = 0.0, massDamping = 0.0, stiffnessDamping = 0.0;

  // 6. Kinematics and the element state.
  int32_t displacement = -1;
  ElementKinematicsInput kinematicsInput;
  PointKinematics& kinematics = worker.kinematics;
  int32_t pointCount = 0;
  int64_t length = 0;
  double* shellValues = nullptr;
  bool firstPass = false;

  // 7. What the integration points share.
  int32_t shapeNodeCount = 0;
  bool gradientFlag = false;
  bool smoothed = false;
  const double* centreN = nullptr;
  const double* centreDN = nullptr;
  int32_t dof = 0;
  double* quaternions = nullptr;
  double volumeSums[2] = {};
  const double zNormal[3] = {0.0, 0.0, 1.0};
  const double planeAxes[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  SmoothedStrainGroups smoothGroups;
  const double* oldNodePointers[64];
  const double* currentNodePointers[64];
  bool gatheredSmoothing = false;
  SmoothedStrainValues smoothedOld, smoothedCurrent;
  bool recoveryOn = false;
  int32_t heatFluxVariable = -1;
  GradientMasks gradientMasks;
  ValuePairs gradientSets[3];
  const int32_t* interpolatedPairs = nullptr;
  int32_t interpolatedPairCount = 0;
  bool firstEightValues = false;
  alignas(32) double firstEightOld[64], firstEightCurrent[64];
  bool displacementAndVelocityGradients = false;
  bool wholeMatrices = true;  // the element's matrices are cleared whole (prepareArrays)
  // The kernels' view of the element; its point members are set point by point.
  ElementPointContext context;
  FieldKernelSetting kernelSetting;
  // The element extrapolates its point values to its nodes (worker.extrapolation holds E); each
  // node's share of the element: its volume over its node count.
  bool extrapolated = false;
  double nodeShare = 0.0;
  double coordinates[3] = {};
  double director[3] = {};

  void prepareArrays() {
    // 1.5 Element arrays (the stiffness after 1.6, where its order is chosen).
    const int32_t ord = nodeCount * unknownsPerNode;
    square = static_cast<int64_t>(ord) * ord;
    // The matrices are cleared where they are read, unless the element's kernels (shells, line
    // elements) turn or condense what they wrote.
    wholeMatrices = shellKind.shell || directorShell || type == kElementBeam || type == kElementRod ||
                    elementMatricesReadWhole(elementNumber);
    const bool secondArrays = analysis.geometricMatrixMode != 0 || analysis.massMatrixFlag != 0;
    if (secondArrays) clearElementMatrix(worker.geometric, layout, nodeCount, wholeMatrices);
    if (analysis.massMatrixFlag != 0) clearElementMatrix(worker.mass, layout, nodeCount, wholeMatrices);
    clearDoubles(worker.residual.data(), ord);
    clearDoubles(worker.diagonal.data(), ord);
    if (analysis.extendedValuesSwitch != 0) {  // read only when the recovered gradients are kept
      zero(worker.recovery, static_cast<int64_t>(nodeCount) * valuesPerNode);
      zero(worker.recoveryWeight, nodeCount);
    }

    // 1.6 Step increment and solver setting.
    const std::span<double> increment = mdbRealView(kDbTimeIncrement, 0, 1);
    if (increment.empty()) mdbReportMissingDatabase(kDbTimeIncrement, 0, 1);
    dt = increment[0];
    const std::span<int32_t> solverSetting = mdbIntView(kDbSolverOption, 0, 0);
    if (solverSetting.empty()) mdbReportMissingDatabase(kDbSolverOption, 0, 1);
    explicitSolver = solverSetting[0] == -kKwExplicit;
    worker.equationOrderStiffness = !explicitSolver && type != kElementBeam && type != kElementRod &&
                                    !shellKind.shell && fieldCount == 1 && continuum &&
                                    stiffnessOrder == StiffnessOrder::EquationWhereItApplies &&
                                    equationOrderApplies(layout, elementNumber);
    // A 3-D element's points add their equation-order stiffness in node blocks (in the
    // variable-order array, unused on this path), turned into rows after the last point.
    equationBlocks = worker.equationOrderStiffness && equationBlocksApply(dimension, dimension, nodeCount);
    // A pass that stores no stiffness reads nothing of the equation-order matrix, nor of a
    // plain solid's variable-order one.
    stiffnessUnread = analysis.stiffnessMatrixFlag == 0 &&
                      (worker.equationOrderStiffness || variableOrderStiffnessUnread(explicitSolver));
    if (stiffnessUnread && worker.equationOrderStiffness) {
      // Neither cleared nor read.
    } else if (worker.equationOrderStiffness) {
      clearDoubles((equationBlocks ? worker.equationMatrix : worker.equationStiffness).data(),
                   static_cast<int64_t>(nodeCount) * dimension * nodeCount * dimension);
    } else {
      clearElementMatrix(worker.stiffness, layout, nodeCount, wholeMatrices);
    }
  }

  // A pass without stiffness of a solid continuum element (alone or with its conduction) on the variable-order path:
  // nothing reads its stiffness (no shell or line element, no strain-enriched or least-squares form, no second matrix,
  // no ties, frames or multigrid hand-over that take the element's matrix), so its continuum points may leave the
  // matrix out. The matrix is still cleared: face loads and the conduction's points add to it.
  bool variableOrderStiffnessUnread(bool explicitPass) const {
    return !explicitPass && continuum && (fieldCount == 1 || (fieldCount == 2 && thermal)) && layout.groupVariable(kGroupVelocity) >= 0 && type != kElementBeam && type != kElementRod &&
           !shellKind.shell && !shellKind.rotations && !directorShell && analysis.geometricMatrixMode == 0 &&
           analysis.massMatrixFlag == 0 && analysis.strainEnrichedFlag == 0 && analysis.leastSquaresFlag == 0 &&
           mdbIntView(kDbElementExtendedNodes, elementNumber, 1).empty() && localNodalFrameCount() == 0 &&
           !directAmgAssemblyInstalled();
  }

  void readNodalData() {
    // 2. Nodal data, the records of the nodes looked up together.
    {
      std::span<double>* views = worker.nodeRecords.data();
      mdbRealViews(kDbNodeValues, 0, nodes, nodeCount, views);
      mdbRealViews(kDbNodeValues, 1, nodes, nodeCount, views + nodeCount);
      mdbRealViews(kDbNode, 0, nodes, nodeCount, views + 2 * nodeCount);
      mdbRealViews(kDbNode, 1, nodes, nodeCount, views + 3 * nodeCount);
      const int32_t missing =
          copyNodeRecords(nodeCount, valuesPerNode, dimension, views, worker.nodalOld.data(),
                          worker.nodalCurrent.data(), worker.coordinatesOld.data(), worker.coordinatesCurrent.data());
      if (missing >= 0) mdbReportMissingDatabase(kDbNode, nodes[missing], 1);
    }

    // 3. An axisymmetric element that touches the axis keeps its geometry: its radius is taken
    // at the integration points, which are never on the axis (see the kinematics).
  }

  void evaluateKinematics() {
    // 6.2 Current configuration.
    displacement = layout.groupStart(kGroupDisplacement);
    if (formulation != -kKwLinear && displacement >= 0) {
      for (int32_t i = 0; i < nodeCount; ++i) {
        for (int32_t j = 0; j < dimension; ++j) {
          worker.coordinatesCurrent[static_cast<std::size_t>(i) * dimension + j] +=
              worker.nodalCurrent[static_cast<std::size_t>(i) * valuesPerNode + displacement + j * valuesPerVariable];
          if (formulation == -kKwUpdatedLagrangian) {
            worker.coordinatesOld[static_cast<std::size_t>(i) * dimension + j] +=
                worker.nodalOld[static_cast<std::size_t>(i) * valuesPerNode + displacement + j * valuesPerVariable];
          }
        }
      }
    }

    // 6.3/6.6 Kinematics (the evaluation gives the rule and every point's data).
    kinematicsInput.element = elementNumber;
    kinematicsInput.material = material;
    kinematicsInput.type = type;
    kinematicsInput.solverNodeCount = nodeCount;
    kinematicsInput.meshNodeCount = std::min<int32_t>(info->nodeCount > 0 ? info->nodeCount : nodeCount, nodeCount);
    kinematicsInput.nodes = nodes;
    kinematicsInput.referenceCoordinates = worker.coordinatesOld.data();
    kinematicsInput.currentCoordinates = worker.coordinatesCurrent.data();
    applyRunSettings(kinematicsInput);
    kinematicsInput.formulation = formulation;
    kinematicsInput.poissonRatio = poisson;
    kinematicsInput.shellFlag = shellKind.shell;
    kinematicsInput.shellRotationFlag = shellKind.rotations;
    kinematicsInput.flatShellFlag = shellKind.flat;
    kinematicsInput.referenceOperators = worker.gradients.reference != 0 || shellKind.shell || directorShell;
    if (shellKind.flat) prepareFlatShell(elementNumber, worker, kinematicsInput, nodeCount, thickness, dt, formulation);
    if (directorShell &&
        !prepareDirectorShell(elementNumber, worker, kinematicsInput, nodeCount, thickness, formulation)) {
      elementKindNotAvailable((std::string("Director shell (") + info->name + ")").c_str(), elementNumber);
    }
    if (shellKind.fixedDirectors && !prepareShellWithoutRotations(worker, kinematicsInput, nodeCount, thickness)) {
      elementKindNotAvailable((std::string("Director shell (") + info->name + ")").c_str(), elementNumber);
    }
    elementKinematics(kinematicsInput, kinematics);
    pointCount = kinematics.pointCount;
    if (pointCount > worker.maxPoints) {
      logIntValue("Error! Integration order too large!", elementNumber);
      fatalExit(99);
    }
  }

  void readElementState() {
    // 6.4 Element state.
    length = shellKind.shell ? shellElementStateLength(pointCount, valuesPerNode, nodeCount)
                             : elementStateLength(pointCount, valuesPerNode);
    shellValues = worker.stateNew.data() + static_cast<std::size_t>(pointCount) * valuesPerNode;
    {
      // The record is read only when it has this element's length (a record of another layout is
      // made afresh), so the copy never passes the buffer.
      int32_t count = 0;
      const bool present = fdbRecordLength(kElementStateDatabase, elementNumber, 0) == length &&
                           fdbAccessRecord(kElementStateDatabase, elementNumber, nullptr, worker.stateOld.data(),
                                           &count, 0, kAccessReadIfPresent) != 0 &&
                           count == length;
      if (present) {
        count = 0;
        if (fdbRecordLength(kElementStateDatabase, elementNumber, 1) != length ||
            fdbAccessRecord(kElementStateDatabase, elementNumber, nullptr, worker.stateNew.data(), &count, 1,
                            kAccessReadIfPresent) == 0 ||
            count != length) {
          std::copy_n(worker.stateOld.begin(), length, worker.stateNew.begin());
        }
      } else {
        firstPass = true;
        std::fill_n(worker.stateOld.begin(), length, 0.0);
        double* trailer = worker.stateOld.data() + length - kElementStateTrailer;
        std::fill(trailer, trailer + 5, 1.0);
        for (int32_t k = 0; k < 5; ++k) trailer[k] = worker.fieldWeights[k];
        trailer[5] = type;
        trailer[6] = kinematics.counts[0];
        trailer[7] = kinematics.counts[1];
        trailer[8] = kinematics.counts[2];
        trailer[9] = pointCount;
        if (const cprop_user_initdata* init = mat->prop_user_initdata.get()) {
          const int32_t stress = layout.groupStart(kGroupStress);
          const int32_t strain = layout.groupStart(kGroupTotalStrain);
          const double s6[6] = {init->sig_xx, init->sig_xy, init->sig_xz, init->sig_yy, init->sig_yz, init->sig_zz};
          const double e6[6] = {init->eps_xx, init->eps_xy, init->eps_xz, init->eps_yy, init->eps_yz, init->eps_zz};
          for (int32_t p = 0; p < pointCount; ++p) {
            double* point = worker.stateOld.data() + static_cast<std::size_t>(p) * valuesPerNode;
            for (int32_t k = 0; k < 6; ++k) {
              if (stress >= 0) point[stress + k * valuesPerVariable] = isUnset(s6[k]) ? 0.0 : s6[k];
              if (strain >= 0) point[strain + k * valuesPerVariable] = isUnset(e6[k]) ? 0.0 : e6[k];
            }
            if (option(init->use_userapp) != 0) {
              double s9[9] = {}, e9[9] = {};
              callUserPropertyInit(elementNumber, p, material, kinematics.pointCoordinates(p), point, s9, e9);
            }
          }
        }
        if (shellKind.shell) {
          storeShellDirectors(worker, nodeCount,
                              worker.stateOld.data() + static_cast<std::size_t>(pointCount) * valuesPerNode, true);
        }
        int32_t count2 = static_cast<int32_t>(length);
        fdbAccessRecord(kElementStateDatabase, elementNumber, nullptr, worker.stateOld.data(), &count2, 0,
                        kAccessWrite);
        std::copy_n(worker.stateOld.begin(), length, worker.stateNew.begin());
      }
    }
    if (shellKind.shell) storeShellDirectors(worker, nodeCount, shellValues);
  }

  void preparePoints() {
    // 7. Integration points.
    shapeNodeCount = kinematics.nodeCount;
    gradientFlag = layout.hasGroup(kGroupVelocity) && (continuum || flow);
    smoothed = kinematics.extraPointCount > 0 && gradientFlag && kinematics.operators.dofPerNode() > 0;
    centreN = kinematics.extraPointCount > 0 ? kinematics.shape(pointCount) : nullptr;
    centreDN = kinematics.extraPointCount > 0 ? kinematics.currentDerivatives(pointCount) : nullptr;
    dof = kinematics.operators.dofPerNode() > 0 ? kinematics.operators.dofPerNode() : dimension;
    if (worker.equationOrderStiffness && dof != dimension) {
      worker.equationOrderStiffness = false;
      equationBlocks = false;
      stiffnessUnread = false;
      zero(worker.stiffness, square);
    }
    if (dof != dimension) stiffnessUnread = false;
    quaternions = worker.stateNew.data() + static_cast<std::size_t>(pointCount) * valuesPerNode;
    volumeSums[0] = kinematics.volume;
    volumeSums[1] = kinematics.referenceVolume;
    smoothGroups.dimension = dimension;
    smoothGroups.velocityStart = layout.groupStart(kGroupVelocity);
    smoothGroups.displacementStart = displacement;
    smoothGroups.valuesPerVariable = valuesPerVariable;
    for (int32_t i = 0; i < nodeCount && i < 64; ++i) {
      oldNodePointers[i] = &worker.nodalOld[static_cast<std::size_t>(i) * valuesPerNode];
      currentNodePointers[i] = &worker.nodalCurrent[static_cast<std::size_t>(i) * valuesPerNode];
    }
    // The node values of the smoothed strains, gathered once for the element's points.
    gatheredSmoothing = smoothed && shapeNodeCount == nodeCount && nodeCount <= SmoothedStrainValues::kNodes;
    if (gatheredSmoothing) {
      gatherSmoothedStrainValues(oldNodePointers, nodeCount, smoothGroups, smoothedOld);
      gatherSmoothedStrainValues(currentNodePointers, nodeCount, smoothGroups, smoothedCurrent);
    }
    recoveryOn = analysis.extendedValuesSwitch != 0;
    const bool thermalOutput = thermal && layout.hasGroup(kGroupTemperature);
    heatFluxVariable = thermalOutput ? layout.groupVariable(kGroupHeatFlux) : -1;
    clearDoubles(worker.pointFluxes.data(), static_cast<int64_t>(pointCount) * 3);
    // The gradients this element's kernels read (every one for a shell).
    gradientMasks = {worker.gradients.old | (flow ? worker.gradients.flowOld : 0), worker.gradients.current,
                     worker.gradients.reference};
    if (shellKind.shell || directorShell) {
      gradientMasks = {worker.gradients.every, worker.gradients.every, worker.gradients.every};
    }
    gradientSets[0] = valuePairs(gradientMasks.old, valuesPerNode);
    gradientSets[1] = valuePairs(gradientMasks.current, valuesPerNode);
    gradientSets[2] = valuePairs(gradientMasks.reference, valuesPerNode);

    interpolatedPairs = worker.interpolatedPairs.data();
    interpolatedPairCount = static_cast<int32_t>(worker.interpolatedPairs.size());
    // A 3-D element of 8 nodes whose interpolated values and gradients all lie among the first 8
    // values of a longer layout: those values of its nodes gathered 8 to a node, so that the points
    // read them at fixed places (the same sums, term by term).
    firstEightValues = dimension == 3 && nodeCount == 8 && valuesPerNode > 8 &&
                       instructionSetUsable(InstructionSet::Avx) && !worker.oddLastNodal;
    for (int32_t q = 0; q < interpolatedPairCount && firstEightValues; ++q) {
      firstEightValues = interpolatedPairs[q] + 1 < 8;
    }
    for (const ValuePairs& set : gradientSets) {
      firstEightValues = firstEightValues && !set.oddLast && (set.count == 0 || set.first[set.count - 1] + 1 < 8);
    }
    // The usual structural sets among them: four old values (the displacements) and six current
    // ones (the displacements and velocities), formed in one pass over the nodes.
    displacementAndVelocityGradients =
        firstEightValues && gradientSets[0].count == 2 && gradientSets[0].first[1] == gradientSets[0].first[0] + 2 &&
        gradientSets[1].count == 3 && gradientSets[1].first[1] == gradientSets[1].first[0] + 2 &&
        gradientSets[1].first[2] == gradientSets[1].first[0] + 4 && gradientSets[2].count == 0;
    if (firstEightValues) {
      for (int32_t i = 0; i < 8; ++i) {
        std::copy_n(worker.nodalOld.data() + static_cast<std::size_t>(i) * valuesPerNode, 8, firstEightOld + 8 * i);
        std::copy_n(worker.nodalCurrent.data() + static_cast<std::size_t>(i) * valuesPerNode, 8,
                    firstEightCurrent + 8 * i);
      }
    }

    // The kernels' view of the element; its point members are set point by point.
    context.layout = &layout;
    context.element = elementNumber;
    context.type = type;
    context.material = material;
    context.materialData = mat;
    context.nodeCount = nodeCount;
    context.nodes = nodes;
    context.formulation = formulation;
    context.smallRotation = smallRotation;
    context.rotationDofs = shellKind.rotations;
    context.centrePoint = kinematics.extraPointCount > 0;
    context.hyperelasticKind = hyperelasticKind;
    context.firstPass = firstPass;
    context.stepIncrement = dt;
    context.thickness = thickness;
    context.planeStress = planeStressOption >= 1;
    context.axisymmetric = axisymmetric;
    context.thermalMaterial = thermal;
    context.flowMaterial = flow;
    context.coordinates = coordinates;
    context.shapeStride = shapeNodeCount;
    context.centreN = centreN;
    context.centreDN = centreDN;
    context.centreCoordinates = centreN != nullptr ? kinematics.pointCoordinates(pointCount) : nullptr;
    context.dofPerNode = dof;
    context.volumeSums = volumeSums;
    setWorkerContextArrays(context, worker);
    context.normal = directorShell ? director : shellKind.shell ? worker.shell.normal : zNormal;
    context.shellAxes = shellKind.flat ? worker.shell.frames.data() : planeAxes;
    context.stiffness = worker.equationOrderStiffness ? nullptr : worker.stiffness.data();
    context.equationStiffness = !worker.equationOrderStiffness ? nullptr
                                : equationBlocks               ? worker.equationMatrix.data()
                                                               : worker.equationStiffness.data();
    context.equationBlocks = equationBlocks;
    context.stiffnessUnread = stiffnessUnread;
    kernelSetting = {compressibleFlow, thermal};
  }

  // 7.1 to 7.7: integration point p.
  void integratePoint(int32_t p) {
    const double* N = kinematics.shape(p);
    // 7.1 Interpolation of the nodal values, two values side by side (every sum runs over the
    // nodes in order); the others come in 7.2, so every value of the point is written.
    if (firstEightValues) {
      interpolateFirstEight(valuesPerNode, N, firstEightOld, firstEightCurrent, interpolatedPairs,
                            interpolatedPairCount, worker.pointOld.data(), worker.pointCurrent.data());
    } else {
      interpolateNodalValues(nodeCount, valuesPerNode, N, worker.nodalOld.data(), worker.nodalCurrent.data(),
                             interpolatedPairs, interpolatedPairCount, worker.oddLastNodal, worker.pointOld.data(),
                             worker.pointCurrent.data());
    }
    // 7.2 Nodal or point variable.
    double* recordOld = worker.stateOld.data() + static_cast<std::size_t>(p) * valuesPerNode;
    double* recordNew = worker.stateNew.data() + static_cast<std::size_t>(p) * valuesPerNode;
    for (const ElementWorker::ValueRun& run : worker.nodalRuns) {
      copyValues(worker.pointOld.data() + run.first, recordOld + run.first, run.count);
      copyValues(worker.pointCurrent.data() + run.first, recordNew + run.first, run.count);
    }
    for (const ElementWorker::ValueRun& run : worker.recordRuns) {
      copyValues(recordOld + run.first, worker.pointOld.data() + run.first, run.count);
      copyValues(recordNew + run.first, worker.pointCurrent.data() + run.first, run.count);
    }
    // 7.3 Gradients.
    const double* dNdx = kinematics.currentDerivatives(p);
    const double* dNdX = kinematics.referenceDerivatives(p);
    if (displacementAndVelocityGradients) {
      gradientsOfFourAndSix(gradientSets[0].first[0], gradientSets[1].first[0], valuesPerNode, shapeNodeCount, dNdx,
                            firstEightOld, firstEightCurrent, worker.gradientOld.data(), worker.gradientCurrent.data());
    } else if (firstEightValues) {
      if (gradientSets[0].count > 0) {
        gradientSetOfFirstEight(gradientSets[0], valuesPerNode, shapeNodeCount, dNdx, firstEightOld,
                                worker.gradientOld.data());
      }
      if (gradientSets[1].count > 0) {
        gradientSetOfFirstEight(gradientSets[1], valuesPerNode, shapeNodeCount, dNdx, firstEightCurrent,
                                worker.gradientCurrent.data());
      }
      if (gradientSets[2].count > 0) {
        gradientSetOfFirstEight(gradientSets[2], valuesPerNode, shapeNodeCount, dNdX, firstEightCurrent,
                                worker.gradientReference.data());
      }
    } else {
      pointGradients(dimension, nodeCount, valuesPerNode, shapeNodeCount, dNdx, dNdX, worker.nodalOld.data(),
                     worker.nodalCurrent.data(), gradientMasks, gradientSets, worker.gradientOld.data(),
                     worker.gradientCurrent.data(), worker.gradientReference.data());
    }
    if (directorShell && gradientFlag && dof >= dimension + 3) addDirectorGradients(worker, p, nodeCount, thickness);
    if (smoothed && gatheredSmoothing) {
      smoothedStrainOperator(smoothedOld, worker.gradientOld.data(), kinematics.operators.B(p), dof, valuesPerNode,
                             smoothGroups);
      smoothedStrainOperator(smoothedCurrent, worker.gradientCurrent.data(), kinematics.operators.B(p), dof,
                             valuesPerNode, smoothGroups);
      if (gradientMasks.reference != 0) {
        smoothedStrainOperator(smoothedCurrent, worker.gradientReference.data(), kinematics.operators.B0(p), dof,
                               valuesPerNode, smoothGroups);
      }
    } else if (smoothed) {
      smoothedStrainOperator(oldNodePointers, worker.gradientOld.data(), kinematics.operators.B(p), shapeNodeCount, dof,
                             valuesPerNode, smoothGroups);
      smoothedStrainOperator(currentNodePointers, worker.gradientCurrent.data(), kinematics.operators.B(p),
                             shapeNodeCount, dof, valuesPerNode, smoothGroups);
      if (gradientMasks.reference != 0) {
        smoothedStrainOperator(currentNodePointers, worker.gradientReference.data(), kinematics.operators.B0(p),
                               shapeNodeCount, dof, valuesPerNode, smoothGroups);
      }
    }
    // 7.5 Weight factor.
    double W =
        (planeStressOption >= 1 && !shellKind.shell ? thickness : 1.0) * kinematics.weight[static_cast<std::size_t>(p)];
    const int32_t totalStrain = layout.groupStart(kGroupTotalStrain);
    if (formulation != -kKwLinear && planeStressOption >= 1 && totalStrain >= 0) {
      const double ezz = worker.pointCurrent[static_cast<std::size_t>(totalStrain + 5 * valuesPerVariable)];
      const double eyy = worker.pointCurrent[static_cast<std::size_t>(totalStrain + 3 * valuesPerVariable)];
      W *= dimension == 2 ? (1.0 + ezz) : (1.0 + eyy) * (1.0 + ezz);
    }
    // The projection weights of an element that extrapolates: (V / n) E[node][p] / W.
    if (extrapolated) {
      // Solver nodes beyond the mesh's take no share.
      for (int32_t i = 0; i < nodeCount; ++i) {
        worker.projectionN[static_cast<std::size_t>(i)] =
            W != 0.0 && i < kinematicsInput.meshNodeCount
                ? nodeShare * worker.extrapolation[static_cast<std::size_t>(i) * pointCount + p] / W
                : 0.0;
      }
    }
    context.projectionN = extrapolated ? worker.projectionN.data() : nullptr;
    // 7.6 Kernels per field.
    context.point = p;
    for (int32_t j = 0; j < dimension; ++j) coordinates[j] = kinematics.pointCoordinates(p)[j];
    context.N = N;
    context.dN = dNdx;
    context.B = kinematics.operators.dofPerNode() > 0 ? kinematics.operators.B(p) : nullptr;
    context.G = kinematics.operators.hasGradients() ? kinematics.operators.G(p) : nullptr;
    context.oldRecord = recordOld;
    context.newRecord = recordNew;
    context.rotationState = shellKind.shell ? nullptr : quaternions + static_cast<std::size_t>(p) * kQuaternionValues;
    if (directorShell) pointDirector(worker, p, nodeCount, formulation, director);
    context.directorShell = directorShell ? directorShellPoint(worker, p) : nullptr;
    for (int32_t f = 0; f < fieldCount; ++f) {
      const KeywordCode field = order[f];
      const double Wf = W * worker.fieldWeights[field - kKwContinuumField];
      if (std::fabs(Wf) < 1e-20) continue;
      context.weight = Wf;
      if (field == kKwContinuumField && shellKind.flat) {
        // A flat shell's thickness point takes the shell's material point for the continuum's.
        if (context.B == nullptr) continue;
        fieldPointKernel(context, -field);
        flatShellPoint(context, worker, kinematics);
        continue;
      }
      fieldPointKernels(field)(context, kernelSetting);
    }
    if (heatFluxVariable >= 0) keepPointFluxes(worker, p, heatFluxVariable);
    // 7.7 Recovery of the gradients.
    if (recoveryOn) addPointRecovery(worker, nodeCount, N);
  }

  void finishElement() {
    // 8. After the loop.
    if (equationBlocks && !stiffnessUnread) equationBlocksToRows(worker.equationMatrix.data(), nodeCount, worker.equationStiffness.data());
    if (recoveryOn) finishRecovery(worker, nodeCount);
    // Face and edge loads of the element's sets (database 235) add to its loads, matrix and
    // diagonal (a shell's surface loads over its mid-surface).
    if (const std::span<int32_t> sets = mdbIntView(kDbElementLoadSets, elementNumber, 0); !sets.empty()) {
      // What the sides add to the load vector is measured as the pass's applied side loads.
      thread_local std::vector<double> before;
      before.assign(worker.residual.begin(), worker.residual.end());
      integrateBoundaryLoads(elementNumber, type, nodeCount, kinematicsInput.meshNodeCount, nodes, material,
                             sets.data(), static_cast<int32_t>(sets.size()), worker.coordinatesCurrent.data(),
                             worker.nodalCurrent.data(), worker.diagonal.data(), worker.stiffness.data(),
                             worker.residual.data(), nullptr,
                             planeStressOption >= 1 || shellKind.shell ? thickness : 1.0, shellKind.shell ? 1 : 0);
      addSideLoadSquares(before.data(), worker.residual.data(), static_cast<int32_t>(before.size()));
    }
    addInitialStrainSquares(worker.initialStrainForces.data(), nodeCount * dof);
    if (shellKind.rotations) finishShellElement(worker, nodeCount, shellKind.flat, dt, shellValues);
    const int32_t residualVariable = layout.groupVariable(kGroupResidual);
    if (analysis.switchOn(kGroupResidual) != 0 && analysis.newtonIteration > 1 && residualVariable >= 0 &&
        pointCount > 0) {
      addErrorIndicatorTerms(worker, nodeCount, pointCount, dt, gradientFlag, heatFluxVariable);
    }
    {
      int32_t count = static_cast<int32_t>(length);
      fdbAccessRecord(kElementStateDatabase, elementNumber, nullptr, worker.stateNew.data(), &count, 1, kAccessWrite);
    }

    // 9.1 The drilling penalty of shells with rotations, before the matrices are stored.
    if (shellKind.rotations && !explicitSolver) addShellDrilling(worker, nodeCount, formulation);
    storeElementContributions(elementNumber, slot, lastNode, worker, nodeCount, explicitSolver, kinematics.volume,
                              kinematics.referenceVolume, stiffnessDamping, massDamping);
    if (analysis.strainEnrichedFlag != 0 && directorShell) {
      writeDravoShellSummary(elementNumber, type, worker, kinematicsInput.meshNodeCount, thickness, formulation,
                             stiffnessDamping, massDamping);
    } else if (analysis.strainEnrichedFlag != 0) {
      writeDravoElementSummary(elementNumber, type, kinematics, kinematicsInput.meshNodeCount, stiffnessDamping,
                               massDamping);
    }
  }

  void run() {
    if (!read(elementNumber, lastNode, worker)) return;
    prepareArrays();
    readNodalData();

    // 4. Damping and Poisson data.
    const double* pointState = worker.nodalCurrent.data();
    poisson = firstPropertyValue(mat->prop_poisson_ratio.get(), elementNumber, pointState, 0.0);
    massDamping = firstPropertyValue(mat->prop_mass_damping.get(), elementNumber, pointState, 0.0);
    stiffnessDamping = firstPropertyValue(mat->prop_stiffness_damping.get(), elementNumber, pointState, 0.0);

    // 5. Beams and rods take their own routines, then the matrices.
    if (type == kElementBeam || type == kElementRod) {
      const double volume = lineElement(*this, dt, worker);
      storeElementContributions(elementNumber, slot, lastNode, worker, nodeCount, explicitSolver, volume, volume,
                                stiffnessDamping, massDamping);
      return;
    }

    evaluateKinematics();
    extrapolated = nodalExtrapolation(type, kinematics, worker.coordinatesCurrent.data(),
                                      kinematicsInput.meshNodeCount, worker.extrapolation.data());
    if (!extrapolated) noteLumpedProjection(type, elementNumber);
    if (extrapolated) {
      // V: the points' weight factors (7.5) without the strain of a nonlinear plane-stress point.
      const double factor = planeStressOption >= 1 && !shellKind.shell ? thickness : 1.0;
      double volume = 0.0;
      for (int32_t p = 0; p < pointCount; ++p) volume += factor * kinematics.weight[static_cast<std::size_t>(p)];
      nodeShare = volume / kinematicsInput.meshNodeCount;
    }
    readElementState();
    preparePoints();
    for (int32_t p = 0; p < pointCount; ++p) integratePoint(p);
    finishElement();
  }
};

}  // namespace

void elementProcedure(int32_t e, int32_t slot, int32_t lastNode, ElementWorker& w, StiffnessOrder order) {
  ElementProcedure procedure(e, slot, lastNode, w, order);
  procedure.run();
}

}  // namespace vorbix
