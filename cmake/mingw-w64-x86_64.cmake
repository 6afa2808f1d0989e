# Cross-compiles for 64-bit Windows (cmake/mingw-w64-common.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VORMEL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
