# The host's own per-request work: what counting for /metrics adds to each request.
add_executable(host_bench ${CMAKE_CURRENT_LIST_DIR}/host_bench.cc)
target_link_libraries(host_bench PRIVATE vormel_host_core benchmark::benchmark)
