list(APPEND CORE_SOURCES
  parallel/parallel_region.cpp
  parallel/thread_pool.cpp
  parallel/progress.cpp
)
