#pragma once
// Pieces of the run-wide solution set-up the stage driver takes before its stages: the frame the
// velocities are given in, the worker threads and the element record store.

#include "model/model_classes.h"

namespace vorbix {

// The frame kind of every direction: the follower frame where displacements are unknowns.
void setupFollowerFrame();

// The element threads the model asks for, one where the mesh has fewer than 10 elements a thread.
void setupWorkerThreads(cfeamodel* model);

// The paged store of the element records, long enough for the largest element's record (and
// the strain-enriched patches' and shells' extra values); stops the run past the store's limit.
void createElementRecordStore();

}  // namespace vorbix
