/*
 * Bridges the solver to an external user-subroutine library: it logs the library's name, checks
 * the history-variable count it requests, passes it a table of variable names, and wraps the
 * material, distributed-load, nodal-load, nodal left-hand-side and property-init entry points.
 * activateUserApplication must run before initUserApplication, which reads the count it stores in
 * the analysis layout. initUserApplication in turn sets the shared vector length, and
 * resetUserApplicationState clears both file-level atomics. The call wrappers convert between
 * nine-value tensors and six-value Voigt arrays. They then scatter the library's A (load) and B
 * (value or stiffness) arrays into residuals, matrices and nodal values by the variable indices of
 * a UserCallLayout.
 */
#include "analysis_data/user_subroutines.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "core/alloc.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "libs/usrapp/usrapp16.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr int32_t kMaxValues = 64;  // values per node at most
// Positions of the Voigt components xx, yy, zz, xy, xz, yz in a nine-value tensor, and their
// index in the order xx, xy, xz, yy, yz, zz of the point tangent.
constexpr int32_t kVoigtTensorPosition[6] = {0, 4, 8, 1, 2, 5};
// Example: xy is Voigt component 3, taken from tensor position 1 (row 0, column 1) and placed at
// index 1 of the symmetric order.
constexpr int32_t kVoigtSymmetricIndex[6] = {0, 3, 5, 1, 2, 4};

// Per-node value count handed to the library; 0 until initUserApplication stores the layout's
// variables per node, and reset to 0.
std::atomic<int32_t> vectorLength{0};
// Set by the first activation so the library name is logged once, until resetUserApplicationState
// clears it.
std::atomic<bool> nameLogged{false};

struct StepData {
  int32_t iteration = 0;
  int32_t stage = 0;
  double time = 0.0;
  double timeStep = 0.0;
};

// First value of record 0 at the version, or zero when the record is missing or empty, so the step
// data reads as zeros before its databases are written.
int32_t intAt(int32_t database, int32_t version) {
  const int32_t* r = mdbIntRecord(database, 0, version);
  return r && mdbRecordLength(database, 0, version) > 0 ? r[0] : 0;
}
double realAt(int32_t database, int32_t version) {
  const double* r = mdbRealRecord(database, 0, version);
  return r && mdbRecordLength(database, 0, version) > 0 ? r[0] : 0.0;
}

// The time step is read from version 1 of its database; the iteration, stage and time from version
// 0.
StepData stepData() {
  StepData s;
  s.iteration = intAt(280, 0);
  s.stage = intAt(222, 0);
  s.time = realAt(245, 0);
  s.timeStep = realAt(248, 1);
  return s;
}

// The value position whose result keyword in database 223 is the first of the codes given.
int32_t positionOfResult(std::initializer_list<KeywordCode> codes) {
  int32_t length = 0;
  const int32_t* layout = mdbIntRecordWithLength(kDbLayoutResultCodes, 0, &length, 0);
  if (!layout) return -1;
  // The codes are tried in the given order, each over the whole layout and in either sign. With
  // {kKwRotx, kKwRotz}, Rotz is used only when no Rotx is present. The result is -1 when nothing
  // matches or there is no layout.
  for (KeywordCode code : codes) {
    for (int32_t i = 0; i < length; ++i) {
      if (layout[i] == code || layout[i] == -code) return i;
    }
  }
  return -1;
}

// Adds to the diagonal entry (row, row) of a row-major order x order matrix; off-diagonal entries
// are never touched.
void addTo(double* matrix, int32_t order, int32_t row, double value) {
  matrix[static_cast<std::size_t>(row) * order + row] += value;
}

}  // namespace

