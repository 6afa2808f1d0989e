# The service manager: page bytes and maintenance rules, against a real server object.
vormel_gtest(manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager/manager_fixture.cc
          ${CMAKE_CURRENT_LIST_DIR}/manager/name_rules_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/manager/service_page_test.cc
  LIBS vormel_service vormel_test_support
  LABELS manager)

# The manager's commands over the in-memory backend.
vormel_gtest(manager_fake_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager/fake_store_test.cc
  LIBS vormel_manager vormel_memory_backend vormel_test_support
  LABELS manager)

# Page walks beside changes; run under TSan too.
vormel_gtest(manager_concurrency_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager/manager_fixture.cc
          ${CMAKE_CURRENT_LIST_DIR}/manager/concurrency_test.cc
  LIBS vormel_service vormel_test_support
  LABELS manager concurrency)

# Sign-in throttling and the client address keys it counts by.
vormel_gtest(sign_in_throttle_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager/sign_in_throttle_test.cc
  LIBS vormel_manager
  LABELS manager concurrency)

# Maintenance commands through the handler: their rules over the in-memory backend, and what
# the settings file makes of them over the real file.
vormel_gtest(manager_maintenance_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager/manager_fixture.cc
          ${CMAKE_CURRENT_LIST_DIR}/manager/fake_store_fixture.cc
          ${CMAKE_CURRENT_LIST_DIR}/manager/maintenance_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/manager/maintenance_file_test.cc
  LIBS vormel_service vormel_memory_backend vormel_test_support
  LABELS manager)

# The page-walk test runs over the in-memory backend too.
target_sources(manager_concurrency_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/manager/fake_store_fixture.cc)
target_link_libraries(manager_concurrency_test PRIVATE vormel_memory_backend)
