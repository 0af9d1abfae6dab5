/*
 * Test user library. usrmat_continuum: isotropic linear elasticity with parameters (E, nu) on
 * the total strain (strainOld + strainIncrement, engineering shears), its tangent, heat = the
 * third parameter when given, and one added to the first user variable. Loads: usrload_nodal and
 * usrlhs_nodal prescribe values[1] at variable values[0] with the load values[2] there;
 * usrload_distributed gives load values[0] and stiffness values[1] for every variable.
 * Property laws: usrprop_plasticity the von Mises surface sqrt(3 J2(xi)) - parameters[0] (no
 * yield without parameters); usrprop_viscoplastic the Norton rate values[0] seff^values[1];
 * usrprop_hyperelasticity the neo-Hookean energy parameters[0] (I1 / I3^(1/3) - 3), and
 * usrprop_hyperelastic_bulk the bulk modulus parameters[1].
 */
#include "libs/usrapp/test_law/usrapp_test_law.h"

#include <math.h>
#include <string.h>

#include "libs/usrapp/usrapp16.h"

/* Holds the arguments of the most recent calls, plus per-routine call counters, for the tests to
   read back; every entry point below overwrites its own fields, so only the last call of each kind
   is visible. */
static struct UsrappTestRecord record;
/* A build for runs of the program, which never calls usrapp_test_reset, sets the history
 * variable count the library starts with, and the position of E among the law's parameters:
 * a model's parameter list starts with the law number (0: the user law alone gives stress and
 * tangent), so such a build reads (law, E, nu, heat). */
#ifndef USRAPP_TEST_HISTORY_SIZE
#define USRAPP_TEST_HISTORY_SIZE 0
#endif
#ifndef USRAPP_TEST_FIRST_PARAMETER
/* With the default 0, E, nu and heat are read from parameters[0], [1] and [2]; setting it to 1
   shifts each of them up by one slot. */
#define USRAPP_TEST_FIRST_PARAMETER 0
#endif
/* Starts from the build setting; usrapp_test_reset replaces it. usrmat_history_size reports it,
   and usrmat_history_varname and usrmat_continuum use it to decide how many user variables they
   touch. */
static int32_t historySize = USRAPP_TEST_HISTORY_SIZE;
/* Zero (off) unless usrapp_test_reset turns it on. */
static int32_t unterminated;
/* Zero (off) unless usrapp_test_reset turns it on; while it is on, usrmat_continuum leaves stress
   and tangent as the caller passed them. */
static int32_t echo;

/* Returns the address of the static record itself, so the values read through it stay current
   across later calls. */
struct UsrappTestRecord* usrapp_test_record(void) { return &record; }

void usrapp_test_reset(int32_t size, int32_t unterminatedName, int32_t echoStress) {
  /* Zeroes all counters and text buffers. Because the name buffers start zeroed, the strncpy calls
     in usrapp_initdata, which copy at most size minus one bytes, leave a terminator in the last
     byte. */
  memset(&record, 0, sizeof record);
  historySize = size;
  unterminated = unterminatedName;
  echo = echoStress;
}

void usrapp_name(char* name, const int32_t* capacity) {
  static const char text[] = "test user law";
  /* A zero or negative capacity writes nothing at all, not even a terminator. */
  if (*capacity <= 0) return;
  size_t n = strlen(text);
  /* Truncates to leave room for the terminator: capacity 5 copies "test" and writes the terminator
     at index 4. */
  if (n > (size_t)(*capacity - 1)) n = (size_t)(*capacity - 1);
  memcpy(name, text, n);
  name[n] = '\0';
}

void usrapp_initdata(const double* version, const int32_t* dimension, const int32_t* mode,
                     const int32_t* vectorLength, char** names) {
  record.initCalls++;
  record.version = *version;
  record.dimension = *dimension;
  record.mode = *mode;
  record.vectorLength = *vectorLength;
  /* Names are read only for a positive vector length. With a length of 1, both the first and the
     last name come from names[0]. */
  if (*vectorLength > 0) {
    strncpy(record.firstName, names[0], sizeof record.firstName - 1);
    strncpy(record.lastName, names[*vectorLength - 1], sizeof record.lastName - 1);
    /* These lengths come from strlen on the caller's strings, so they report the full length even
       when the stored copy was cut to 59 characters. */
    record.firstNameLength = (int32_t)strlen(names[0]);
    record.lastNameLength = (int32_t)strlen(names[*vectorLength - 1]);
  }
}

