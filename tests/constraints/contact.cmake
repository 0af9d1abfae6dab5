# The contact law's tables, the points of the flow integral, the contact pass on one and on eight
# worker threads (also under ThreadSanitizer) and the face search tree's query.
vorbix_add_test(constraints_contact_tests LABEL constraints TSAN
  SOURCES
    contact/contact_law_test.cpp
    contact/contact_pass_test.cpp
    contact/contact_quadrature_test.cpp
    contact/contact_search_test.cpp
  LIBS constraints elements)
target_include_directories(constraints_contact_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/elements)
