# Rigid bodies and joints: rotations, the Newmark update of a body, the joint matrices against
# central differences of the joint residuals.
vorbix_add_test(rigid_body_tests LABEL constraints
  SOURCES rigid_body_test.cpp
  LIBS constraints)
