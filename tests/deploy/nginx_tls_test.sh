#!/usr/bin/env bash
# The nginx configuration of docs/deploy.md, as it stands there, in front of vormel-host on
# loopback: a self-signed certificate made here, the block's ports and certificate paths
# replaced, and a counter image fetched through it over HTTPS; then more clients at once than
# the host takes from one address, through it. Exit 77: nginx, openssl, curl or wrk is missing.
# Usage: nginx_tls_test.sh VORMEL_HOST DEPLOY_MD
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
host_bin="$1"
deploy_md="$2"
for tool in nginx openssl curl python3 wrk; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done

work=$(mktemp -d /tmp/vormel-nginx-tls-XXXXXX)
host_pid=""
nginx_pid=""
cleanup() {
  for pid in $nginx_pid $host_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "FAIL: $*" >&2; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=counter.example.org \
  -addext subjectAltName=DNS:counter.example.org \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.log" ||
  die "openssl: $(cat "$work/openssl.log")"

# The settings docs/deploy.md asks for behind the proxy, and the figures.
mkdir -p "$work/home"
printf '[global]\npass=%s\nmetrics=1\nproxies=127.0.0.1\n[counter]\nsample=0\n' \
  "$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')" >"$work/home/vormel.ini"
grep -q '^proxies=127.0.0.1$' <(sed -n '/<!-- proxy-settings-begin -->/,/<!-- proxy-settings-end -->/p' "$deploy_md") ||
  die "docs/deploy.md does not ask for proxies=127.0.0.1"
"$host_bin" --listen 127.0.0.1:0 --home "$work/home" --metrics >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
host_port=""
for _ in $(seq 100); do
  host_port=$(sed -nE 's/^listening on http:\/\/127\.0\.0\.1:([0-9]+)\/$/\1/p' "$work/host.out")
  [ -n "$host_port" ] && break
  kill -0 "$host_pid" 2>/dev/null || die "vormel-host did not start: $(cat "$work/host.err")"
  sleep 0.1
done
[ -n "$host_port" ] || die "vormel-host did not start in time"

# The block between the markers, without its fence.
sed -n '/<!-- nginx-begin -->/,/<!-- nginx-end -->/p' "$deploy_md" | grep -v -e '^<!--' -e '^```' \
  >"$work/site.conf"
tls_port=$(free_port)
# Each replacement must find its line, so the test fails when the documented block changes shape.
replace() {
  grep -qF "$1" "$work/site.conf" || die "docs/deploy.md's nginx block has no '$1'"
  python3 - "$work/site.conf" "$1" "$2" <<'PY'
import sys
path, old, new = sys.argv[1:]
text = open(path).read()
open(path, "w").write(text.replace(old, new))
PY
}
replace "listen 443 ssl http2;" "listen 127.0.0.1:$tls_port ssl http2;"
replace "listen [::]:443 ssl http2;" ""
replace "/etc/letsencrypt/live/counter.example.org/fullchain.pem" "$work/cert.pem"
replace "/etc/letsencrypt/live/counter.example.org/privkey.pem" "$work/key.pem"
replace "server 127.0.0.1:8080 " "server 127.0.0.1:$host_port "

scratch_nginx_conf "$work/nginx" "$work/nginx/logs/access.log" <<CONF
  include $work/site.conf;
CONF
nginx -t -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/test.log" ||
  die "nginx -t: $(cat "$work/nginx/test.log")"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
nginx_pid=$!

base="https://counter.example.org:$tls_port"
fetch() {  # fetch PATH OUTPUT: prints the status
  curl -s --max-time 10 --cacert "$work/cert.pem" \
    --resolve "counter.example.org:$tls_port:127.0.0.1" -o "$2" -w '%{http_code}' "$base$1"
}
status=""
for _ in $(seq 100); do
  status=$(fetch "/cgi-bin/Vormel.dll?counter?p=df=sample" "$work/image.gif" || true)
  [ "$status" = 200 ] && break
  kill -0 "$nginx_pid" 2>/dev/null || die "nginx stopped: $(cat "$work/nginx/stderr" "$work/nginx/logs/error.log")"
  sleep 0.1
done
[ "$status" = 200 ] || die "the image answered $status through nginx"
[ "$(head -c 4 "$work/image.gif")" = GIF8 ] || die "not a GIF: $(head -c 64 "$work/image.gif")"
echo "ok: a counter image over HTTPS through nginx"

if [ "$(fetch / "$work/signin.html")" != 200 ] || ! grep -q 'type="password"' "$work/signin.html"; then
  die "the sign-in page through nginx"
fi
echo "ok: the sign-in page"
[ "$(fetch /metrics "$work/metrics")" = 404 ] || die "/metrics reaches the public side"
# Every spelling that selects the module's Metrics command, the keyword form too.
for query in 'Metrics' 'metrics&x' 'MfcISAPICommand=metrics' 'mfcisapicommand=Metrics&a=b'; do
  status=$(fetch "/cgi-bin/Vormel.dll?$query" "$work/metrics")
  [ "$status" != 200 ] && ! grep -q vormel_ "$work/metrics" ||
    die "the module's figures reach the public side through Vormel.dll?$query"
done
echo "ok: /metrics and the module's figures stay off the public side"
# The image reached the host, once. The figures go to a file first: with pipefail, a grep -q
# that stops at its match can fail the pipe when curl is still writing.
curl -sf --max-time 10 -o "$work/host-metrics" "http://127.0.0.1:$host_port/metrics" ||
  die "the host's /metrics did not answer"
grep -qx 'vormel_images_served_total 1' "$work/host-metrics" ||
  die "the host did not count exactly one image: $(grep -F vormel_images_served_total "$work/host-metrics" | tail -1)"
echo "ok: the host served it"
# Plain HTTP to the TLS port is refused by nginx, not passed on.
plain=$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$tls_port/" || true)
[ "$plain" = 400 ] || die "plain HTTP on the TLS port answered $plain"
echo "ok: plain HTTP on the TLS port is refused"

# More clients at once than the host takes from one address: through the proxy, which the
# settings list, none is refused (wrk's own requests cut at its end are nginx's 499). Loopback
# only, a few seconds each.
for clients in 100 200; do
  before=$(wc -l <"$work/nginx/logs/access.log")
  wrk -t 2 -c "$clients" -d 3s --timeout 5s \
    "https://127.0.0.1:$tls_port/cgi-bin/Vormel.dll?counter?p=df=sample,count=no" >"$work/wrk.out" 2>&1 ||
    die "wrk: $(cat "$work/wrk.out")"
  sleep 0.5  # nginx logs a request when it ends
  tail -n "+$((before + 1))" "$work/nginx/logs/access.log" >"$work/run.log"
  served=$(grep -c '" 200 ' "$work/run.log" || true)
  failed=$(grep -c '" 5[0-9][0-9] ' "$work/run.log" || true)
  [ "$served" -gt 0 ] || die "no image served to $clients clients: $(cat "$work/wrk.out")"
  [ "$failed" = 0 ] ||
    die "$failed of $((served + failed)) requests of $clients clients failed through nginx: $(grep '" 5[0-9][0-9] ' "$work/run.log" | head -3) $(tail -3 "$work/nginx/logs/error.log")"
  if grep -q 'Non-2xx' "$work/wrk.out"; then die "$(cat "$work/wrk.out")"; fi
  echo "ok: $clients clients at once through nginx, $served images, none refused"
done
