#!/usr/bin/env bash
# The Vormel image under podman, on loopback: a first start on an empty volume prints the
# password once and serves an image and `value`; a bounded load, then `podman stop`, keeps every
# counted hit in the volume (the final pass on SIGTERM); a second container on the same volume
# continues the count; the process is vormel-host itself, as the unprivileged user; the access
# log is on standard output; the health check turns healthy; options pass through.
# Usage: tests/container/image_test.sh IMAGE   (podman's settings come from CONTAINERS_CONF)
# `check && pass || fail` is meant: pass only prints.
# shellcheck disable=SC2015
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
image="${1:?usage: image_test.sh IMAGE}"
hits=200
name="vormel-image-test-$$"
volume="$name"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

containers=()
# Without systemd podman cannot time health checks (and says so on every start and stop); the
# test runs the image's check itself with `podman healthcheck run`.
health=()
[ -d /run/systemd/system ] || health=(--health-interval disable)
cleanup() {
  for c in "${containers[@]}"; do podman rm -f -t 0 "$c" >/dev/null 2>&1 || true; done
  podman volume rm -f "$volume" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# start NAME: a container of the image on the test volume, published on a loopback port.
start() {
  local port
  port=$(free_port)
  containers+=("$1")
  podman run -d --name "$1" "${health[@]}" -p "127.0.0.1:$port:8080" -v "$volume:/var/lib/vormel" \
    "$image" >/dev/null
  for _ in $(seq 200); do
    if grep -q '^listening on http://0.0.0.0:8080/$' <<<"$(podman logs "$1" 2>/dev/null)"; then
      url="http://127.0.0.1:$port/cgi-bin/Vormel.dll"
      # The published port answers a moment after the host listens.
      for _ in $(seq 50); do curl -sf -o /dev/null --max-time 5 "http://127.0.0.1:$port/healthz" && return 0; sleep 0.1; done
    fi
    [ "$(podman inspect -f '{{.State.Running}}' "$1")" = true ] || break
    sleep 0.1
  done
  echo "container $1 did not start: $(podman logs "$1" 2>&1)" >&2
  exit 1
}
value() { curl -sf --max-time 10 "$url?value?name=sample"; }
ini() { podman run --rm "${health[@]}" -v "$volume:/var/lib/vormel" --entrypoint cat "$image" /var/lib/vormel/vormel.ini; }

# --- options pass through ------------------------------------------------------------------------
version=$(podman run --rm "${health[@]}" "$image" --version)
[[ "$version" =~ ^vormel-host\ [0-9.]+$ ]] && pass "options pass through ($version)" ||
  fail "--version answered '$version'"

# --- first start ---------------------------------------------------------------------------------
podman volume create "$volume" >/dev/null
start "$name-1"
logs=$(podman logs "$name-1" 2>&1)
password=$(sed -nE 's#^vormel-host: first run: created /var/lib/vormel/vormel.ini; the service password is ([A-Za-z0-9]{16})$#\1#p' <<<"$logs")
[ -n "$password" ] && grep -qxF "pass=$password" <<<"$(ini)" &&
  pass "the first start wrote a random password to the volume and printed it" ||
  fail "first start: $logs"
status=$(podman exec "$name-1" cat /proc/1/status)
[ "$(podman exec "$name-1" cat /proc/1/comm)" = vormel-host ] && pass "vormel-host is process 1" ||
  fail "process 1 is $(podman exec "$name-1" cat /proc/1/comm)"
grep -qE '^Uid:\s+999\s+999\s+999\s+999$' <<<"$status" &&
  grep -qE '^Gid:\s+999\s+999\s+999\s+999$' <<<"$status" &&
  [ "$(podman exec "$name-1" id -un)" = vormel ] && pass "runs as vormel (999:999)" ||
  fail "process 1 runs as $(grep -E '^(Uid|Gid):' <<<"$status")"
[ "$(podman exec "$name-1" stat -c '%U %a' /var/lib/vormel/vormel.ini)" = "vormel 600" ] &&
  pass "vormel.ini belongs to vormel, mode 600" ||
  fail "vormel.ini: $(podman exec "$name-1" stat -c '%U %a' /var/lib/vormel/vormel.ini)"

[ "$(curl -sf --max-time 10 "$url?counter?p=df=sample" | head -c 4)" = GIF8 ] && pass "an image" ||
  fail "no image"
# The first start keeps a history (history=400), so the value has today's hits beside it.
[ "$(value)" = '{"name":"sample","value":1,"today":1}' ] && pass "value" || fail "value answered '$(value)'"

# --- podman stop keeps every hit -------------------------------------------------------------------
# One curl, one connection, $hits image requests; every 200 is a counted hit.
args=()
for _ in $(seq "$hits"); do args+=(-o /dev/null "$url?counter?p=df=sample"); done
ok=$(curl -s --max-time 120 -w '%{http_code}\n' "${args[@]}" | grep -c '^200$' || true)
[ "$ok" -eq "$hits" ] && pass "$hits images answered 200" || fail "$ok of $hits images answered 200"
# The health check, as the engine runs it, before the stop; the same check on a port where
# nothing answers fails.
podman healthcheck run "$name-1" >/dev/null 2>&1 &&
  [ "$(podman inspect -f '{{.State.Health.Status}}' "$name-1")" = healthy ] &&
  pass "the health check turns healthy" ||
  fail "health: $(podman inspect -f '{{json .State.Health}}' "$name-1")"
podman exec "$name-1" /usr/lib/vormel/healthcheck 1 2>/dev/null &&
  fail "the health check passes where nothing listens" || pass "the health check can fail"
grep -qF '"GET /cgi-bin/Vormel.dll?counter?p=df=sample HTTP/1.1" 200' <<<"$(podman logs "$name-1" 2>/dev/null)" &&
  pass "access log on standard output" || fail "no access log line in podman logs"
# Far inside podman's own bound (SIGKILL after 60 s): the host ends on SIGTERM by itself.
podman stop -t 60 "$name-1" >/dev/null
code=$(podman inspect -f '{{.State.ExitCode}}' "$name-1")
[ "$code" = 0 ] && pass "SIGTERM ends the host cleanly" || fail "exit code $code after podman stop"
grep -qx 'vormel-host: stopped' <<<"$(podman logs "$name-1" 2>&1)" && pass "the final pass ran" ||
  fail "no clean stop in the log"
expected=$((1 + ok))
grep -qx "sample=$expected" <<<"$(ini)" && pass "the volume holds all $expected hits" ||
  fail "after the stop: $(ini | grep '^sample=')"

# --- a second container on the same volume --------------------------------------------------------
start "$name-2"
[[ "$(value)" =~ ^\{\"name\":\"sample\",\"value\":$expected,\"today\":[0-9]+\}$ ]] &&
  pass "a second container continues from $expected" || fail "second container: $(value)"
grep -q 'service password' <<<"$(podman logs "$name-2" 2>&1)" && fail "the password was printed again" ||
  pass "the password is printed only on the first start"
curl -sf --max-time 10 -o /dev/null "$url?counter?p=df=sample" || fail "second container: no image"
podman stop -t 60 "$name-2" >/dev/null
grep -qx "sample=$((expected + 1))" <<<"$(ini)" && grep -qxF "pass=$password" <<<"$(ini)" &&
  pass "its hit is kept too, with the same password" || fail "after the second stop: $(ini)"

[ "$failures" -eq 0 ] || { echo "image test: $failures failures" >&2; exit 1; }
echo "image test passed"
