# Ties, glue, tying sets, overset meshes and constraint equations.
list(APPEND CONSTRAINTS_SOURCES
  ties/tie_setup.cpp
  ties/tie_state.cpp
  ties/tie_count.cpp
  ties/tie_records.cpp
  ties/tying_sets.cpp
  ties/constraint_equations.cpp
  ties/overset.cpp
  ties/tie_iteration.cpp
)
