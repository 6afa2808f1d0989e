#!/usr/bin/env bash
# Several hosts, one set of counters, on this machine: a Redis server, three vormel-host
# processes sharing it, and nginx (Debian's nginx-light) balancing one port over them. With
# --sentinel: a Redis master, one replica and three Sentinels (quorum 2), the hosts asking the
# Sentinels for the master with replicas=1. Prints the URL and the password; Ctrl-C stops
# everything and removes the temporary directory.
# Usage: scripts/cluster.sh [--port N] [--no-build] [--sentinel]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
port=8080
build=1
sentinel=0
while (($#)); do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --sentinel) sentinel=1; shift ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "cluster.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

if ((build)); then
  bash "$root/scripts/install-deps.sh" build
  install_packages redis-server redis-sentinel nginx-light
  (cd "$root" && cmake --preset release -DVORMEL_BUILD_TESTS=OFF -DVORMEL_BUILD_BENCH=OFF >/dev/null &&
    cmake --build --preset release -j "$(nproc)" --target vormel-host Vormel Kandri >/dev/null)
fi
host_bin="$root/build/release/bin/vormel-host"
[ -x "$host_bin" ] || { echo "cluster.sh: $host_bin is missing" >&2; exit 1; }

work="$(mktemp -d /tmp/vormel-cluster.XXXXXX)"
pids=()
stop() {
  trap - INT TERM EXIT
  echo "cluster.sh: stopping" >&2
  # The balancer first, then the hosts (their last pass reaches Redis), then Redis.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; wait "${pids[$i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop INT TERM EXIT

wait_for() {  # description command...
  local what="$1"; shift
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "cluster.sh: $what did not start" >&2; exit 1
}

redis_port="$(free_port)"
mkdir -p "$work/redis"
redis-server --port "$redis_port" --bind 127.0.0.1 --dir "$work/redis" --appendonly yes \
  --appendfsync always --save '' \
  --logfile "$work/redis/log" &
pids+=($!)
wait_for "redis-server" redis-cli -p "$redis_port" ping

store="redis://127.0.0.1:$redis_port"
more=""
if ((sentinel)); then
  replica_port="$(free_port)"
  mkdir -p "$work/replica"
  redis-server --port "$replica_port" --bind 127.0.0.1 --dir "$work/replica" --appendonly yes \
    --appendfsync always --save '' --replicaof 127.0.0.1 "$redis_port" \
    --logfile "$work/replica/log" &
  pids+=($!)
  wait_for "the replica" redis-cli -p "$replica_port" ping
  sentinels=""
  for i in 1 2 3; do
    sentinel_port="$(free_port)"
    mkdir -p "$work/sentinel$i"
    # A Sentinel rewrites its configuration file, so each gets its own.
    cat >"$work/sentinel$i/sentinel.conf" <<CONF
port $sentinel_port
bind 127.0.0.1
dir $work/sentinel$i
logfile $work/sentinel$i/log
sentinel monitor main 127.0.0.1 $redis_port 2
sentinel down-after-milliseconds main 1000
sentinel failover-timeout main 5000
CONF
    redis-sentinel "$work/sentinel$i/sentinel.conf" &
    pids+=($!)
    wait_for "Sentinel $i" redis-cli -p "$sentinel_port" ping
    sentinels+="${sentinels:+,}127.0.0.1:$sentinel_port"
  done
  store="sentinel://$sentinels/main"
  more=$'replicas=1\r\n'
fi

pass="cluster-$RANDOM$RANDOM"
upstream=""
for i in 1 2 3; do
  home="$work/host$i"
  mkdir -p "$home"
  printf '[global]\r\npass=%s\r\ncommit=1\r\nstore=%s\r\n%s' "$pass" "$store" "$more" \
    >"$home/vormel.ini"
  if ((i == 1)); then printf '[counter]\r\nsample=0\r\n[desc]\r\nsample=Sample counter,%s\r\n' \
    "$(date +%Y/%m/%d)" >>"$home/vormel.ini"; fi
  host_port="$(free_port)"
  "$host_bin" --listen "127.0.0.1:$host_port" --home "$home" >"$work/host$i.out" 2>"$work/host$i.err" &
  pids+=($!)
  wait_for "host $i" curl -sf "http://127.0.0.1:$host_port/healthz"
  upstream+="    server 127.0.0.1:$host_port max_fails=1 fail_timeout=2s;"$'\n'
done

scratch_nginx_conf "$work/nginx" off <<CONF
  upstream vormel {
$upstream    keepalive 16;
  }
  server {
    listen 127.0.0.1:$port;
    location / {
      proxy_pass http://vormel;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      # The hosts compare a form's Origin with the Host they are asked for.
      proxy_set_header Host \$http_host;
      proxy_next_upstream error timeout http_503;
    }
  }
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
pids+=($!)
wait_for "nginx" curl -sf "http://127.0.0.1:$port/healthz"

cat <<EOF2
Three hosts share their counters through $store.
  URL:      http://127.0.0.1:$port/cgi-bin/
  password: $pass
  an image: http://127.0.0.1:$port/cgi-bin/Vormel.dll?counter?p=df=sample,dd=a
Each request goes to one of the three hosts; every page shows the same counts within a second.
Logs and homes are under $work. Ctrl-C stops everything.
$( ((sentinel)) && echo "Master on $redis_port, replica on $replica_port; kill the master to see a failover.")
EOF2
wait
