# Run entry, analysis stages and steps, Newton iteration, nodal updates, residual norms, step
# completion, result sources, the element-pass hooks, solution transfer, arc-length control and
# restart files.
list(APPEND SOLVER_SOURCES
  run_analysis.cpp
  run_control_state.cpp
  analysis_stages.cpp
  newton_iteration.cpp
  nodal_update.cpp
  residual_norms.cpp
  step_completion.cpp
  result_sources_setup.cpp
  element_pass_hooks.cpp
  solution_transfer.cpp
  arc_length.cpp
  restart_file.cpp
)
