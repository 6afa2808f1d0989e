vormel_gtest(store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store/store_test.cc
  LIBS vormel_store vormel_test_support
  LABELS "store;concurrency")

# One table of cases for every backend: the settings file and the in-memory fake here, the
# shared store in the redis area.
vormel_gtest(backend_contract_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store/backend_contract_test.cc
  LIBS vormel_backend_contract vormel_memory_backend vormel_test_support
  LABELS store)

# Hits per day: the ring, the zones, and the settings file's history file.
vormel_gtest(history_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store/history_test.cc
  LIBS vormel_store vormel_test_support
  LABELS "store;concurrency")
