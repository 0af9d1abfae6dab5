list(APPEND CONSTRAINTS_SOURCES
  rigid_bodies/quaternion.cpp
  rigid_bodies/rigid_body_records.cpp
  rigid_bodies/rigid_body_setup.cpp
  rigid_bodies/rigid_body_motion.cpp
  rigid_bodies/joint.cpp)
