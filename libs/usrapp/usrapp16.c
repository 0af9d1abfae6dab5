/*
 * The library that ships with the solver: every entry point exists and does nothing, so a
 * model without user laws runs, and a model with them gets no contribution from them.
 */
#include "libs/usrapp/usrapp16.h"

#include <string.h>

/* Copies a fixed description into the caller's buffer. This routine and usrmat_history_size are
   the two in this file that check their pointers before use; the other routines never read their
   arguments. */
void usrapp_name(char* name, const int32_t* capacity) {
  static const char text[] = "default user library (no user subroutines)";
  /* A null buffer, a null capacity, or a capacity of zero or less returns without writing
     anything. */
  if (!name || !capacity || *capacity <= 0) return;
  size_t length = strlen(text);
  /* Truncation keeps room for the terminator: capacity 8 copies "default" (7 characters) and
     writes the terminator at index 7. */
  if (length > (size_t)(*capacity - 1)) length = (size_t)(*capacity - 1);
  memcpy(name, text, length);
  name[length] = '\0';
}

/* Keeps none of the data passed in, so nothing in this file depends on the vector length or the
   variable names. */
void usrapp_initdata(const double* version, const int32_t* dimension, const int32_t* mode,
                     const int32_t* vectorLength, char** names) {
  (void)version, (void)dimension, (void)mode, (void)vectorLength, (void)names;
}

/* Reports zero history variables, so any buffers the caller sizes from this count are empty; a
   null pointer writes nothing. */
void usrmat_history_size(int32_t* count) {
  if (count) *count = 0;
}

/* Writes no names, which matches the zero count reported above. */
void usrmat_history_varname(char** names, const int32_t* capacity) { (void)names, (void)capacity; }

/* Writes none of its outputs: stress, tangent, heat, thermal and userVariables all keep whatever
   the caller put in them. */
void usrmat_continuum(const int32_t* material, const int32_t* element, const int32_t* point, const int32_t* stage,
                      const int32_t* iteration, const double* time, const double* timeStep, double* stress,
                      double* tangent, double* heat, const double* strainOld, const double* strainIncrement,
                      double* thermal, const double* currentValues, const double* oldValues,
                      const double* deformationGradient, const double* deformationGradientOld, double* userVariables,
                      const double* parameters, const int32_t* parameterCount, const double* coordinates,
                      const double* rotation, const double* anisotropicAxes, const int32_t* rotationDofs,
                      const double* normal) {
  (void)material, (void)element, (void)point, (void)stage, (void)iteration, (void)time, (void)timeStep;
  (void)stress, (void)tangent, (void)heat, (void)strainOld, (void)strainIncrement, (void)thermal;
  (void)currentValues, (void)oldValues, (void)deformationGradient, (void)deformationGradientOld;
  (void)userVariables, (void)parameters, (void)parameterCount, (void)coordinates, (void)rotation;
  (void)anisotropicAxes, (void)rotationDofs, (void)normal;
}

/* Leaves load and stiffness exactly as passed in. */
void usrload_distributed(const int32_t* element, const int32_t* mark, const int32_t* passThrough,
                         const int32_t* iteration, const int32_t* valueCount, const double* values,
                         const double* coordinates, const double* time, const double* timeStep,
                         const double* nodalValues, const double* normal, double* load, double* stiffness) {
  (void)element, (void)mark, (void)passThrough, (void)iteration, (void)valueCount, (void)values;
  (void)coordinates, (void)time, (void)timeStep, (void)nodalValues, (void)normal, (void)load, (void)stiffness;
}

/* Writes no load, prescribed value or mark, so the caller's arrays are unchanged. */
void usrload_nodal(const int32_t* node, const int32_t* passThrough, const int32_t* iteration,
                   const int32_t* valueCount, const double* values, const double* coordinates, const double* time,
                   const double* timeStep, const double* nodalValues, double* load, double* prescribed,
                   int32_t* prescribedMarks) {
  (void)node, (void)passThrough, (void)iteration, (void)valueCount, (void)values, (void)coordinates;
  (void)time, (void)timeStep, (void)nodalValues, (void)load, (void)prescribed, (void)prescribedMarks;
}

