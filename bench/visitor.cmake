# Who counts: the window check (one keyed hash and one lookup) and the request rules.
add_executable(visitor_bench ${CMAKE_CURRENT_LIST_DIR}/visitor_bench.cc)
target_link_libraries(visitor_bench PRIVATE vormel_visitor benchmark::benchmark_main)
