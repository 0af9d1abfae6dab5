#pragma once
// The solver's installer: the entries of the tables of the floors below that the solver fills.
// The run entry calls it with the installers of the other floors (installConstraintHooks,
// installResultHooks) when a run starts.

namespace vorbix {

// Fills every entry of resultSources() (results/result_sources.h): the arc-length control, the
// local nodal frames, the rotating frame's cylindrical output, the contact surfaces and the
// user history variable names; and the element pass's set-up before its element loop
// (elements/worker/packed_matrix.h), with which the route of the current kind prepares for it.
void installSolverHooks();

}  // namespace vorbix
