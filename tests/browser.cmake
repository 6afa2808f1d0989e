# The browser tests: Debian's chromium driven by playwright-core, against vormel-host.
find_program(NODE node)
find_program(NPM npm)
find_program(CHROMIUM chromium)
if(NODE AND NPM AND CHROMIUM)
  set(browser_dir ${CMAKE_CURRENT_LIST_DIR}/browser)
  # npm ci once, before every browser test, and only when node_modules is missing, so runs after
  # the first stay offline; two tests running `npm ci` at once would delete each other's files.
  add_test(NAME browser_npm
    COMMAND sh -c "[ -d node_modules/playwright-core ] && [ -d node_modules/axe-core ] || exec ${NPM} ci --no-audit --no-fund"
    WORKING_DIRECTORY ${browser_dir})
  set_tests_properties(browser_npm PROPERTIES FIXTURES_SETUP browser_modules LABELS browser
    TIMEOUT 300)

  # name, script, labels, serial: the service manager; counting people, not reloads, and the
  # sign-in page's export and import; badge texts fit their boxes in Chromium, whose advance of
  # DejaVu Sans matches the badge's table; the sign-in page and the console at a phone's and a
  # desktop's width, light and dark, checked by axe-core.
  foreach(test IN ITEMS "manager|manager.test.mjs|browser|OFF"
                        "console|console.test.mjs|browser|OFF"
                        "visitor|visitor.test.mjs|browser|ON"
                        "badge|badge.test.mjs|browser,badge|OFF")
    string(REPLACE "|" ";" fields "${test}")
    list(GET fields 0 name)
    list(GET fields 1 script)
    list(GET fields 2 labels)
    list(GET fields 3 serial)
    string(REPLACE "," ";" labels "${labels}")
    add_test(NAME browser_${name} COMMAND ${NODE} ${script} WORKING_DIRECTORY ${browser_dir})
    set_tests_properties(browser_${name} PROPERTIES
      ENVIRONMENT "VORMEL_BUILD_BIN=${CMAKE_BINARY_DIR}/bin"
      FIXTURES_REQUIRED browser_modules LABELS "${labels}" TIMEOUT 300 RUN_SERIAL ${serial})
  endforeach()
else()
  message(STATUS "node, npm or chromium missing: the browser tests are not registered")
endif()
