# The SVG badge: the library on its own, its table of widths against the installed font, and
# the Badge command through the request flow of a real server object.
find_package(EXPAT REQUIRED)
vormel_gtest(badge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/badge/badge_test.cc
  LIBS vormel_badge EXPAT::EXPAT
  LABELS badge)
target_compile_definitions(badge_test PRIVATE VORMEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

add_test(NAME badge_font_widths
  COMMAND python3 scripts/badge_widths.py --check badge/text_widths.inc
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(badge_font_widths PROPERTIES LABELS badge SKIP_RETURN_CODE 77)

vormel_gtest(badge_command_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/badge/badge_command_test.cc
  LIBS vormel_manager_fixture EXPAT::EXPAT
  LABELS badge service concurrency)

# Through a running vormel-host with the real module, on loopback.
vormel_gtest(badge_host_test SERIAL
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/badge/badge_host_test.cc
  LIBS vormel_test_http EXPAT::EXPAT Threads::Threads
  LABELS badge host)
add_dependencies(badge_host_test vormel-host Vormel Kandri)
