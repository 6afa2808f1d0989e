# The console: its pieces over the in-memory backend, and every action through a running host
# on a settings-file install and (where the build has hiredis) a Redis install.
vormel_gtest(console_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/console/console_test.cc
  LIBS vormel_fake_store_fixture
  LABELS console)

set(console_host_libs vormel_test_http Threads::Threads)
if(VORMEL_HAVE_REDIS)
  list(APPEND console_host_libs vormel_redis_store)
endif()
vormel_gtest(console_host_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/console/console_host_test.cc
          $<$<BOOL:${VORMEL_HAVE_REDIS}>:${CMAKE_CURRENT_LIST_DIR}/redis/redis_process.cc>
  LIBS ${console_host_libs}
  LABELS console)
if(VORMEL_HAVE_REDIS)
  target_compile_definitions(console_host_test PRIVATE VORMEL_HAVE_REDIS)
endif()
add_dependencies(console_host_test vormel-host Vormel Kandri)
