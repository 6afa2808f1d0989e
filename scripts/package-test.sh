#!/usr/bin/env bash
# Builds the Debian package and checks it: control fields and contents with dpkg-deb, the unit
# with systemd-analyze where it exists; then, as root, installs it on this machine, runs the
# installed program as the vormel user the way the unit does (on a free loopback port), checks
# an image, /metrics (promtool), /healthz when the host has it, the access log, and purges it.
# Leaves the machine as it found it. Usage: scripts/package-test.sh [DEB]
# `check && pass || fail` is meant (pass only prints); unit lines are quoted as written.
# shellcheck disable=SC2015,SC2016
set -euo pipefail
cd "$(dirname "$0")/.."

deb="${1:-}"
if [ -z "$deb" ]; then
  scripts/package.sh >/dev/null
  deb=$(ls build/release/vormel_*.deb)
fi
version=$(sed -nE 's/^project\(Vormel VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
work=$(mktemp -d /tmp/vormel-package-test-XXXXXX)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# --- the archive ---------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vormel ] && pass "Package" || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] && pass "Version $version" || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] && pass "Architecture" ||
  fail "Architecture is '$(field Architecture)'"
# shlibdeps: the C and C++ runtimes with versions, computed rather than written by hand.
depends=$(field Depends)
for lib in libc6 libstdc++6; do
  grep -qF "$lib (>= " <<<"$depends" && pass "Depends on $lib" ||
    fail "Depends lacks $lib: '$depends'"
done
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$work/contents"
while read -r mode path; do
  grep -qE "^$mode root/root \./${path#/}\$" "$work/contents" && pass "$path $mode" ||
    fail "$path missing or not $mode root/root"
done <<'LIST'
-rwxr-xr-x /usr/bin/vormel-host
-rw-r--r-- /usr/lib/vormel/Vormel.so
-rw-r--r-- /usr/lib/vormel/Kandri.so
-rw-r--r-- /usr/share/man/man1/vormel-host.1.gz
-rw-r--r-- /usr/share/doc/vormel/README.md
-rw-r--r-- /usr/share/doc/vormel/deploy.md
-rw-r--r-- /lib/systemd/system/vormel.service
-rw-r--r-- /etc/default/vormel
-rw-r--r-- /etc/logrotate.d/vormel
LIST
mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control"
[ "$(sort "$work/control/conffiles")" = "$(printf '/etc/default/vormel\n/etc/logrotate.d/vormel')" ] &&
  pass "conffiles" || fail "conffiles: $(cat "$work/control/conffiles")"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] && sh -n "$work/control/$script" && pass "$script" ||
    fail "$script missing, not executable or not valid sh"
done
dpkg-deb -x "$deb" "$work/root"
unit="$work/root/lib/systemd/system/vormel.service"
grep -qxF 'ExecStart=/usr/bin/vormel-host --listen 127.0.0.1:8080 --home /var/lib/vormel --access-log /var/log/vormel/access.log --listen ${LISTEN} $OPTIONS' "$unit" &&
  pass "ExecStart" || fail "ExecStart: $(grep ExecStart= "$unit")"
for line in User=vormel StateDirectory=vormel LogsDirectory=vormel 'ExecReload=/bin/kill -HUP $MAINPID' \
    Restart=on-failure NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
    EnvironmentFile=-/etc/default/vormel WantedBy=multi-user.target; do
  grep -qxF "$line" "$unit" && pass "$line" || fail "unit lacks $line"
done
"$work/root/usr/bin/vormel-host" --version | grep -qxF "vormel-host $version" && pass "--version" ||
  fail "--version says '$("$work/root/usr/bin/vormel-host" --version)'"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the installation test is skipped"
  rm -rf "$work"
  [ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
  exit 0
fi

# --- installed on this machine ---------------------------------------------------------------
if dpkg-query -W -f='${Status}' vormel 2>/dev/null | grep -q installed; then
  echo "vormel is already installed here; this test installs and purges it, so it stops" >&2
  exit 1
fi
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -q -y "$@"; }
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  if dpkg-query -W -f='${Status}' vormel 2>/dev/null | grep -q "ok"; then
    apt_get purge vormel >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

