#pragma once
// The gap of one node against one rigid analytic surface of the model, for the contact pass.
//
// A surface reference is (kind, index[, set]), the kind a negated database number:
//   -210 plane     boundary_condition_auxiliary.geom_plane[index]: point a, normal b,
//                  reverse_direction
//   -204 line      boundary_condition_auxiliary.geom_line[index]: point a, direction b, length
//                  (not positive or not given: unbounded), reverse_direction
//   -209 point     database 209 record: centre (d values), radius
//   -207, -205     sphere or circle, both from the database 207 record: radius, centre (three
//                  values), side flag (above 0: the node is kept outside, else inside), band
//                  tolerance (replaces the default band when larger)
//   -206 cylinder  database 206 record: radius, axis points A and B (three values each), side
//                  flag (above 0: kept outside, else inside), contact tolerance
//   -208 profile   database 208 record: polynomial coefficients, then x_min, x_max (and y_min,
//                  y_max in three dimensions) and the half-thickness w
//   -251 flag      the node's own database 251 record: in contact when bit 0 of its first value
//                  is set
// Every gap is negative when the node has passed the surface: contact holds when it is below
// the surface's tolerance (1e-9 unless the record says otherwise); the normal points to the
// side where the node is free.
//
// Threads: computeContactGap reads the model and the record store only (the plane and line
// directions are normalised per call, never written back) and writes only its outputs: any
// number of threads may call it at once, while nothing writes the model or those records.

#include <atomic>
#include <cstdint>
#include <span>

#include "core/parallel/parallel_region.h"
#include "core/store/keyword_code.h"

namespace vorbix {

inline constexpr double kGapTolerance = 1e-9;

// node: the node index, or negative to take the position from coordinates (d doubles).
// Otherwise positionSource kGapCurrentPosition reads database 262 (version 0) values d to
// 2d - 1, and any other source is a database number whose record (at version) holds the
// position. surface: (kind, index). offset moves a plane or line along its normal.
// Outputs: contact (0 or 1) and normal (three doubles) start at 0; gap and contactPoint
// (d doubles) are written only where the surface's rules set them. In the run's mode
// (kGapRunMode) the contact point is on the surface; the other modes differ as follows: a
// line's point lies 1e-9 towards the node, a point-with-radius gives the nearest point of its
// sphere instead of its centre, a sphere holds contact on either side of its band, a profile
// gives the point on the band's boundary on the node's side.
// A missing or short record of databases 206 to 209 (or the node's position record), and a
// cylinder with a zero axis, stop the run with the missing-record report. A plane or line index
// outside the list, or a zero plane normal or line direction, leaves the outputs as they start.
void computeContactGap(int32_t node, const double* coordinates, const int32_t* surface, int32_t* contact, double offset,
                       double* normal, double* gap, double* contactPoint, int32_t positionSource, int32_t mode,
                       int32_t version);

// Tests a point (d coordinates) against surface references, pairs (kind, index) one after
// another, in the run's mode, and stops at the first that reports no contact (false). When every
// surface reports contact, the point is projected once more, onto the last of them: projection
// gets the contact point and shift the projection minus the point (d values each; a surface that
// sets no contact point projects the point onto itself). An empty list is false. Nothing in a
// run calls it.
bool checkPointAgainstGaps(const double* point, std::span<const int32_t> surfaces, double* projection, double* shift);

// A parallel task (see runParallel): takes node indices 1 to highestNode from the region's
// counter and, for every node with a database 1 record, sets flags[node] to 1 when it is in
// contact with the surface (positions from database 270, version 0, the run's mode). A failure
// at one node (a fatal exit inside computeContactGap) is counted in failures, and the task goes
// on with the next node. surface, flags and failures must outlive the region.
ParallelTask markNodesInContact(const int32_t* surface, int32_t* flags, int32_t highestNode,
                                std::atomic<int32_t>* failures);

}  // namespace vorbix
