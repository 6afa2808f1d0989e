#!/usr/bin/env bash
# Installs the build dependencies and builds the Debian package of the release preset:
# build/release/vormel_VERSION_ARCH.deb. Install it with: sudo apt install ./build/release/vormel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake --preset release -DVORMEL_BUILD_TESTS=OFF -DVORMEL_BUILD_BENCH=OFF
cmake --build --preset release -j "$(nproc)" --target package
ls build/release/vormel_*.deb
