# libFuzzer targets beside the renderer's: the whole request flow in-process, the settings
# file's parser, and the badge. scripts/fuzz.sh runs each on tests/fuzz/corpus/<name>/.
if(VORMEL_BUILD_FUZZ)
  find_package(EXPAT REQUIRED)  # badges are read back as XML
  add_executable(request_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/request_fuzz.cc)
  target_link_libraries(request_fuzz PRIVATE vormel_service vormel_test_support
    renderer_test_support EXPAT::EXPAT)

  add_executable(ini_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/ini_fuzz.cc)
  target_link_libraries(ini_fuzz PRIVATE vormel_platform)

  # The badge's parameters and drawing; expat checks that every badge is well-formed XML.
  add_executable(badge_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/badge_fuzz.cc)
  target_link_libraries(badge_fuzz PRIVATE vormel_badge EXPAT::EXPAT)

  foreach(target request_fuzz ini_fuzz badge_fuzz)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
