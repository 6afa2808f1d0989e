# The module's request path: command selection and binding, a commit pass, the manager page.
add_executable(service_bench ${CMAKE_CURRENT_LIST_DIR}/service_bench.cc)
# The request block comes from the tests' support library, built here too when the tests are not.
if(NOT TARGET vormel_test_support)
  include(${CMAKE_SOURCE_DIR}/tests/support.cmake)
endif()
target_link_libraries(service_bench PRIVATE vormel_service vormel_test_support
  benchmark::benchmark)
