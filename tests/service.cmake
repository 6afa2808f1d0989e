# The composition root's own commands, through the request flow of a real server object.
vormel_gtest(service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service/metrics_command_test.cc
  LIBS vormel_manager_fixture
  LABELS service)
