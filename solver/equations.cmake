# Equation numbering, solver dispatch, solver scratch files and the PCGLSS binding.
list(APPEND SOLVER_SOURCES
  equation_numbering.cpp
  solver_dispatch.cpp
  solver_scratch_files.cpp
  pcglss_binding.cpp
  pcglss_callbacks.cpp
  pcglss_solution.cpp
  equation_standins.cpp)
