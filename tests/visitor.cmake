# Who counts: the keyed hash, the visitor window and the request rules. Run under TSan too.
vormel_gtest(visitor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/visitor/visitor_table_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/visitor/count_rules_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/visitor/count_policy_test.cc
  LIBS vormel_visitor
  LABELS visitor concurrency)

# Through a running vormel-host with the real module, driven by curl on loopback.
if(TARGET reliability_support)
  vormel_gtest(counting_host_test SERIAL
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/visitor/counting_host_test.cc
    LIBS reliability_support
    LABELS visitor host)
  add_dependencies(counting_host_test vormel-host Vormel Kandri)
endif()
