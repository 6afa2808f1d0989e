# The badge beside the image in the module: a request of each, and the drawing alone.
add_executable(badge_bench ${CMAKE_CURRENT_LIST_DIR}/badge_bench.cc)
# The request block comes from the tests' support library, built here too when the tests are not.
if(NOT TARGET vormel_test_support)
  include(${CMAKE_SOURCE_DIR}/tests/support.cmake)
endif()
target_link_libraries(badge_bench PRIVATE vormel_service vormel_test_support benchmark::benchmark)
