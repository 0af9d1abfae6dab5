/*
 * Classifies boundary-condition type keywords by plain equality against three fixed groups
 * (prescribed values, applied loads, nodal matrix terms); appliedAtNodes is true for any type in
 * one of them.
 */
#include "analysis_data/condition_types.h"

namespace vorbix {

bool isPrescribed(KeywordCode t) {
  return t == kKwBcNodefixed || t == kKwBcRigidRotation || t == kKwBcUserNodalLhs || t == kKwBcRigidbodyFixed;
}
bool isLoad(KeywordCode t) { return t == kKwBcNodeapplied || t == kKwBcRigidbodyApplied; }
bool isMatrix(KeywordCode t) {
  return t == kKwBcNodestiffness || t == kKwBcNodemass || t == kKwBcNodedamping || t == kKwBcUserNodal ||
         t == kKwBcRigidbodyJoint;
}
bool appliedAtNodes(KeywordCode type) { return isPrescribed(type) || isLoad(type) || isMatrix(type); }

}  // namespace vorbix