/* Reports the current setting, which is the build default or the value last given to
   usrapp_test_reset. */
void usrmat_history_size(int32_t* count) { *count = historySize; }

void usrmat_history_varname(char** names, const int32_t* capacity) {
  record.varnameCalls++;
  record.varnameCapacity = *capacity;
  /* Each name is written as 'h' followed by one digit (i mod 10), so index 12 gets "h2"; every
     buffer must hold at least three bytes. */
  for (int32_t i = 0; i < historySize; ++i) {
    /* In the unterminated setting, the first buffer is filled with capacity bytes of 'h' and gets
       no terminator, matching the header's description of that setting. */
    if (i == 0 && unterminated) {
      memset(names[0], 'h', (size_t)*capacity);
    } else {
      names[i][0] = 'h';
      names[i][1] = (char)('0' + i % 10);
      names[i][2] = '\0';
    }
  }
}

void usrmat_continuum(const int32_t* material, const int32_t* element, const int32_t* point, const int32_t* stage,
                      const int32_t* iteration, const double* time, const double* timeStep, double* stress,
                      double* tangent, double* heat, const double* strainOld, const double* strainIncrement,
                      double* thermal, const double* currentValues, const double* oldValues,
                      const double* deformationGradient, const double* deformationGradientOld, double* userVariables,
                      const double* parameters, const int32_t* parameterCount, const double* coordinates,
                      const double* rotation, const double* anisotropicAxes, const int32_t* rotationDofs,
                      const double* normal) {
  record.materialCalls++;
  record.material = *material;
  record.element = *element;
  record.point = *point;
  record.stage = *stage;
  record.iteration = *iteration;
  record.time = *time;
  record.timeStep = *timeStep;
  memcpy(record.stressIn, stress, sizeof record.stressIn);
  memcpy(record.strainOld, strainOld, sizeof record.strainOld);
  memcpy(record.strainIncrement, strainIncrement, sizeof record.strainIncrement);
  memcpy(record.thermal, thermal, sizeof record.thermal);
  record.currentValue0 = currentValues[0];
  record.oldValue0 = oldValues[0];
  record.deformationGradient0 = deformationGradient[0];
  record.deformationGradientOld0 = deformationGradientOld[0];
  /* The user variables are read only when history variables exist. The other arrays below are read
     at index 0 (normal at index 2) without any check. */
  record.userVariable0 = historySize > 0 ? userVariables[0] : 0.0;
  record.parameterCount = *parameterCount;
  record.parameter0 = *parameterCount > 0 ? parameters[0] : 0.0;
  record.coordinate0 = coordinates[0];
  record.rotation0 = rotation[0];
  /* Anisotropic axes are the one argument that may be null here; axes0 stays 0 when they are
     absent. */
  record.axesGiven = anisotropicAxes != NULL;
  record.axes0 = anisotropicAxes ? anisotropicAxes[0] : 0.0;
  record.rotationDofs = *rotationDofs;
  record.normal2 = normal[2];
  /* This increment comes before the early return, so it happens even in echo mode or when there
     are too few parameters. */
  if (historySize > 0) userVariables[0] += 1.0;
  const int32_t first = USRAPP_TEST_FIRST_PARAMETER;
  /* Either case leaves stress, tangent and heat untouched. With a first parameter of 1, the law
     needs at least three parameters: law, E and nu. */
  if (echo || *parameterCount < first + 2) return;

  const double E = parameters[first];
  const double nu = parameters[first + 1];
  /* These are the Lamé constants: E = 2.6 and nu = 0.3 give lambda = 0.78 / 0.52 = 1.5 and mu =
     2.6 / 2.6 = 1.0. */
  const double lambda = E * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
  const double mu = E / (2.0 * (1.0 + nu));
  double strain[6];
  /* Stress is computed from the total strain, not the increment, so the result does not depend on
     the stress passed in. */
  for (int i = 0; i < 6; ++i) strain[i] = strainOld[i] + strainIncrement[i];
  const double trace = strain[0] + strain[1] + strain[2];
  /* With lambda = 1.5, mu = 1 and strain (0.01, 0, 0, ...), the trace is 0.01, stress[0] = 0.015 +
     0.02 = 0.035 and stress[1] = stress[2] = 0.015. */
  for (int i = 0; i < 3; ++i) stress[i] = lambda * trace + 2.0 * mu * strain[i];
  /* Shear components are engineering strains (gamma = 2 eps), so tau = mu * gamma with no factor
     of 2. */
  for (int i = 3; i < 6; ++i) stress[i] = mu * strain[i];
  /* Fills the 6x6 tangent row by row: lambda everywhere in the upper-left 3x3 block, plus 2 mu on
     its diagonal, mu on the shear diagonal, and zero elsewhere, matching the stress formulas
     above. */
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) {
      double v = 0.0;
      if (r < 3 && c < 3) v = lambda + (r == c ? 2.0 * mu : 0.0);
      if (r >= 3 && r == c) v = mu;
      tangent[r * 6 + c] = v;
    }
  }
  /* Heat is written only when a third law parameter is present; otherwise it keeps the caller's
     value. */
  if (*parameterCount > first + 2) *heat = parameters[first + 2];
}

