#!/usr/bin/env bash
# Installs what building, running and testing Vormel needs, from Debian 12's packages.
# Idempotent and non-interactive; skips apt entirely when everything is already there.
# Usage: scripts/install-deps.sh [build|test|bench|container]
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"

# file: CPack's shlibdeps step uses it to find the ELF files of the package.
want=(build-essential cmake ninja-build pkg-config libgif-dev libboost-dev libhiredis-dev file)
case "${1:-build}" in
  build) ;;
  test) want+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev curl
               chromium
               # The package test: promtool (Prometheus's parser), logrotate; the TLS proxy test.
               prometheus logrotate nginx-light openssl
               # The Redis tests: servers, Sentinels and the load generator (wrk, which the TLS
               # proxy test also runs).
               redis-server redis-sentinel wrk
               # The badge tests: a strict XML parser, and the font the badge is measured in.
               libexpat1-dev fonts-dejavu-core)
        # A machine may carry its own Node.js build (with npm inside); Debian's npm conflicts
        # with that, so the packages are only asked for when the commands are missing.
        command -v node >/dev/null || want+=(nodejs)
        command -v npm >/dev/null || want+=(npm) ;;
  bench) want+=(libbenchmark-dev wrk nginx-light curl redis-server) ;;
  # The container tests (scripts/container-test.sh): the engine, runc (see
  # tests/container/containers.conf), compose, debootstrap for the base image; nothing to build.
  container) want=(podman runc podman-compose debootstrap curl python3) ;;
  *) echo "usage: $0 [build|test|bench|container]" >&2; exit 2 ;;
esac

install_packages "${want[@]}"
