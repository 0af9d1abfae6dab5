# The run entry is a stand-in until the analysis control exists.
list(APPEND SOLVER_SOURCES run_analysis_stub.cpp)
