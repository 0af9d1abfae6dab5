#pragma once
// A rotation as a unit quaternion: four doubles in the order w, x, y, z. The rigid bodies
// keep their orientations in it; their products and normalisation live with them.

namespace vorbix {

struct Quaternion {
  double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};

static_assert(sizeof(Quaternion) == 4 * sizeof(double));

}  // namespace vorbix
