# Record store, keyword codes and schema, unit signatures, paged store and buffer memory.
list(APPEND CORE_SOURCES
  store/keyword_code.cpp
  store/database_schema.cpp
  store/unit_signature.cpp
  store/unit_conversion.cpp
  store/mdb.cpp
  store/fdb.cpp
  store/buffer_memory.cpp
  store/shared_work.cpp
)