UserCallLayout currentUserCallLayout(const int32_t* equationVariables, int32_t equationCount) {
  AnalysisLayout& a = analysisLayout();
  UserCallLayout l;
  l.dimension = runState().dimension;
  l.rotationComponents = a.rotationComponents;
  l.variablesPerNode = a.variablesPerNode;
  l.valuesPerVariable = std::max(a.valuesPerVariable, 1);
  // Maps a value position to a variable index: with two values per variable, a code at position 6
  // is variable 3.
  auto variable = [&](std::initializer_list<KeywordCode> codes) {
    const int32_t p = positionOfResult(codes);
    return p < 0 ? -1 : p / l.valuesPerVariable;
  };
  // Displacement and rotation indices are looked up only when their result groups are switched on;
  // the velocity indices are looked up whenever their codes appear.
  if (a.switchOn(kGroupDisplacement)) l.displacementVariable = variable({kKwDispx});
  if (a.switchOn(kGroupRotation)) l.rotationVariable = variable({kKwRotx, kKwRotz});
  l.velocityVariable = variable({kKwVelx});
  l.rotationalVelocityVariable = variable({kKwRotvelx, kKwRotvelz});
  l.temperatureOn = a.switchOn(kGroupTemperature) != 0;
  l.equationVariables = equationVariables;
  l.equationCount = equationCount;
  return l;
}

int32_t userVectorLength() { return vectorLength.load(); }

void resetUserApplicationState() {
  nameLogged.store(false);
  vectorLength.store(0);
}

// exchange returns the previous flag, so of several callers only the first logs the name.
int32_t activateUserApplication() {
  if (!nameLogged.exchange(true)) {
    char name[USRAPP_NAME_CAPACITY] = {};
    const int32_t capacity = USRAPP_NAME_CAPACITY;
    usrapp_name(name, &capacity);
    // The last byte is forced to zero whatever the library wrote, so the logged name ends within
    // the buffer.
    name[USRAPP_NAME_CAPACITY - 1] = '\0';
    logTextValue("UsrApp API interface activated:\n", name);
  }
  int32_t count = 0;
  usrmat_history_size(&count);
  // Counts outside 0 to 64 would overrun the fixed per-node arrays of the call wrappers, so the
  // run stops here.
  if (count < 0 || count > kMaxValues) {
    logIntValue("Error! The user-subroutine library (usrmat_history_size) returned an invalid history variable count:",
                count);
    fatalExit(0);
  }
  analysisLayout().userVariableCount = count;
  return count;
}

void initUserApplication() {
  AnalysisLayout& a = analysisLayout();
  const int32_t count = a.userVariableCount;
  logIntValue("UsrApp requested history variable size =", count);
  const int32_t V = a.variablesPerNode;
  const int32_t stride = std::max(a.valuesPerVariable, 1);
  int32_t userStart = -1;
  // The history names start at the user-variable group's variable index; without that group in the
  // layout they follow the V nodal variables.
  if (count > 0) {
    const int32_t p = positionOfResult({kKwUserVariable});
    // Example: V = 10 and five history variables with no user group give start 10 and 15 entries.
    // A user group at position 14 with stride 2 gives start 7 and 12 entries, so history names
    // overwrite variables 7 to 9.
    userStart = p < 0 ? V : p / stride;
  }
  // Room for the names of the nodal variables and, from the user group on, for every history
  // name the library writes.
  const int32_t entries = std::max(V, userStart + count);
  char** table = allocTextArray(entries, USRAPP_VARIABLE_NAME_CAPACITY);
  int32_t length = 0;
  const int32_t* codes = mdbIntRecordWithLength(kDbLayoutResultCodes, 0, &length, 0);
  for (int32_t u = 0; u < V; ++u) {
    const int32_t position = u * stride;
    // Each nodal variable takes the database name of the result code at its first value; variables
    // past the layout's end, or with no layout, keep an empty entry.
    if (!codes || position >= length) continue;
    std::strncpy(table[u], mdbDatabaseName(absInt(codes[position])), USRAPP_VARIABLE_NAME_CAPACITY - 1);
  }
  vectorLength.store(V);
  if (count > 0) {
    const int32_t capacity = USRAPP_VARIABLE_NAME_CAPACITY;
    usrmat_history_varname(table + userStart, &capacity);
    for (int32_t i = 0; i < entries; ++i) table[i][USRAPP_VARIABLE_NAME_CAPACITY - 1] = '\0';
  }
  // Mode 0 unless a 2-D model's system sets plane stress (1) or axisymmetry (2); when both are
  // set, axisymmetry wins because it is tested last.
  int32_t mode = 0;
  const int32_t dimension = runState().dimension;
  const csystem* system = a.model ? a.model->system.get() : nullptr;
  if (dimension == 2 && system) {
    if (system->opt_planestress > 0 && !isUnset(system->opt_planestress)) mode = 1;
    if (system->opt_axisymmetric > 0 && !isUnset(system->opt_axisymmetric)) mode = 2;
  }
  const double version = USRAPP_INTERFACE_VERSION;
  const int32_t lengthArgument = V;
  usrapp_initdata(&version, &dimension, &mode, &lengthArgument, table);
  // The name table is freed right after usrapp_initdata returns.
  freeTextArray(table, entries);
}

