# Run entry, stages and steps, Newton iteration, nodal updates, residual norms, solution
# transfer. The scalar-problem fixture replaces the element pass and installs its own solver
# route.
vorbix_add_test(solver_run_control_test LABEL solver TSAN
  SOURCES run_control_fixture.cpp run_entry_test.cpp run_control_units_test.cpp restart_file_test.cpp
  LIBS solver)

# Arc-length control on hand-made node records.
vorbix_add_test(solver_arc_length_test LABEL solver
  SOURCES arc_length_test.cpp
  LIBS solver)

# Which steps end in one solution and check their residual without forming the stiffness.
vorbix_add_test(solver_linear_step_test LABEL solver
  SOURCES linear_step_test.cpp
  LIBS solver)
