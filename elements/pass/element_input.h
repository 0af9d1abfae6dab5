#pragma once
// One element as the element pass reads it, once per element and iteration: its records, its
// material with its fields in list order, its hyperelastic classification, its kind (shell flags,
// plane stress, axisymmetry), and the formulation and thickness it takes. The per-element
// procedure reads it first (read) and hands it on by const reference (the line elements').

#include <cstdint>
#include <span>

#include "analysis_data/element_types.h"
#include "core/store/keyword_code.h"
#include "elements/shell/shell_procedure.h"

namespace vorbix {

struct ElementWorker;
struct cfeamodel;
struct cmaterial;

struct ElementInput {
  int32_t element = 0;
  std::span<int32_t> mesh;  // its kDbElement record
  ElementTypeCode type = 0;
  int32_t nodeCount = 0;  // solver nodes
  const ElementTypeInfo* info = nullptr;
  const int32_t* nodes = nullptr;  // the worker's copy of the solver nodes
  int32_t material = 0;  // its number
  const cfeamodel* model = nullptr;
  const cmaterial* mat = nullptr;
  bool fields[5] = {};  // continuum, thermal, flow, electric, magnetic
  KeywordCode order[5] = {};  // the material's fields in list order
  int32_t fieldCount = 0;
  int32_t hyperelasticKind = 0;  // hyperelasticKindOf, for a continuum material
  bool continuum = false, thermal = false, flow = false;
  ShellElementKind shellKind;
  bool directorShell = false;
  int32_t planeStressOption = 0;
  bool axisymmetric = false;
  KeywordCode formulation = 0;  // elementFormulation (negated)
  bool compressibleFlow = false;
  bool smallRotation = false;
  double thickness = 1.0;

  // Reads element e (its solver nodes into the worker's node list, its field weights into the
  // worker's); false for a rigid-body material, which the pass leaves alone, and the rest is then
  // not read. A missing record, node or material ends the run naming the element.
  bool read(int32_t e, int32_t lastNode, ElementWorker& w);

 private:
  bool readRecordsAndMaterial(int32_t e, int32_t lastNode, ElementWorker& w);
  void readFieldsAndKind(ElementWorker& w);
};

}  // namespace vorbix