apt_get install "$(realpath "$deb")" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
grep -qF "sudo grep '^pass=' /var/lib/vormel/vormel.ini" "$work/install.log" &&
  pass "postinst says where the password is" || fail "postinst message: $(cat "$work/install.log")"
getent passwd vormel | grep -qE '^vormel:x:[0-9]+:[0-9]+:.*:/var/lib/vormel:/usr/sbin/nologin$' &&
  pass "system user vormel" || fail "user: $(getent passwd vormel)"
for dir in /var/lib/vormel /var/log/vormel; do
  [ "$(stat -c '%U:%G %a' "$dir")" = "vormel:vormel 750" ] && pass "$dir" ||
    fail "$dir is $(stat -c '%U:%G %a' "$dir")"
done
[ -L /etc/systemd/system/multi-user.target.wants/vormel.service ] && pass "enabled at boot" ||
  fail "no multi-user.target.wants link"
if command -v systemd-analyze >/dev/null; then
  man_check=--man=yes
  command -v man >/dev/null || man_check=--man=no
  systemd-analyze verify "$man_check" /lib/systemd/system/vormel.service >"$work/verify" 2>&1 &&
    pass "systemd-analyze verify" || fail "systemd-analyze verify: $(cat "$work/verify")"
else
  echo "systemd-analyze is not installed: the unit check is skipped"
fi
if command -v logrotate >/dev/null; then
  logrotate --debug /etc/logrotate.d/vormel >"$work/logrotate" 2>&1 && pass "logrotate accepts the snippet" ||
    fail "logrotate: $(cat "$work/logrotate")"
fi
[ "$(/usr/bin/vormel-host --version)" = "vormel-host $version" ] && pass "installed --version" ||
  fail "installed --version"

# Where systemd runs, the postinst has started the service: it must be up; it is then stopped
# and its first start undone, so the run below is a first start too.
if [ -d /run/systemd/system ]; then
  systemctl is-active --quiet vormel.service && pass "the service runs after the install" ||
    fail "the service is not running: $(systemctl status vormel.service 2>&1 | tail -5)"
  systemctl stop vormel.service
  rm -f /var/lib/vormel/vormel.ini
fi

# The unit's command line, run as the unit runs it, on a free port instead of 8080.
exec_start=$(sed -nE 's/^ExecStart=//p' /lib/systemd/system/vormel.service)
(
  # shellcheck disable=SC2034 # read by the eval below
  LISTEN=127.0.0.1:8080 OPTIONS=
  # shellcheck disable=SC1091
  . /etc/default/vormel
  # shellcheck disable=SC2034
  LISTEN=127.0.0.1:0
  cd /
  eval "exec setpriv --reuid=vormel --regid=vormel --init-groups --no-new-privs $exec_start"
) >"$work/stdout" 2>"$work/stderr" &
host_pid=$!
url=""
for _ in $(seq 100); do
  url=$(sed -nE 's/^listening on (http:[^ ]+)$/\1/p' "$work/stdout")
  [ -n "$url" ] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  fail "the installed program did not start: $(cat "$work/stderr")"
