# The folders' include edges follow the layers of DEVELOPERS.md; no edge points up.
add_test(NAME layers
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P
    ${CMAKE_SOURCE_DIR}/scripts/check_layers.cmake)
set_tests_properties(layers PROPERTIES LABELS layers)
