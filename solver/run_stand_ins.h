#pragma once
// STAND-INS. Routines of other parts of the analysis that the run control calls by their
// names: contact, ties and rigid bodies, radiation, refinement and element failure. Until
// their owners define them, weak definitions in run_stand_ins.cpp stand in: those that only a
// model using the part reaches stop the run with "... is not available in this build", the
// others do nothing (what holds without the part).
// Tests replace them with strong definitions of their own. Remove each stand-in when its
// owner's definition lands: a weak definition inside a static library can keep the real one
// from being linked.

#include <cstdint>

namespace vorbix {

struct cfeamodel;

// Analysis data.
void applyRadiationExchange();
void closeRadiationFiles();
void commitMaterialFlags(cfeamodel* model);
void remeshAle(int32_t mode, int32_t* committed);

// Contact, ties and rigid bodies.
void updateActiveTies();
void applyTieConstraints(int32_t iteration);
void buildTieEquationMap(int32_t database, int32_t version, int32_t mode, int32_t flag);
void clearTieDatabases();
void writeRigidBodyRecords();
void freeRigidBodies();
void beginRigidBodyStep(int32_t* committed);
void commitRigidJoints();
// The renewal count of the moving-least-squares tying (database 275 is cleared when it rose).
int32_t& mlsRenewalCount();

}  // namespace vorbix