/* All three load routines share one set of record fields, and loadCalls counts them together. The
   element number of a distributed load is stored in the node field. */
static void recordLoad(const int32_t* node, const int32_t* passThrough, const int32_t* valueCount,
                       const double* values, const double* coordinates, const double* nodalValues) {
  record.loadCalls++;
  record.node = *node;
  record.passThrough = *passThrough;
  record.valueCount = *valueCount;
  record.value0 = *valueCount > 0 ? values[0] : 0.0;
  record.coordinates1 = coordinates[1];
  record.nodalValue0 = nodalValues[0];
}

void usrload_distributed(const int32_t* element, const int32_t* mark, const int32_t* passThrough,
                         const int32_t* iteration, const int32_t* valueCount, const double* values,
                         const double* coordinates, const double* time, const double* timeStep,
                         const double* nodalValues, const double* normal, double* load, double* stiffness) {
  (void)mark, (void)iteration, (void)time, (void)timeStep, (void)normal;
  recordLoad(element, passThrough, valueCount, values, coordinates, nodalValues);
  /* With fewer than two values, neither load nor stiffness is written. */
  if (*valueCount < 2) return;
  /* The number of entries written is the vector length from the last usrapp_initdata call; with no
     such call it stays 0 and nothing is written. */
  for (int32_t k = 0; k < record.vectorLength; ++k) {
    load[k] = values[0];
    stiffness[k] = values[1];
  }
}

static void prescribe(const int32_t* valueCount, const double* values, double* load, double* prescribed,
                      int32_t* marks) {
  if (*valueCount < 3) return;
  /* The variable index is the first value truncated toward zero, so 1.9 selects variable 1. */
  const int32_t k = (int32_t)values[0];
  /* An index outside 0 to vectorLength - 1 returns without writing any output. */
  if (k < 0 || k >= record.vectorLength) return;
  prescribed[k] = values[1];
  marks[k] = 1;
  load[k] = values[2];
}

/* Has the same effect as usrlhs_nodal: both record the call and prescribe one variable. */
void usrload_nodal(const int32_t* node, const int32_t* passThrough, const int32_t* iteration,
                   const int32_t* valueCount, const double* values, const double* coordinates, const double* time,
                   const double* timeStep, const double* nodalValues, double* load, double* prescribed,
                   int32_t* prescribedMarks) {
  (void)iteration, (void)time, (void)timeStep;
  recordLoad(node, passThrough, valueCount, values, coordinates, nodalValues);
  prescribe(valueCount, values, load, prescribed, prescribedMarks);
}

void usrlhs_nodal(const int32_t* node, const int32_t* passThrough, const int32_t* iteration,
                  const int32_t* valueCount, const double* values, const double* coordinates, const double* time,
                  const double* timeStep, const double* nodalValues, double* load, double* prescribed,
                  int32_t* prescribedMarks) {
  (void)iteration, (void)time, (void)timeStep;
  recordLoad(node, passThrough, valueCount, values, coordinates, nodalValues);
  prescribe(valueCount, values, load, prescribed, prescribedMarks);
}

void usrprop_init(const int32_t* element, const int32_t* point, const int32_t* material, const double* coordinates,
                  double* state, double* stress, double* strain) {
  (void)element, (void)point, (void)material, (void)coordinates, (void)state;
  /* Writes fixed marker values into the first slots, so a test can see whether the caller's arrays
     received them. */
  stress[0] = 1.0;
  strain[0] = 2.0;
}

