#pragma once
// The model check of what the materials give their elements, once the mesh and geometry files
// are read: every element that a material's geometry names is in the mesh, and the materials of
// shells, beams and rods give the thickness and the cross-section those elements are computed
// with. Each bad material is reported with its position and name in the model file, the value
// and the first element it concerns.

#include <cstdint>
#include <string>
#include <vector>

namespace vorbix {

struct cfeamodel;

// Why a cross-section (prop_section type and property values) cannot be computed with, or ""
// when it can. type: 0 values (area, torsion constant, second moments I_y and I_z, shear
// factor), 1 rectangle (depth, width), 2 solid circle (diameter), 3 tube (outer and inner
// diameter). areaOnly: rods and beams without the structural field need the area alone; a
// structural beam needs its bending constants too: I_z above 0, and in three dimensions the
// torsion constant and I_y above 0 as well.
std::string sectionProblem(int32_t type, const std::vector<double>& values, bool areaOnly, int32_t dimension);

// Checks every enabled material against the elements it is given (the last material naming an
// element gives it, as the material assignment does):
// - an element that an item names (kind 0), or that a body, surface or line group of an item
//   lists (kinds 4, 5, 11), must be in the mesh (the rigid-body set-up judges the parts of
//   rigid-body materials itself);
// - shells need a prop_thickness value that is finite and above 0; without one they take the
//   thickness 1, which is said in a warning;
// - beams need a prop_line_section with a prop_section (sectionProblem), and structural beams a
//   prop_section_dir of at least one direction (3 finite values);
// - rods with a prop_section need a sound area (sectionProblem, area only).
// Rigid-body materials are passed over for thickness and sections (their elements are not
// computed). Result 1 when every material passes, else 0.
int32_t checkMaterialElements(const cfeamodel& model);

}  // namespace vorbix
