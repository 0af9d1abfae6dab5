list(APPEND CORE_SOURCES
  datafile/model_database_text.cpp
)
