# Stops the Wine session of PREFIX: its wineserver and the services that wineboot started,
# which would otherwise stay behind after the tests, one session per run. It is fine if no
# session is running.
# cmake -DPREFIX=... -DWINESERVER=... -P stop_wine.cmake
if(NOT WINESERVER OR NOT EXISTS ${PREFIX})
  return()
endif()
set(ENV{WINEPREFIX} ${PREFIX})
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET)
