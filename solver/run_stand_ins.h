#pragma once
// Routines of other parts of the analysis that the run control calls by their names: contact,
// ties and rigid bodies, radiation and ALE smoothing. The solver tests replace some of them with
// definitions of their own.

#include <cstdint>

namespace vorbix {

struct cfeamodel;

// Analysis data.
void applyRadiationExchange();
void closeRadiationFiles();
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
