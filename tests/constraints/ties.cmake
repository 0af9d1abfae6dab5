# Ties: the tie records, the residual hand-over and the dependent values on hand-made records.
vorbix_add_test(tie_tests LABEL constraints
  SOURCES tie_records_test.cpp
  LIBS constraints solver analysis_data core)