void userHistoryVariableNames(char** names, int32_t count, int32_t capacity) {
  if (names == nullptr || count <= 0 || capacity <= 0) return;
  int32_t size = 0;
  usrmat_history_size(&size);
  if (size < 0 || size > kMaxValues) return;
  // The table gets room for every name the library reports, even when the caller wants fewer, and
  // only the first count names are copied out.
  const int32_t entries = std::max(count, size);
  char** table = allocTextArray(entries, capacity);
  const int32_t length = capacity;
  usrmat_history_varname(table, &length);
  // Each name is cut at capacity - 1 and copied in full, capacity bytes, so every names[i] must
  // hold at least capacity bytes.
  for (int32_t i = 0; i < count; ++i) {
    table[i][capacity - 1] = '\0';
    std::memcpy(names[i], table[i], static_cast<std::size_t>(capacity));
  }
  freeTextArray(table, entries);
}

void callUserMaterial(int32_t element, int32_t material, int32_t point, int32_t stressForm, int32_t parameterCount,
                      const double* parameters, const double* coordinates, const double* oldUserVariables,
                      double* currentUserVariables, const double* oldValues, const double* currentValues,
                      const double* totalStrainOld, const double* strainIncrement, const double* totalStrainNew,
                      double* thermalStrainIncrement, const double* stressIn, double* stressOut,
                      const double* oldDeformationGradient, const double* deformationGradient,
                      const double* rotation, double* tangent, double* heatGeneration, uint8_t rotationDofs,
                      const double* normal) {
  (void)totalStrainNew;
  const AnalysisLayout& a = analysisLayout();
  const StepData step = stepData();
  const int32_t V = std::clamp(a.variablesPerNode, 0, kMaxValues);
  const int32_t U = std::clamp(a.userVariableCount, 0, kMaxValues);
  // The solver's values and history go through local copies of up to 64 entries. What the library
  // writes to the current and old values is not returned; only its history values are.
  double current[kMaxValues] = {};
  double old[kMaxValues] = {};
  double user[kMaxValues] = {};
  std::copy(currentValues, currentValues + V, current);
  std::copy(oldValues, oldValues + V, old);
  if (oldUserVariables) std::copy(oldUserVariables, oldUserVariables + U, user);
  // Per-material anisotropic axes from record 0 of that database; the pointer goes to the library
  // as is, so it may be null when the material has none.
  const double* axes = mdbRealRecord(kDbPropAnisotropicAxes, material, 0);

  const bool temperatureOn = a.switchOn(kGroupTemperature) != 0;
  double stress[6], strainA[6], strainB[6], thermal[6] = {}, userTangent[36] = {};
  for (int32_t v = 0; v < 6; ++v) {
    const int32_t p = kVoigtTensorPosition[v];
    const double shear = v >= 3 ? 2.0 : 1.0;
    stress[v] = stressIn[p];
    // Shear strains are doubled into engineering shear (gamma_xy = 2 eps_xy), while the shear
    // stresses pass as they are.
    strainA[v] = shear * totalStrainOld[p];
    strainB[v] = shear * strainIncrement[p];
    if (temperatureOn) thermal[v] = thermalStrainIncrement[p];
  }
  double heat = 0.0;
  const int32_t dofs = rotationDofs ? 1 : 0;
  usrmat_continuum(&material, &element, &point, &step.stage, &step.iteration, &step.time, &step.timeStep, stress,
                   userTangent, &heat, strainA, strainB, thermal, current, old, deformationGradient,
                   oldDeformationGradient, user, parameters, &parameterCount, coordinates, rotation, axes, &dofs,
                   normal);
  // The user's matrix, transposed into the point tangent.
  for (int32_t r = 0; r < 6; ++r) {
    // Example: the library's entry in row xx and column xy (index 3) lands at tangent[1 * 6 + 0].
    for (int32_t c = 0; c < 6; ++c) tangent[kVoigtSymmetricIndex[c] * 6 + kVoigtSymmetricIndex[r]] = userTangent[r * 6 + c];
  }
  if (currentUserVariables) std::copy(user, user + U, currentUserVariables);
  *heatGeneration = heat;
  for (int32_t v = 0; v < 6; ++v) {
    const int32_t p = kVoigtTensorPosition[v];
    // Form 1 takes the library's stress as the new total. Any other form adds the library's change
    // (its stress minus stressIn) to what stressOut already holds.
    if (stressForm == 1) {
      stressOut[p] = stress[v];
    } else {
      stressOut[p] += stress[v] - stressIn[p];
    }
  }
  // Only the three normal thermal strain increments are written back, and only outside form 1.
  if (stressForm != 1 && temperatureOn) {
    thermalStrainIncrement[0] = thermal[0];
    thermalStrainIncrement[4] = thermal[1];
    thermalStrainIncrement[8] = thermal[2];
  }
  // The lower triangle of the nine-value stress is mirrored from the upper one, which is the only
  // part the loop above wrote.
  stressOut[3] = stressOut[1];
  stressOut[6] = stressOut[2];
  stressOut[7] = stressOut[5];
}

