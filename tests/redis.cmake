# The shared store over Redis, against real redis-server and redis-sentinel processes on
# loopback ports of their own. Label `redis`: `ctest -L redis` runs the whole Redis suite.
if(NOT VORMEL_HAVE_REDIS)
  return()
endif()
set(redis_test_dir ${CMAKE_CURRENT_LIST_DIR}/redis)

add_library(redis_test_support STATIC ${redis_test_dir}/redis_process.cc)
target_link_libraries(redis_test_support PUBLIC vormel_redis_store)

vormel_gtest(redis_store_test SERIAL
  SOURCES ${redis_test_dir}/redis_store_test.cc
  LIBS redis_test_support Threads::Threads
  LABELS redis)

# Several hosts' commit passes in one process against one server; run under TSan too.
vormel_gtest(shared_commit_test SERIAL
  SOURCES ${redis_test_dir}/shared_commit_test.cc
  LIBS redis_test_support vormel_store vormel_backend_contract Threads::Threads
  LABELS redis concurrency)

# Real hosts, wrk and Redis processes; about three minutes in all.
vormel_gtest(cluster_test SERIAL
  SOURCES ${redis_test_dir}/cluster_test.cc
  LIBS vormel_test_http redis_test_support Threads::Threads
  LABELS redis)
target_compile_definitions(cluster_test PRIVATE VORMEL_WRK_SCRIPT="${CMAKE_SOURCE_DIR}/bench/http_wrk.lua")
add_dependencies(cluster_test vormel-host Vormel Kandri)

# Hits per day: whole stores over one install, on an injected clock.
vormel_gtest(shared_days_test SERIAL
  SOURCES ${redis_test_dir}/shared_days_test.cc
  LIBS redis_test_support vormel_store vormel_test_support Threads::Threads
  LABELS redis concurrency)
