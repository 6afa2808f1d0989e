# Who counts: the keyed hash, the visitor window and the request rules. Run under TSan too.
vormel_gtest(visitor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/visitor/visitor_table_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/visitor/count_rules_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/visitor/count_policy_test.cc
  LIBS vormel_visitor
  LABELS visitor concurrency)
