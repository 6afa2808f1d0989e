# The exchange formats: JSON strings and the counter CSV file.
vormel_gtest(exchange_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange/exchange_test.cc
  LIBS vormel_exchange
  LABELS exchange)