/* Behaves the same as usrload_nodal: no output array is written. */
void usrlhs_nodal(const int32_t* node, const int32_t* passThrough, const int32_t* iteration,
                  const int32_t* valueCount, const double* values, const double* coordinates, const double* time,
                  const double* timeStep, const double* nodalValues, double* load, double* prescribed,
                  int32_t* prescribedMarks) {
  (void)node, (void)passThrough, (void)iteration, (void)valueCount, (void)values, (void)coordinates;
  (void)time, (void)timeStep, (void)nodalValues, (void)load, (void)prescribed, (void)prescribedMarks;
}

/* Leaves state, stress and strain as passed in. */
void usrprop_init(const int32_t* element, const int32_t* point, const int32_t* material, const double* coordinates,
                  double* state, double* stress, double* strain) {
  (void)element, (void)point, (void)material, (void)coordinates, (void)state, (void)stress, (void)strain;
}

/* Never writes fs or fe, so any check the caller makes on them sees the values it supplied. */
void usrprop_plasticity(const int32_t* element, const int32_t* point, const int32_t* modeFlag,
                        const double* timeStep, const int32_t* parameterCount, const double* parameters,
                        const double* oldValues, const double* currentValues, const double* strainOld,
                        const double* plasticStrainOld, const double* strainIncrement,
                        const double* plasticStrainIncrement, const double* userVariablesOld,
                        const double* userVariables, const double* xi, double* fs, double* fe) {
  (void)element, (void)point, (void)modeFlag, (void)timeStep, (void)parameterCount, (void)parameters;
  (void)oldValues, (void)currentValues, (void)strainOld, (void)plasticStrainOld, (void)strainIncrement;
  (void)plasticStrainIncrement, (void)userVariablesOld, (void)userVariables, (void)xi, (void)fs, (void)fe;
}

/* Never writes increment or rate; they keep their incoming values. */
void usrprop_viscoplastic(const int32_t* element, const int32_t* point, const int32_t* valueCount,
                          const double* values, const double* time, const double* timeEnd, const double* temperature,
                          const double* equivalentStress, const double* equivalentCreepStrain,
                          const double* startValues, const double* currentValues, double* increment, double* rate) {
  (void)element, (void)point, (void)valueCount, (void)values, (void)time, (void)timeEnd, (void)temperature;
  (void)equivalentStress, (void)equivalentCreepStrain, (void)startValues, (void)currentValues, (void)increment;
  (void)rate;
}

/* Never writes energy; it keeps its incoming value. */
void usrprop_hyperelasticity(const int32_t* element, const int32_t* point, const int32_t* stage,
                             const int32_t* iteration, const double* time, const double* timeStep,
                             const int32_t* parameterCount, const double* parameters, const double* rotation,
                             const double* strainStart, const double* strain, const double* deformationGradientOld,
                             const double* deformationGradient, const double* oldValues, const double* currentValues,
                             const double* userVariablesOld, const double* userVariables, const double* C,
                             double* energy) {
  (void)element, (void)point, (void)stage, (void)iteration, (void)time, (void)timeStep, (void)parameterCount;
  (void)parameters, (void)rotation, (void)strainStart, (void)strain, (void)deformationGradientOld;
  (void)deformationGradient, (void)oldValues, (void)currentValues, (void)userVariablesOld, (void)userVariables;
  (void)C, (void)energy;
}

/* Never writes bulkModulus; it keeps its incoming value. */
void usrprop_hyperelastic_bulk(const int32_t* element, const int32_t* point, const int32_t* stage,
                               const int32_t* iteration, const double* time, const double* timeStep,
                               const double* rotation, const double* strainStart, const double* strain,
                               const double* deformationGradientOld, const double* deformationGradient,
                               const double* poissonRatio, const int32_t* poissonCount, const double* parameters,
                               double* bulkModulus) {
  (void)element, (void)point, (void)stage, (void)iteration, (void)time, (void)timeStep, (void)rotation;
  (void)strainStart, (void)strain, (void)deformationGradientOld, (void)deformationGradient, (void)poissonRatio;
  (void)poissonCount, (void)parameters, (void)bulkModulus;
}
