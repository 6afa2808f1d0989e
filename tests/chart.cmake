# The day charts: read back through a strict XML parser (tests/badge/svg_document.h) against
# the series they draw, a golden file of each kind, and the page the browser gallery shoots.
find_package(EXPAT REQUIRED)
vormel_gtest(chart_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart/chart_test.cc
  LIBS vormel_chart EXPAT::EXPAT
  LABELS chart)
target_compile_definitions(chart_test PRIVATE VORMEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The page of charts that tests/browser/chart_gallery.mjs screenshots into docs/charts.png.
add_executable(chart_gallery_page ${CMAKE_CURRENT_LIST_DIR}/chart/chart_gallery_page.cc)
target_link_libraries(chart_gallery_page PRIVATE vormel_chart)
