# The Windows build's test: wine_test.exe drives Vormel.dll through LoadLibraryA and its
# exports. CTest runs it under Wine, in a Wine prefix the build tree owns and recreates.
if(NOT WIN32)
  return()
endif()

add_executable(wine_test windows/wine_test.cc)
# Decodes the module's images with the same giflib the renderer is built from.
target_link_libraries(wine_test PRIVATE GIF::GIF)
add_dependencies(wine_test Vormel Kandri)

# One life of the module per process, ended as a server worker ends it (unload_runs.sh).
add_executable(unload_test windows/unload_test.cc)
add_dependencies(unload_test Vormel Kandri)

# The archive holds what INSTALL.txt describes.
add_test(NAME windows.package
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target package-windows)
add_test(NAME windows.package_contents
  COMMAND ${CMAKE_COMMAND} -DZIP=${VORMEL_PACKAGE_ZIP}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_package.cmake)
set_tests_properties(windows.package PROPERTIES FIXTURES_SETUP package LABELS windows)
set_tests_properties(windows.package_contents PROPERTIES FIXTURES_REQUIRED package LABELS windows)

# Each DLL exports exactly its plain names: no decorated (@4) aliases in the 32-bit build.
add_test(NAME windows.exports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${VORMEL_MINGW_TRIPLE}-objdump
    -DVORMEL=$<TARGET_FILE:Vormel> -DKANDRI=$<TARGET_FILE:Kandri>
    -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_exports.cmake)
set_tests_properties(windows.exports PROPERTIES LABELS windows)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(wine_names wine)  # Debian's wine32 loader
else()
  set(wine_names wine64 wine)
endif()
find_program(VORMEL_WINE NAMES ${wine_names} HINTS /usr/lib/wine NO_CACHE
  DOC "Wine loader for programs of this build's width, to run the Windows tests")
if(NOT VORMEL_WINE)
  message(STATUS "Wine not found: the Windows test is built but not registered with CTest")
  return()
endif()
get_filename_component(wine_dir ${VORMEL_WINE} DIRECTORY)
find_program(VORMEL_WINESERVER NAMES wineserver64 wineserver HINTS ${wine_dir} /usr/lib/wine)

set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
set(wine_env WINEPREFIX=${wine_prefix} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
# A fresh prefix for every run: its system directory must not hold an earlier run's settings.
add_test(NAME windows.wine_prefix
  COMMAND ${CMAKE_COMMAND}
    -DPREFIX=${wine_prefix} -DWINE=${VORMEL_WINE} -DWINESERVER=${VORMEL_WINESERVER}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/make_wine_prefix.cmake)
set_tests_properties(windows.wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix LABELS windows)
# After the last test, Wine's session goes too, so the machine is left as it was found.
add_test(NAME windows.wine_stop
  COMMAND ${CMAKE_COMMAND} -DPREFIX=${wine_prefix} -DWINESERVER=${VORMEL_WINESERVER}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/stop_wine.cmake)
set_tests_properties(windows.wine_stop PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS windows)

# Its answers to the shared request cases go to request_cases.txt (a Z: path, as Wine sees the
# build tree), which the Linux module test compares with its own (scripts/windows-test.sh).
string(REPLACE "/" "\\" answers "Z:${CMAKE_BINARY_DIR}/request_cases.txt")
add_test(NAME windows.wine_test
  COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${VORMEL_WINE} $<TARGET_FILE:wine_test> ${answers})
set_tests_properties(windows.wine_test PROPERTIES FIXTURES_REQUIRED wine_prefix LABELS windows
  TIMEOUT 240)

# Every way a worker ends the module, 20 times each, standard handles closed and on /dev/null;
# a run, process exit and Wine's start included, must end within 8 s (a hang shows as 10 s or
# never; a loaded machine starts Wine slowly), FreeLibrary within 2 s, every hit in the file.
add_test(NAME windows.unload
  COMMAND ${CMAKE_COMMAND} -E env ${wine_env}
    ${CMAKE_CURRENT_SOURCE_DIR}/windows/unload_runs.sh ${VORMEL_WINE}
    $<TARGET_FILE_DIR:unload_test> ${CMAKE_BINARY_DIR}/unload-runs 20 8000)
set_tests_properties(windows.unload PROPERTIES FIXTURES_REQUIRED wine_prefix LABELS windows
  TIMEOUT 600)
