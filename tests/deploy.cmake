# The deployment documents, run: the nginx TLS configuration of docs/deploy.md in front of
# vormel-host on loopback.
add_test(NAME deploy_nginx_tls
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deploy/nginx_tls_test.sh $<TARGET_FILE:vormel-host>
          ${CMAKE_SOURCE_DIR}/docs/deploy.md)
set_tests_properties(deploy_nginx_tls PROPERTIES LABELS deploy TIMEOUT 120 SKIP_RETURN_CODE 77)
