# Equation numbering, solver dispatch, scratch files and the PCGLSS route, against the library
# built beside the programs: the test programs find it as the program does when it is not beside
# it, on the loader's search path (their run path names the programs' folder).
find_package(Eigen3 3.3 REQUIRED CONFIG)
vorbix_add_test(solver_equation_tests LABEL solver
  SOURCES equation_numbering_test.cpp pcglss_solution_test.cpp pcglss_binding_test.cpp frontal_solver_test.cpp
    subspace_eigen_test.cpp eigen_results_test.cpp spooles_driver_test.cpp
  LIBS solver Eigen3::Eigen)
if(TARGET solver_equation_tests)
  add_dependencies(solver_equation_tests pcglss)
  set_property(TARGET solver_equation_tests APPEND PROPERTY BUILD_RPATH "$<TARGET_FILE_DIR:pcglss>")
  target_compile_definitions(solver_equation_tests PRIVATE PCGLSS_LIBRARY_DIR="$<TARGET_FILE_DIR:pcglss>")
endif()

# The frontal solver on the assembled system of the examples' static cantilever (the element
# pass of the element tests' fixture), against the PCGLSS direct solution.
vorbix_add_test(solver_frontal_cantilever_tests LABEL solver
  SOURCES frontal_cantilever_test.cpp
  LIBS solver elements example_models)
if(TARGET solver_frontal_cantilever_tests)
  add_dependencies(solver_frontal_cantilever_tests pcglss)
  set_property(TARGET solver_frontal_cantilever_tests APPEND PROPERTY BUILD_RPATH "$<TARGET_FILE_DIR:pcglss>")
endif()
