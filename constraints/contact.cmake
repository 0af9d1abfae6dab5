list(APPEND CONSTRAINTS_SOURCES
  contact/contact_conductance.cpp
  contact/contact_element_rows.cpp
  contact/contact_friction.cpp
  contact/contact_law.cpp
  contact/contact_layout.cpp
  contact/contact_face_pass.cpp
  contact/contact_partner_search.cpp
  contact/contact_pass.cpp
  contact/contact_pass_layout.cpp
  contact/contact_point.cpp
  contact/contact_quadrature.cpp
  contact/contact_removal.cpp
  contact/contact_step_rules.cpp
  contact/contact_surfaces.cpp)