void callUserDistributedLoad(const UserCallLayout& layout, int32_t element, int32_t nodeCount, int32_t j, uint8_t mark,
                             int32_t arcLength, int32_t passThrough, int32_t valueCount, const double* values,
                             const double* coordinates, const double* nodalValues, const double* normal, double weight,
                             double loadFactor, double* residual, double* matrix, double* diagonal) {
  const int32_t V = layout.variablesPerNode;
  double A[kMaxValues] = {}, B[kMaxValues] = {}, copy[kMaxValues] = {};
  std::copy(nodalValues, nodalValues + std::min(V, kMaxValues), copy);
  const StepData step = stepData();
  const int32_t markValue = mark ? 1 : 0;
  // The first of the values is not passed; the library sees valueCount - 1 values starting from
  // the second.
  const int32_t count = valueCount - 1;
  usrload_distributed(&element, &markValue, &passThrough, &step.iteration, &count, values + 1, coordinates,
                      &step.time, &step.timeStep, copy, normal, A, B);
  // Each contribution is scaled by the integration weight times the load factor: weight 0.5 and
  // factor 2 give m = 1.
  const double m = weight * loadFactor;
  const int32_t order = nodeCount * V;
  // Node j's rows in the element matrix, of order nodeCount * V, start at j * V.
  auto row = [&](int32_t u) { return j * V + u; };
  auto add = [&](int32_t target, int32_t source) {
    residual[target] += m * A[source];
    addTo(matrix, order, row(target), m * B[source]);
    diagonal[row(target)] += m * B[source];
  };
  // The library's displacement results go to the velocity rows, its rotation results to the
  // rotational-velocity rows, and its equation-variable results to their own rows.
  if (layout.displacementVariable >= 0 && layout.velocityVariable >= 0) {
    for (int32_t c = 0; c < layout.dimension; ++c) add(layout.velocityVariable + c, layout.displacementVariable + c);
  }
  if (layout.rotationVariable >= 0 && layout.rotationalVelocityVariable >= 0) {
    for (int32_t c = 0; c < layout.rotationComponents; ++c) {
      add(layout.rotationalVelocityVariable + c, layout.rotationVariable + c);
    }
  }
  for (int32_t k = 0; k < layout.equationCount; ++k) add(layout.equationVariables[k], layout.equationVariables[k]);
  // In an arc-length step the unscaled A of the displacement, rotation and equation variables is
  // added to the doubled-equation rows as well.
  if (arcLength && layout.doubledEquationVariable >= 0) {
    if (layout.displacementVariable >= 0) {
      for (int32_t c = 0; c < layout.dimension; ++c) residual[layout.doubledEquationVariable + c] += A[layout.displacementVariable + c];
    }
    if (layout.rotationVariable >= 0) {
      for (int32_t c = 0; c < layout.rotationComponents; ++c) residual[layout.doubledEquationVariable + c] += A[layout.rotationVariable + c];
    }
    for (int32_t k = 0; k < layout.equationCount; ++k) residual[layout.equationVariables[k]] += A[layout.equationVariables[k]];
  }
}

