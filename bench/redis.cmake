# A commit pass against a real redis-server that the benchmark starts on a loopback port.
if(VORMEL_HAVE_REDIS)
  add_executable(redis_bench ${CMAKE_CURRENT_LIST_DIR}/redis_bench.cc
    ${CMAKE_SOURCE_DIR}/tests/redis/redis_process.cc)
  target_link_libraries(redis_bench PRIVATE vormel_redis_store vormel_store benchmark::benchmark)
endif()
