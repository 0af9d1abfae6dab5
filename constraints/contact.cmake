list(APPEND CONSTRAINTS_SOURCES
  contact/contact_law.cpp
  contact/contact_layout.cpp
  contact/contact_face_pass.cpp
  contact/contact_pass.cpp
  contact/contact_pass_layout.cpp
  contact/contact_quadrature.cpp
  contact/contact_removal.cpp
  contact/contact_surfaces.cpp)
