#!/usr/bin/env bash
# Builds Vormel.dll and Kandri.dll with Debian's mingw-w64 cross compilers, 64-bit (the windows
# preset) and 32-bit (windows-x86), and runs their tests under Wine (wine64 and wine32). Then
# the Linux module test compares the answers both DLLs gave to the shared request cases with
# its own. Installs what it needs from Debian's packages first; idempotent and non-interactive.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

want=(cmake ninja-build dpkg-dev zip
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
      mingw-w64-x86-64-dev
      g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
      wine64 wine32:i386)
# wine32 comes from Debian's i386 architecture, which install_packages adds.
install_packages "${want[@]}"

for preset in windows windows-x86; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j 2
  ctest --preset "$preset"
  # The unload runs' worst times, which CTest keeps in its log when the test passes.
  grep -h "worst of" "build/$preset/Testing/Temporary/LastTest.log" | sed "s/^/$preset: /" || true
done

# The same request cases, answered by Vormel.so: the dev build's module test compares (built
# here if CI's earlier dev build is not there, which then costs a few minutes more).
[ -f build/dev/CMakeCache.txt ] || cmake --preset dev
cmake --build --preset dev -j 2 --target module_test Vormel Kandri
answers="$PWD/build/windows/request_cases.txt:$PWD/build/windows-x86/request_cases.txt"
VORMEL_BUILD_BIN="$PWD/build/dev/bin" VORMEL_WINDOWS_ANSWERS="$answers" \
  build/dev/bin/module_test --gtest_filter='RequestCases.*'
