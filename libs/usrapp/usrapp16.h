/*
 * The user-subroutine library: user material laws, property laws and loads that the solver
 * calls. The solver links against libusrapp16-x64.so when it loads and looks for it beside the
 * program first, then on the loader path; a user replaces that file with a library of their own
 * that exports the thirteen entry points below with exactly these C signatures.
 *
 * Conventions of every entry point:
 * - every argument is passed as a pointer; integers are 32-bit; none returns a value;
 * - read-only arguments are const; outputs are cleared by the caller before each call where
 *   the solver reads them, so a routine that leaves an output alone contributes zeros;
 * - name buffers are filled by the library and NUL-terminated again by the solver after the
 *   call: usrapp_name gets one buffer of the given capacity, the name tables are arrays of
 *   pointers to buffers of 60 bytes;
 * - symmetric tensors are six values in the Voigt order xx, yy, zz, xy, xz, yz; strains carry
 *   engineering shears (doubled), stresses do not; 3 x 3 tensors are nine values row by row;
 * - the routines are called from several worker threads at once and must be reentrant.
 */
#ifndef VORBIX_USRAPP16_H
#define VORBIX_USRAPP16_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define USRAPP_API __attribute__((visibility("default")))
#else
#define USRAPP_API
#endif

/* The interface version handed to usrapp_initdata. */
#define USRAPP_INTERFACE_VERSION 1.6
/* Capacity of the name buffer of usrapp_name and of one variable name. */
#define USRAPP_NAME_CAPACITY 1024
#define USRAPP_VARIABLE_NAME_CAPACITY 60

/* The library's name, at most capacity - 1 characters. */
USRAPP_API void usrapp_name(char* name, const int32_t* capacity);

/* Once per run before the stages: the interface version, the dimension, the analysis mode
 * (0; in two dimensions 1 plane stress, 2 axisymmetric), the number of nodal variables and
 * their names (vectorLength buffers of 60 bytes). */
USRAPP_API void usrapp_initdata(const double* version, const int32_t* dimension, const int32_t* mode,
                                const int32_t* vectorLength, char** names);

/* The number of user history variables per integration point. */
USRAPP_API void usrmat_history_size(int32_t* count);

/* The names of the history variables: as many buffers as usrmat_history_size gave, each of
 * capacity bytes. */
USRAPP_API void usrmat_history_varname(char** names, const int32_t* capacity);

/* User continuum material at one integration point. stress: in the stress at the start, out
 * the user's stress (6); tangent: out the 6 x 6 tangent, row-major; heat: out heat generation;
 * strainOld the total strain at the start of the step and strainIncrement its increment (6
 * each); thermal (6): the thermal strain increment, in and out; currentValues and oldValues the
 * point's nodal-variable values; deformationGradient and deformationGradientOld (9 each);
 * userVariables: in the old values, out the updated ones; parameters (parameterCount values);
 * coordinates of the point; rotation (9); anisotropicAxes: the material's axes record (6
 * values) or null; rotationDofs 1 when the element has rotational degrees of freedom; normal (3). */
USRAPP_API void usrmat_continuum(const int32_t* material, const int32_t* element, const int32_t* point,
                                 const int32_t* stage, const int32_t* iteration, const double* time,
                                 const double* timeStep, double* stress, double* tangent, double* heat,
                                 const double* strainOld, const double* strainIncrement, double* thermal,
                                 const double* currentValues, const double* oldValues,
                                 const double* deformationGradient, const double* deformationGradientOld,
                                 double* userVariables, const double* parameters, const int32_t* parameterCount,
                                 const double* coordinates, const double* rotation, const double* anisotropicAxes,
                                 const int32_t* rotationDofs, const double* normal);

/* User distributed load at one face integration point: load (A) and stiffness (B) per unit
 * weight, one value per nodal variable. */
USRAPP_API void usrload_distributed(const int32_t* element, const int32_t* mark, const int32_t* passThrough,
                                    const int32_t* iteration, const int32_t* valueCount, const double* values,
                                    const double* coordinates, const double* time, const double* timeStep,
                                    const double* nodalValues, const double* normal, double* load,
                                    double* stiffness);

/* User nodal load: load (A), prescribed values (B) and prescribed marks (non-zero marks a
 * prescribed value), one per nodal variable. */
USRAPP_API void usrload_nodal(const int32_t* node, const int32_t* passThrough, const int32_t* iteration,
                              const int32_t* valueCount, const double* values, const double* coordinates,
                              const double* time, const double* timeStep, const double* nodalValues, double* load,
                              double* prescribed, int32_t* prescribedMarks);

/* User nodal condition of the left-hand side: the same arguments as usrload_nodal. */
USRAPP_API void usrlhs_nodal(const int32_t* node, const int32_t* passThrough, const int32_t* iteration,
                             const int32_t* valueCount, const double* values, const double* coordinates,
                             const double* time, const double* timeStep, const double* nodalValues, double* load,
                             double* prescribed, int32_t* prescribedMarks);

/* Initial state of an integration point: its coordinates, its slice of the element state and
 * the stress and total-strain groups within it (both in the order xx, xy, xz, yy, yz, zz); the
 * library may change the three arrays. */
USRAPP_API void usrprop_init(const int32_t* element, const int32_t* point, const int32_t* material,
                             const double* coordinates, double* state, double* stress, double* strain);

/* User yield surface: fs (mode flag 1) or fe (mode flag 0). */
USRAPP_API void usrprop_plasticity(const int32_t* element, const int32_t* point, const int32_t* modeFlag,
                                   const double* timeStep, const int32_t* parameterCount, const double* parameters,
                                   const double* oldValues, const double* currentValues, const double* strainOld,
                                   const double* plasticStrainOld, const double* strainIncrement,
                                   const double* plasticStrainIncrement, const double* userVariablesOld,
                                   const double* userVariables, const double* xi, double* fs, double* fe);

/* User viscoplastic law: the increment and the rate of the equivalent creep strain. */
USRAPP_API void usrprop_viscoplastic(const int32_t* element, const int32_t* point, const int32_t* valueCount,
                                     const double* values, const double* time, const double* timeEnd,
                                     const double* temperature, const double* equivalentStress,
                                     const double* equivalentCreepStrain, const double* startValues,
                                     const double* currentValues, double* increment, double* rate);

/* User hyperelastic energy W for the right Cauchy-Green tensor C (9). parameterCount is the
 * number of parameters (the parameters are null when there are none). */
USRAPP_API void usrprop_hyperelasticity(const int32_t* element, const int32_t* point, const int32_t* stage,
                                        const int32_t* iteration, const double* time, const double* timeStep,
                                        const int32_t* parameterCount, const double* parameters,
                                        const double* rotation, const double* strainStart, const double* strain,
                                        const double* deformationGradientOld, const double* deformationGradient,
                                        const double* oldValues, const double* currentValues,
                                        const double* userVariablesOld, const double* userVariables,
                                        const double* C, double* energy);

/* User bulk modulus K (0 on entry) of the hyperelastic law. */
USRAPP_API void usrprop_hyperelastic_bulk(const int32_t* element, const int32_t* point, const int32_t* stage,
                                          const int32_t* iteration, const double* time, const double* timeStep,
                                          const double* rotation, const double* strainStart, const double* strain,
                                          const double* deformationGradientOld, const double* deformationGradient,
                                          const double* poissonRatio, const int32_t* poissonCount,
                                          const double* parameters, double* bulkModulus);

#ifdef __cplusplus
}
#endif

#endif
