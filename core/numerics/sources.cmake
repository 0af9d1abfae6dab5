# Numeric library: array and small dense routines, dense matrices, tensors and rotations.
list(APPEND CORE_SOURCES
  numerics/vector_ops.cpp
  numerics/small_dense.cpp
  numerics/matrix.cpp
  numerics/tensor_rotation.cpp
  numerics/element_measure.cpp
  numerics/expression.cpp
  numerics/tensor_helpers.cpp
)
