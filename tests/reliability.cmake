# Reliability: bad input through the whole request flow in-process, and load, faults and
# hostile clients against a running vormel-host on loopback.
set(reliability_dir ${CMAKE_CURRENT_LIST_DIR}/reliability)

vormel_gtest(bad_input_test
  SOURCES ${reliability_dir}/bad_input_test.cc
  LIBS vormel_service vormel_test_support vormel_test_http renderer_test_support
  LABELS reliability)

add_library(reliability_support STATIC ${reliability_dir}/reliability_support.cc)
target_link_libraries(reliability_support PUBLIC vormel_test_http vormel_platform)

vormel_gtest(load_fault_test SERIAL
  SOURCES ${reliability_dir}/load_fault_test.cc
  LIBS reliability_support Threads::Threads
  LABELS reliability host)
vormel_gtest(hostile_clients_test SERIAL
  SOURCES ${reliability_dir}/hostile_clients_test.cc
  LIBS reliability_support Threads::Threads
  LABELS reliability host)
vormel_gtest(hardening_test SERIAL
  SOURCES ${reliability_dir}/hardening_test.cc
  LIBS reliability_support Threads::Threads
  LABELS reliability host)
vormel_gtest(proxy_and_limits_test SERIAL
  SOURCES ${reliability_dir}/proxy_and_limits_test.cc
  LIBS reliability_support Threads::Threads
  LABELS reliability host)
foreach(test load_fault_test hostile_clients_test hardening_test proxy_and_limits_test)
  add_dependencies(${test} vormel-host Vormel Kandri)
endforeach()

# The history file under SIGKILL, in a child process of the test's own (no host needed).
vormel_gtest(history_kill_test SERIAL
  SOURCES ${reliability_dir}/history_kill_test.cc
  LIBS vormel_store vormel_test_support
  LABELS reliability store)
