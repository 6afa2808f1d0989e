# The composition root's own commands, through the request flow of a real server object.
vormel_gtest(service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service/metrics_command_test.cc
  LIBS vormel_manager_fixture
  LABELS service)

# The days of a counter on a clock the test moves: show=, value's today, history, and the
# history file's export and import.
if(TARGET renderer_test_support)
  find_package(EXPAT REQUIRED)
  vormel_gtest(history_command_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service/history_command_test.cc
    LIBS vormel_manager_fixture renderer_test_support EXPAT::EXPAT
    LABELS service)
endif()
