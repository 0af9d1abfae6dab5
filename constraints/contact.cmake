# The contact pass stands in rooms, each including only the rooms before it:
#   common -> law -> search -> point -> rows -> pass -> steps
list(APPEND CONSTRAINTS_SOURCES
  contact/common/contact_layout.cpp
  contact/common/contact_pass_layout.cpp
  contact/common/contact_quadrature.cpp
  contact/common/contact_removal.cpp
  contact/common/contact_surfaces.cpp
  contact/law/contact_conductance.cpp
  contact/law/contact_friction.cpp
  contact/law/contact_law.cpp
  contact/search/contact_face_pass.cpp
  contact/search/contact_partner_search.cpp
  contact/point/contact_point.cpp
  contact/rows/contact_element_rows.cpp
  contact/pass/contact_pass.cpp
  contact/steps/contact_step_rules.cpp
  contact/steps/contact_sliding_load.cpp)
