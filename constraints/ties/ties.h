#pragma once
// Ties: a dependent node's values follow its masters, u = scale x sum of w_m u_m.
//
// Tie records (version 0 as the set-up built them, version 1 the working copy of the iteration):
//   271 (integers, per dependent node): masters m1..mk, a reference slot r, the mode last:
//       0 plain tie (r = -1), -1 overset interpolation, -2 rigid-body tie, 1 constraint equation,
//       2 constraint equation with a constant (r = the dependent value's slot).
//   272 (doubles): w1..wk, (mode 2: the constant,) then the scale (1 when built; the time factor
//       of a time-dependent set in every iteration).
//   273 (integers): one flag per value of the node (-on tied, on released, -off free), for
//       constraint equations one further row per master; last entry set + 1 of a time-dependent
//       set, else 0.
//   274 (integers, per element): the element's tie list (node-element topology).
//   238 / 275: moving-least-squares sets and twin numbers; 243 / 244: overset marks.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/store/keyword_code.h"

namespace vorbix {

struct cboundary_condition;

inline constexpr int32_t kTieModePlain = 0;
inline constexpr int32_t kTieModeOverset = -1;
inline constexpr int32_t kTieModeRigidBody = -2;
inline constexpr int32_t kTieModeEquation = 1;
inline constexpr int32_t kTieModeEquationWithConstant = 2;
inline constexpr int32_t kTiedFlag = -kKwOn;
inline constexpr int32_t kReleasedFlag = kKwOn;
inline constexpr int32_t kFreeFlag = -kKwOff;

// One node collected for the set being built, with the body and face set it came from (-1 when
// the item gave none).
struct TieNode {
  int32_t node = 0;
  int32_t groupA = -1;
  int32_t groupB = -1;
};
// One face (side -1: the whole element) of the set being built, with its box and centroids in
// the reference coordinates.
struct TieFace {
  int32_t element = 0;
  int32_t side = -1;
  int32_t set = 0;
  int32_t groupA = -1;
  int32_t groupB = -1;
  double lower[3] = {};
  double upper[3] = {};
  double centroid[3] = {};
};

// One constraint equation of the set-up: its set, the value it solves for (node, value slot) and
// the values of its other terms.
struct EquationLinks {
  int32_t set = 0;
  int32_t node = 0;
  int32_t slot = 0;
  std::vector<std::pair<int32_t, int32_t>> terms;  // (node, value slot)
  std::vector<std::string> names;                  // the terms' variables
  std::string solvedName;
};

// The state of the tie set-up and of the ties of the run (reset by each set-up).
struct TieState {
  int32_t equationCount = 0;   // records of database 271 in use
  int32_t committedCount = 0;  // the count after the set-up
  int32_t skippedSets = 0;
  int32_t masterNode = -1;  // of the set being built
  int32_t masterMode = 0;   // 0 normal item, 1 master item, 2 rigid-body item
  std::vector<TieNode> nodes;
  std::vector<TieFace> faces;
  std::vector<int64_t> sideMarks;  // element x 10 + side + 1 of the registered faces
  bool freshSetup = false;         // the working copy is made by the first iteration after
  // Overset marks.
  int32_t oversetGroup = 0;
  int32_t oversetComponents = 0;
  int32_t oversetBackground = 0;
  int32_t oversetTies = 0;  // background nodes interpolated in the current iteration
  double oversetRelaxation = 0.08;
  // Moving-least-squares tying.
  int32_t mlsTwinCount = 0;
  int32_t mlsSetCount = 0;
  // The constraint equations built so far.
  std::vector<EquationLinks> equations;
  // The set that tied each dependent node of a tie set or a constraint equation.
  std::unordered_map<int32_t, int32_t> setOfNode;
};

}  // namespace vorbix
