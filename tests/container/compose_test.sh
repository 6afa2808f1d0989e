#!/usr/bin/env bash
# compose.yaml under podman-compose, on loopback: Redis, the settings step, three hosts and the
# balancer come up from the images already built (localhost/vormel, -balancer, -redis); a
# bounded load of images through the balancer reaches all three hosts, and the counter every
# host shows adds up to exactly the images answered 200; the password is printed once.
# Usage: tests/container/compose_test.sh COMPOSE_FILE   (podman's settings from CONTAINERS_CONF)
# shellcheck disable=SC2015
set -euo pipefail
compose_file="$(realpath "${1:?usage: compose_test.sh COMPOSE_FILE}")"
hits=300
project="vormel-compose-test-$$"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export VORMEL_PUBLISH="127.0.0.1:$port"
compose() {
  podman-compose --no-ansi --podman-path "$(dirname "$0")/podman-compose-shim" -p "$project" \
    -f "$compose_file" "$@"
}
cleanup() {
  compose down -v >/dev/null 2>&1 || true
  podman network rm -f "${project}_default" >/dev/null 2>&1 || true
  podman volume rm -f "${project}_vormel-home" "${project}_redis-data" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# Built by the caller: compose must not build (or pull) anything here.
for image in localhost/vormel localhost/vormel-balancer localhost/vormel-redis; do
  podman image exists "$image" || { echo "compose test: $image is missing" >&2; exit 1; }
done
compose up -d >"/tmp/$project.up.log" 2>&1 || { cat "/tmp/$project.up.log"; exit 1; }
rm -f "/tmp/$project.up.log"

base="http://127.0.0.1:$port"
hosts=("${project}_vormel1_1" "${project}_vormel2_1" "${project}_vormel3_1")
# Every host listening (a host that started before the settings file was there exits and is
# restarted), and the balancer answering.
wait_for_hosts() {
  local ready c
  for _ in $(seq 300); do
    ready=0
    for c in "${hosts[@]}"; do
      grep -q '^listening on http://127.0.0.1:808[123]/$' <<<"$(podman logs "$c" 2>/dev/null)" &&
        ready=$((ready + 1))
    done
    [ "$ready" -eq 3 ] && curl -sf -o /dev/null --max-time 5 "$base/healthz" && return 0
    sleep 0.2
  done
  for c in "${hosts[@]}"; do podman logs "$c" 2>&1 | tail -3; done
  return 1
}
wait_for_hosts && pass "three hosts listening behind the balancer" ||
  { fail "the hosts did not start"; exit 1; }

init_log=$(podman logs "${project}_init_1" 2>&1)
password=$(sed -nE 's/^cluster-init: created .*; the service password is ([A-Za-z0-9]{16}) .*/\1/p' <<<"$init_log")
[ -n "$password" ] && pass "the settings step printed the password" || fail "init: $init_log"

# Until the shared install has imported `sample` and every host's pass has brought it in.
for _ in $(seq 100); do
  [ "$(curl -s --max-time 5 "$base/cgi-bin/Vormel.dll?value?name=sample")" = '{"name":"sample","value":0}' ] && break
  sleep 0.2
done

# Image requests through the balancer, each on its own connection so that it is balanced anew.
ok=0
for _ in $(seq "$hits"); do
  code=$(curl -s -o /dev/null --max-time 10 -w '%{http_code}' "$base/cgi-bin/Vormel.dll?counter?p=df=sample" || true)
  [ "$code" = 200 ] && ok=$((ok + 1))
done
[ "$ok" -eq "$hits" ] && pass "$hits images through the balancer answered 200" ||
  fail "$ok of $hits images answered 200"
total=0
for c in "${hosts[@]}"; do
  n=$(grep -cF '"GET /cgi-bin/Vormel.dll?counter?p=df=sample HTTP/1.1" 200' <<<"$(podman logs "$c" 2>/dev/null)" || true)
  [ "$n" -gt 0 ] && pass "$c served $n" || fail "$c served none"
  total=$((total + n))
done
[ "$total" -eq "$ok" ] && pass "the hosts' access logs add up to $ok" || fail "access logs add up to $total, not $ok"

# Within a few commit intervals every host shows the shared total: ask until six answers in a
# row (two rounds of the balancer) all say it.
agree_on() {
  local want="{\"name\":\"sample\",\"value\":$1}" agreed=0
  for _ in $(seq 100); do
    got=$(curl -s --max-time 5 "$base/cgi-bin/Vormel.dll?value?name=sample")
    if [ "$got" = "$want" ]; then agreed=$((agreed + 1)); else agreed=0; fi
    [ "$agreed" -ge 6 ] && return 0
    sleep 0.1
  done
  return 1
}
agree_on "$ok" && pass "every host shows exactly $ok" || fail "value answered '$got', not $ok"

# Each host's health check (its port given in compose.yaml): healthy while its passes reach Redis.
for c in "${hosts[@]}"; do
  podman healthcheck run "$c" >/dev/null 2>&1 && pass "$c is healthy" ||
    fail "$c: $(podman inspect -f '{{json .State.Health}}' "$c")"
done

# The manager page through the balancer, with the printed password.
grep -q sample <<<"$(curl -sf --max-time 10 --data-urlencode "pass=$password" "$base/cgi-bin/Vormel.dll?list")" && pass "manager page with the password" || fail "manager page"

# The hosts' settings volume is read-only to them: nothing but the settings step writes it.
podman exec "${hosts[0]}" sh -c 'touch /var/lib/vormel/x' 2>/dev/null &&
  fail "a host can write its settings volume" || pass "the hosts' settings volume is read-only"

# Down and up again, as an upgrade does: hits answered just before the stop reach Redis in the
# hosts' final passes, Redis keeps them in its volume, the settings stay.
more=30
for _ in $(seq "$more"); do
  code=$(curl -s -o /dev/null --max-time 10 -w '%{http_code}' "$base/cgi-bin/Vormel.dll?counter?p=df=sample" || true)
  [ "$code" = 200 ] && ok=$((ok + 1))
done
compose down >/dev/null 2>&1
compose up -d >/dev/null 2>&1
wait_for_hosts && agree_on "$ok" && pass "after down and up every host shows exactly $ok" ||
  fail "after down and up: '$got', not $ok"
grep -q 'is there' <<<"$(podman logs "${project}_init_1" 2>&1)" && pass "the settings were kept" ||
  fail "init: $(podman logs "${project}_init_1" 2>&1)"

[ "$failures" -eq 0 ] || { echo "compose test: $failures failures" >&2; exit 1; }
echo "compose test passed"