namespace {

// The common part of the two nodal wrappers: the call, with the coordinates of a version.
template <class Entry>
void callNodal(Entry entry, int32_t node, int32_t coordinateVersion, int32_t passThrough, int32_t valueCount,
               const double* values, const double* currentValues, const UserCallLayout& layout, double* A, double* B,
               int32_t* Fl) {
  // Here the value count is variables per node times values per variable, capped at 64, unlike the
  // distributed-load call, which copies variablesPerNode values.
  const int32_t V = std::min(layout.variablesPerNode * layout.valuesPerVariable, kMaxValues);
  double copy[kMaxValues] = {};
  std::copy(currentValues, currentValues + V, copy);
  double coordinates[3] = {};
  int32_t length = 0;
  // Up to three coordinates from the node record at the given version; a missing record passes
  // zeros.
  if (const double* x = mdbRealRecordWithLength(kDbNode, node, &length, coordinateVersion)) {
    std::copy(x, x + std::min(length, 3), coordinates);
  }
  const StepData step = stepData();
  // As in the distributed call, the first value is dropped and the library gets valueCount - 1
  // values.
  const int32_t count = valueCount - 1;
  entry(&node, &passThrough, &step.iteration, &count, values + 1, coordinates, &step.time, &step.timeStep, copy, A, B,
        Fl);
}

}  // namespace

void callUserNodalLoad(const UserCallLayout& layout, int32_t node, int32_t arcLength, int32_t passThrough,
                       int32_t valueCount, const double* values, double* currentValues, const double* oldValues,
                       double loadFactor, double* loads, double* spare, int32_t* flags) {
  (void)spare;
  double A[kMaxValues] = {}, B[kMaxValues] = {};
  int32_t Fl[kMaxValues] = {};
  // Coordinates come from version 1 of the node record.
  callNodal(usrload_nodal, node, 1, passThrough, valueCount, values, currentValues, layout, A, B, Fl);
  const double L = loadFactor;
  const int32_t s = layout.valuesPerVariable;
  const double dt = stepData().timeStep;
  // For each component, a library flag prescribes the value L * B at the component's first value
  // slot. It then sets the velocity as (value - old) / dt and flags the velocity variable.
  // Example: L = 1, B = 0.02, old 0.01, dt 0.5 give a value of 0.02 and a velocity of 0.02.
  auto group = [&](int32_t from, int32_t to, int32_t components) {
    for (int32_t c = 0; c < components; ++c) {
      const int32_t u = from + c, w = to + c;
      if (Fl[u] != 0) {
        currentValues[u * s] = L * B[u];
        currentValues[w * s] = (currentValues[u * s] - oldValues[u * s]) / dt;
        flags[w] = 1;
      }
      // The load L * A goes to the velocity row in every case, whether or not the component was
      // prescribed.
      loads[w] += L * A[u];
    }
  };
  if (layout.displacementVariable >= 0 && layout.velocityVariable >= 0) {
    group(layout.displacementVariable, layout.velocityVariable, layout.dimension);
  }
  if (layout.rotationVariable >= 0 && layout.rotationalVelocityVariable >= 0) {
    group(layout.rotationVariable, layout.rotationalVelocityVariable, layout.rotationComponents);
  }
  // A flagged equation variable gets its value prescribed and is flagged itself, with no velocity
  // derived.
  for (int32_t k = 0; k < layout.equationCount; ++k) {
    const int32_t t = layout.equationVariables[k];
    if (Fl[t] != 0) {
      currentValues[t * s] = L * B[t];
      flags[t] = 1;
    }
    loads[t] += L * A[t];
  }
  // In an arc-length step only flagged displacement and rotation components add to the doubled
  // rows, while every equation variable's load is added a second time.
  if (arcLength && layout.doubledEquationVariable >= 0) {
    const int32_t r = layout.doubledEquationVariable;
    if (layout.displacementVariable >= 0) {
      for (int32_t c = 0; c < layout.dimension; ++c) {
        if (Fl[layout.displacementVariable + c] != 0) loads[r + c] += L * A[layout.displacementVariable + c];
      }
    }
    if (layout.rotationVariable >= 0) {
      for (int32_t c = 0; c < layout.rotationComponents; ++c) {
        if (Fl[layout.rotationVariable + c] != 0) loads[r + c] += L * A[layout.rotationVariable + c];
      }
    }
    for (int32_t k = 0; k < layout.equationCount; ++k) loads[layout.equationVariables[k]] += L * A[layout.equationVariables[k]];
  }
}