void usrprop_plasticity(const int32_t* element, const int32_t* point, const int32_t* modeFlag,
                        const double* timeStep, const int32_t* parameterCount, const double* parameters,
                        const double* oldValues, const double* currentValues, const double* strainOld,
                        const double* plasticStrainOld, const double* strainIncrement,
                        const double* plasticStrainIncrement, const double* userVariablesOld,
                        const double* userVariables, const double* xi, double* fs, double* fe) {
  (void)element, (void)point, (void)timeStep;
  (void)oldValues, (void)currentValues, (void)strainOld, (void)plasticStrainOld, (void)strainIncrement;
  (void)plasticStrainIncrement, (void)userVariablesOld, (void)userVariables;
  ++record.plasticityCalls;
  record.plasticityModeFlag = *modeFlag;
  /* Without parameters, fs and fe keep their incoming values. */
  if (*parameterCount < 1) return;
  /* Treats xi as a row-major 3x3 tensor; indices 0, 4 and 8 are its diagonal. */
  const double mean = (xi[0] + xi[4] + xi[8]) / 3.0;
  double j2 = 0.0;
  for (int i = 0; i < 9; ++i) {
    /* Subtracts the mean only on the diagonal (i % 4 == 0), giving the deviator. For uniaxial
       xi[0] = 3, the deviator entries are 2, -1 and -1, so j2 = 3, sqrt(3 j2) = 3, and f = 3 -
       parameters[0]. */
    const double d = xi[i] - (i % 4 == 0 ? mean : 0.0);
    j2 += 0.5 * d * d;
  }
  *fs = *fe = sqrt(3.0 * j2) - parameters[0];
}

void usrprop_viscoplastic(const int32_t* element, const int32_t* point, const int32_t* valueCount,
                          const double* values, const double* time, const double* timeEnd, const double* temperature,
                          const double* equivalentStress, const double* equivalentCreepStrain,
                          const double* startValues, const double* currentValues, double* increment, double* rate) {
  (void)element, (void)point, (void)temperature, (void)equivalentCreepStrain, (void)startValues, (void)currentValues;
  ++record.viscoplasticCalls;
  /* With fewer than two values, rate and increment stay untouched. Otherwise the increment is the
     rate times (timeEnd - time): values (2, 3) at seff 2 give rate 16, and over 0.5 time units an
     increment of 8. */
  if (*valueCount < 2) return;
  *rate = values[0] * pow(*equivalentStress, values[1]);
  *increment = *rate * (*timeEnd - *time);
}

void usrprop_hyperelasticity(const int32_t* element, const int32_t* point, const int32_t* stage,
                             const int32_t* iteration, const double* time, const double* timeStep,
                             const int32_t* parameterCount, const double* parameters, const double* rotation,
                             const double* strainStart, const double* strain, const double* deformationGradientOld,
                             const double* deformationGradient, const double* oldValues, const double* currentValues,
                             const double* userVariablesOld, const double* userVariables, const double* C,
                             double* energy) {
  (void)element, (void)point, (void)stage, (void)iteration, (void)time, (void)timeStep;
  (void)rotation, (void)strainStart, (void)strain, (void)deformationGradientOld;
  (void)deformationGradient, (void)oldValues, (void)currentValues, (void)userVariablesOld, (void)userVariables;
  ++record.hyperelasticCalls;
  record.hyperelasticParameterCount = *parameterCount;
  /* A null parameter array leaves energy unset, though the call and the parameter count are still
     recorded. */
  if (parameters == NULL) return;
  /* I1 is the trace of the row-major C, and I3 is its determinant expanded along the first row.
     For C equal to the identity, I1 = 3 and I3 = 1, so the energy is 0. */
  const double i1 = C[0] + C[4] + C[8];
  const double i3 = C[0] * (C[4] * C[8] - C[5] * C[7]) - C[1] * (C[3] * C[8] - C[5] * C[6]) +
                    C[2] * (C[3] * C[7] - C[4] * C[6]);
  *energy = parameters[0] * (i1 / cbrt(i3) - 3.0);
}

void usrprop_hyperelastic_bulk(const int32_t* element, const int32_t* point, const int32_t* stage,
                               const int32_t* iteration, const double* time, const double* timeStep,
                               const double* rotation, const double* strainStart, const double* strain,
                               const double* deformationGradientOld, const double* deformationGradient,
                               const double* poissonRatio, const int32_t* poissonCount, const double* parameters,
                               double* bulkModulus) {
  (void)element, (void)point, (void)stage, (void)iteration, (void)time, (void)timeStep, (void)rotation;
  (void)strainStart, (void)strain, (void)deformationGradientOld, (void)deformationGradient, (void)poissonRatio;
  (void)poissonCount;
  /* Reads the second parameter without checking any count. */
  ++record.bulkCalls;
  *bulkModulus = parameters[1];
}
