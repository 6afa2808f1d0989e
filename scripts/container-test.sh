#!/usr/bin/env bash
# The container image and compose.yaml, with Debian's podman and podman-compose (as root): makes
# the base image localhost/debian:12 with debootstrap (kept in podman's store, so later runs on
# the machine skip it), builds the three images once from this tree, and runs
# tests/container/image_test.sh and tests/container/compose_test.sh on loopback. Installs what it
# needs first; idempotent and non-interactive. Prints the build and test times and the image size.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "container-test.sh: not root: the container tests are skipped"
  exit 0
fi
scripts/install-deps.sh container

export CONTAINERS_CONF="$PWD/tests/container/containers.conf"
base=localhost/debian:12
# The flags these machines need on every build (see tests/container/containers.conf for runs):
# the host's network, for apt-get inside, and the test's limits.
build=(podman build --format docker --network host --ulimit nofile=1024:1024
       --ulimit nproc=1024:1024 --build-arg "BASE=$base")

log=$(mktemp /tmp/vormel-image-build-XXXXXX.log)
started=$SECONDS
scripts/container-base.sh "$base"
echo "container-test.sh: base image ready after $((SECONDS - started)) s"
# --format docker: the OCI format has no place for HEALTHCHECK.
"${build[@]}" -t localhost/vormel -f Containerfile . >"$log" 2>&1 ||
  { tail -n 50 "$log"; exit 1; }
"${build[@]}" -t localhost/vormel-balancer -f dist/container/balancer.Containerfile . \
  >>"$log" 2>&1 || { tail -n 50 "$log"; exit 1; }
"${build[@]}" -t localhost/vormel-redis -f dist/container/redis.Containerfile . \
  >>"$log" 2>&1 || { tail -n 50 "$log"; exit 1; }
# The build stage keeps a name, so that the next run reuses its layers while the stages and
# images that older runs left without one are removed.
"${build[@]}" --target build -t localhost/vormel-build -f Containerfile . >>"$log" 2>&1 ||
  { tail -n 50 "$log"; exit 1; }
podman image prune -f >/dev/null
rm -f "$log"
echo "container-test.sh: images built after $((SECONDS - started)) s;" \
  "localhost/vormel is $(podman image inspect -f '{{.Size}}' localhost/vormel) bytes"

bash tests/container/image_test.sh localhost/vormel
bash tests/container/compose_test.sh compose.yaml
echo "container-test.sh: passed after $((SECONDS - started)) s"
