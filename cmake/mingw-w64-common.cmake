# Cross-compiles for Windows with Debian's mingw-w64 toolchain for the processor and triple that
# the including toolchain file sets. The posix thread model gives std::thread and std::mutex;
# its runtime is linked statically with the C++ one.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VORMEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORMEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORMEL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VORMEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The DLLs must load on a server with nothing else installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
