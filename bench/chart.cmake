# The day charts: 1000 sparklines of 30 days and one 400-day bar chart, with their bytes.
add_executable(chart_bench ${CMAKE_CURRENT_LIST_DIR}/chart_bench.cc)
target_link_libraries(chart_bench PRIVATE vormel_chart benchmark::benchmark)
