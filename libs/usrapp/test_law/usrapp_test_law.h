/*
 * A user-subroutine library for the tests only: an isotropic elastic user law and echoing
 * loads, and a record of the arguments of the last calls. Not thread-safe: the tests call it
 * from one thread.
 */
#ifndef VORBIX_USRAPP_TEST_LAW_H
#define VORBIX_USRAPP_TEST_LAW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UsrappTestRecord {
  /* usrapp_initdata */
  int32_t initCalls;
  double version;
  int32_t dimension, mode, vectorLength;
  char firstName[60], lastName[60];
  int32_t firstNameLength, lastNameLength;
  /* usrmat_history_varname */
  int32_t varnameCalls, varnameCapacity;
  /* usrmat_continuum */
  int32_t materialCalls;
  int32_t material, element, point, stage, iteration, parameterCount, rotationDofs;
  double time, timeStep;
  double stressIn[6], strainOld[6], strainIncrement[6], thermal[6];
  double currentValue0, oldValue0, deformationGradient0, deformationGradientOld0;
  double userVariable0, parameter0, coordinate0, rotation0, normal2;
  int32_t axesGiven;
  double axes0;
  /* loads */
  int32_t loadCalls;
  int32_t node, passThrough, valueCount;
  double value0, coordinates1, nodalValue0;
  /* material laws of the properties */
  int32_t plasticityCalls, plasticityModeFlag;
  int32_t viscoplasticCalls;
  int32_t hyperelasticCalls, hyperelasticParameterCount, bulkCalls;
};

/* The record, and settings of the law: history variable count; whether the first history name
 * fills its whole buffer without a terminator; whether the material law returns stressIn
 * unchanged (instead of Hooke's law on the total strain) and no tangent. */
struct UsrappTestRecord* usrapp_test_record(void);
void usrapp_test_reset(int32_t historySize, int32_t unterminatedName, int32_t echoStress);

#ifdef __cplusplus
}
#endif

#endif