else
  pass "started as vormel on $url"
  [ "$(ps -o user= -p "$host_pid")" = vormel ] && pass "runs as vormel" || fail "runs as $(ps -o user= -p "$host_pid")"
  grep -q "loaded /usr/lib/vormel/Vormel.so" "$work/stderr" && pass "module from /usr/lib/vormel" ||
    fail "module: $(cat "$work/stderr")"
  password=$(sed -nE 's/.*first run: created \/var\/lib\/vormel\/vormel.ini; the service password is ([A-Za-z0-9]+)$/\1/p' "$work/stderr")
  [ -n "$password" ] && grep -qxF "pass=$password" /var/lib/vormel/vormel.ini &&
    [ "$(stat -c '%U %a' /var/lib/vormel/vormel.ini)" = "vormel 600" ] &&
    pass "first start wrote the password to vormel.ini (vormel, 600)" ||
    fail "first run: $(cat "$work/stderr"); $(ls -l /var/lib/vormel)"
  grep -qx "history=400" /var/lib/vormel/vormel.ini && pass "first start keeps 400 days of hits" ||
    fail "no history=400 in: $(cat /var/lib/vormel/vormel.ini)"
  curl -sf --max-time 10 -o "$work/image.gif" "${url}cgi-bin/Vormel.dll?counter?p=df=sample" &&
    head -c 4 "$work/image.gif" | grep -qx GIF8 && pass "an image" || fail "no image"
  curl -sf --max-time 10 --data-urlencode "pass=$password" "${url}cgi-bin/Vormel.dll?list" |
    grep -q sample && pass "manager page with the password" || fail "manager page"
  if curl -sf --max-time 10 -o "$work/metrics" "${url}metrics"; then
    grep -qx 'vormel_images_served_total 1' "$work/metrics" && pass "/metrics counts the image" ||
      fail "/metrics: $(cat "$work/metrics")"
    grep -qx 'vormel_sign_in_failures_total 0' "$work/metrics" && pass "/metrics has the module's figures" ||
      fail "/metrics lacks the module's figures: $(cat "$work/metrics")"
    if command -v promtool >/dev/null; then
      promtool check metrics <"$work/metrics" >"$work/promtool" 2>&1 && pass "promtool check metrics" ||
        fail "promtool: $(cat "$work/promtool")"
    else
      fail "promtool is not installed (scripts/install-deps.sh test installs prometheus)"
    fi
  else
    fail "/metrics does not answer"
  fi
  status=$(curl -s --max-time 10 -o "$work/healthz" -w '%{http_code}' "${url}healthz" || true)
  case "$status" in
    200) pass "/healthz" ;;
    404) echo "/healthz is not served by this host: skipped" ;;
    *) fail "/healthz answered $status: $(cat "$work/healthz")" ;;
  esac
  grep -q '"GET /cgi-bin/Vormel.dll?counter?p=df=sample HTTP/1.1" 200' /var/log/vormel/access.log &&
    pass "access log in /var/log/vormel" || fail "access log: $(cat /var/log/vormel/access.log 2>&1)"
  kill -HUP "$host_pid"
  sleep 0.3
  curl -sf --max-time 10 -o /dev/null "${url}cgi-bin/Vormel.dll?counter?p=df=sample" &&
    pass "SIGHUP leaves it serving" || fail "gone after SIGHUP"
  kill -TERM "$host_pid"
  wait "$host_pid" && pass "stops cleanly on SIGTERM" || fail "exit status $? after SIGTERM"
  host_pid=""
  grep -qx 'sample=2' /var/lib/vormel/vormel.ini && pass "counter committed to vormel.ini" ||
    fail "vormel.ini: $(cat /var/lib/vormel/vormel.ini)"
fi

# --- removal keeps the data, purge takes it ----------------------------------------------------
apt_get remove vormel >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "remove"; }
[ -f /var/lib/vormel/vormel.ini ] && [ ! -e /usr/bin/vormel-host ] && [ -f /etc/default/vormel ] &&
  pass "remove keeps the counters and the settings" || fail "after remove: $(ls -la /var/lib/vormel /etc/default/vormel 2>&1)"
apt_get purge vormel >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge"; }
[ ! -e /var/lib/vormel ] && [ ! -e /var/log/vormel ] && [ ! -e /etc/default/vormel ] &&
  [ ! -e /etc/systemd/system/multi-user.target.wants/vormel.service ] &&
  pass "purge removes data, logs, settings and the boot link" ||
  fail "after purge: $(ls -d /var/lib/vormel /var/log/vormel /etc/default/vormel 2>&1)"

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "package test passed"
