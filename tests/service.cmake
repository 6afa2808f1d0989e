# The composition root's own commands, through the request flow of a real server object.
vormel_gtest(service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager/manager_fixture.cc
          ${CMAKE_CURRENT_LIST_DIR}/service/metrics_command_test.cc
  LIBS vormel_service vormel_test_support
  LABELS service)
