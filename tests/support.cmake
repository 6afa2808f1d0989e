add_library(vormel_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/fake_request.cc
  ${CMAKE_CURRENT_LIST_DIR}/support/temp_home.cc)
target_link_libraries(vormel_test_support PUBLIC vormel_platform)

# The in-memory counter backend that tests above the store run against.
add_library(vormel_memory_backend STATIC ${CMAKE_CURRENT_LIST_DIR}/support/memory_backend.cc)
target_link_libraries(vormel_memory_backend PUBLIC vormel_store)

# The backend contract's table of cases, run by each backend's test.
add_library(vormel_backend_contract STATIC ${CMAKE_CURRENT_LIST_DIR}/store/backend_contract.cc)
target_link_libraries(vormel_backend_contract PUBLIC vormel_store GTest::gtest)