void callUserNodalLhs(const UserCallLayout& layout, int32_t node, int32_t arcLength, int32_t startOfStep,
                      int32_t flagValue, int32_t passThrough, int32_t valueCount, const double* values,
                      double* currentValues, const double* oldValues, double loadFactor, double* loads, double* spare,
                      int32_t* flags) {
  (void)spare;
  double A[kMaxValues] = {}, B[kMaxValues] = {};
  int32_t Fl[kMaxValues] = {};
  callNodal(usrlhs_nodal, node, 0, passThrough, valueCount, values, currentValues, layout, A, B, Fl);
  // At the start of a step the factor is 1 and only values are set: flags and velocities are left
  // alone.
  const double f = startOfStep ? 1.0 : loadFactor;
  const int32_t s = layout.valuesPerVariable;
  const double dt = stepData().timeStep;
  for (int32_t k = 0; k < layout.equationCount; ++k) {
    const int32_t t = layout.equationVariables[k];
    if (Fl[t] != 0) {
      currentValues[t * s] = f * B[t];
      if (!startOfStep) flags[t] = flagValue;
    }
    loads[t] += f * A[t];
  }
  if (layout.displacementVariable >= 0 && layout.velocityVariable >= 0) {
    for (int32_t c = 0; c < layout.dimension; ++c) {
      const int32_t u = layout.displacementVariable + c, w = layout.velocityVariable + c;
      // A displacement component is prescribed only when its flag is exactly 1, while a rotation
      // component is prescribed when either its own flag or its velocity's flag is nonzero.
      if (Fl[u] == 1) {
        currentValues[u * s] = f * B[u];
        if (!startOfStep) {
          currentValues[w * s] = (currentValues[u * s] - oldValues[u * s]) / dt;
          flags[w] = flagValue;
        }
      }
      loads[w] += f * A[u];
    }
  }
  if (layout.rotationVariable >= 0 && layout.rotationalVelocityVariable >= 0) {
    for (int32_t c = 0; c < layout.rotationComponents; ++c) {
      const int32_t u = layout.rotationVariable + c, w = layout.rotationalVelocityVariable + c;
      if (Fl[u] != 0 || Fl[w] != 0) {
        currentValues[u * s] = f * B[u];
        if (!startOfStep) {
          currentValues[w * s] = (currentValues[u * s] - oldValues[u * s]) / dt;
          flags[w] = flagValue;
        }
      }
      loads[w] += f * A[u];
    }
  }
  if (arcLength && layout.doubledEquationVariable >= 0) {
    const int32_t r = layout.doubledEquationVariable;
    if (layout.displacementVariable >= 0) {
      for (int32_t c = 0; c < layout.dimension; ++c) {
        if (Fl[layout.displacementVariable + c] != 0) loads[r + c] += f * A[layout.displacementVariable + c];
      }
    }
    if (layout.rotationVariable >= 0) {
      for (int32_t c = 0; c < layout.rotationComponents; ++c) {
        if (Fl[layout.rotationVariable + c] != 0) loads[r + c] += f * A[layout.rotationVariable + c];
      }
    }
    for (int32_t k = 0; k < layout.equationCount; ++k) loads[layout.equationVariables[k]] += f * A[layout.equationVariables[k]];
  }
}

// Passes the arguments straight to the library's property initialisation, which may write the
// state, stress and strain arrays.
void callUserPropertyInit(int32_t element, int32_t point, int32_t material, const double* coordinates, double* state,
                          double* stress, double* strain) {
  usrprop_init(&element, &point, &material, coordinates, state, stress, strain);
}

}  // namespace vorbix
