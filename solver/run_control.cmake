# Run entry, analysis stages and steps, Newton iteration, nodal updates, residual norms, step
# completion, the solver's hooks (the result sources), the run-control table of passes and
# routes, solution transfer, arc-length control and restart files.
list(APPEND SOLVER_SOURCES
  run_analysis.cpp
  run_control_state.cpp
  analysis_stages.cpp
  solution_setup.cpp
  contact_step_reports.cpp
  accepted_state.cpp
  newton_iteration.cpp
  linear_step.cpp
  linear_terms.cpp
  carried_fields.cpp
  linear_transient.cpp
  transient_passes.cpp
  sliding_contact_solve.cpp
  nodal_update.cpp
  residual_norms.cpp
  step_completion.cpp
  solver_hooks.cpp
  run_control_hooks.cpp
  solution_transfer.cpp
  arc_length.cpp
  restart_file.cpp
)
