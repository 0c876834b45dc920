#!/usr/bin/env bash
# How much answered traffic a `kill -9` loses from the store: wrk keeps loopback keep-alive
# connections busy through Kestrow (plain HTTP to a loopback nginx), Kestrow is killed with SIGKILL
# in the middle of the load, and the requests wrk saw answered are set against the session rows the
# database holds afterwards. The loss is printed as rows and as milliseconds of traffic at the rate
# of the run (lost rows / requests per second). Goal: about 20 ms or less.
#
#   bench/kill_loss_bench.sh [path/to/kestrow] [seconds-before-the-kill]
#
# Environment:
#   RUNS=N          kills, each on a fresh Kestrow and database (default 3); the median is printed last
#   CONNECTIONS=N   wrk's keep-alive connections (default 16)
#   LOG_LEVEL=LEVEL Kestrow's configured log level (default: its own default)
#   KEEP_WORK=1     keep the temporary directory (logs, databases) for a look afterwards
#
# Needs nginx, wrk, curl, sqlite3 and python3 (`scripts/bootstrap --bench` installs them). Only
# loopback addresses are used.
set -euo pipefail

KESTROW=${1:-build/release/apps/desktop/host/kestrow}
DURATION=${2:-4}
RUNS=${RUNS:-3}
CONNECTIONS=${CONNECTIONS:-16}
AGENT=kestrow-kill-loss

fail() { echo "kill_loss_bench: $*" >&2; exit 1; }
# shellcheck source=lib/kestrow_bench.sh
source "$(cd "$(dirname "$0")" && pwd)/lib/kestrow_bench.sh"
HINT_INSTALL="install them with: scripts/bootstrap --bench"
require_tools nginx wrk curl sqlite3 python3
resolve_kestrow
make_work_dir kestrow-kill-loss
WRK_PID=""
trap 'if [ -n "$WRK_PID" ]; then kill "$WRK_PID" 2>/dev/null || true; fi; cleanup_work' EXIT

HTTP_PORT=$(free_port)
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"

mkdir -p "$WORK/www" "$WORK/nginx-tmp"
chmod 0711 "$WORK"
chmod 0755 "$WORK/www"
head -c 1024 /dev/urandom >"$WORK/www/1k"
chmod 0644 "$WORK/www/1k"
start_origin_nginx "http://127.0.0.1:$HTTP_PORT/1k" <<CONF
  server { listen 127.0.0.1:$HTTP_PORT; root $WORK/www; }
CONF

cat >"$WORK/via_proxy.lua" <<LUA
wrk.path = "http://127.0.0.1:$HTTP_PORT/1k"
wrk.headers["Host"] = "127.0.0.1:$HTTP_PORT"
wrk.headers["User-Agent"] = "$AGENT"
LUA

# One kill on a fresh HOME; prints "answered rows requests-per-second".
one_run() {
  local run=$1 port home start killed n rows
  port=$(free_port)
  home="$WORK/run$run"
  mkdir -p "$home/.kestrow"
  # A bound far above what a run records, so that no row is trimmed away.
  cat >"$home/.kestrow/kestrow.dat" <<JSON
{"proxyConfig": {"proxy_host": "127.0.0.1", "proxy_port": $port, "proxy_enabled": true,
 "enable_mitm": false, "max_sessions": 10000000,
 "dns_config": {"custom_servers": [], "hosts": {}, "enable_dot": false, "cache_ttl": 60}},
 "bypassRules": {"mode": "Disabled"}}
JSON
  if [ -n "${LOG_LEVEL:-}" ]; then printf 'logging:\n  level: %s\n' "$LOG_LEVEL" >"$home/config.yaml"; fi
  (cd "$home" && exec env -u KESTROW_LOG HOME="$home" "$KESTROW" >"$home/kestrow.log" 2>&1) &
  KESTROW_PID=$!
  for _ in $(seq 1 600); do
    grep -q "Setup: end\|Kestrow interface:" "$home/kestrow.log" 2>/dev/null && break
    kill -0 "$KESTROW_PID" 2>/dev/null || fail "kestrow exited during start-up: $(tail -20 "$home/kestrow.log")"
    sleep 0.1
  done
  curl -s -o /dev/null --fail -x "http://127.0.0.1:$port" "http://127.0.0.1:$HTTP_PORT/1k" ||
    fail "request through kestrow failed: $(tail -20 "$home/kestrow.log")"

  # wrk runs past the kill; what it counts is what it got answered before it.
  wrk -t2 -c"$CONNECTIONS" -d"$((DURATION + 2))s" -s "$WORK/via_proxy.lua" "http://127.0.0.1:$port/" \
    >"$home/wrk.out" 2>&1 &
  WRK_PID=$!
  start=$(date +%s.%N)
  sleep "$DURATION"
  kill -9 "$KESTROW_PID"
  killed=$(date +%s.%N)
  wait "$KESTROW_PID" 2>/dev/null || true
  KESTROW_PID=""
  wait "$WRK_PID" || true
  WRK_PID=""
  n=$(awk '/ requests in / {print $1}' "$home/wrk.out")
  [ -n "$n" ] || fail "wrk printed no count: $(cat "$home/wrk.out")"
  # Opened for writing, so that SQLite recovers the write-ahead log the killed process left.
  rows=$(sqlite3 "$home/.kestrow/db/kestrow.db" \
    "PRAGMA busy_timeout=5000; SELECT count(*) FROM sessions WHERE user_agent = '$AGENT';" | tail -1)
  echo "$n $rows $(awk -v n="$n" -v s="$start" -v e="$killed" 'BEGIN {printf "%.0f", n / (e - s)}')"
}

losses=()
for ((run = 1; run <= RUNS; run++)); do
  read -r n rows rps <<<"$(one_run "$run")"
  lost=$((n - rows))
  ms=$(awk -v l="$lost" -v r="$rps" 'BEGIN { if (r > 0) printf "%.1f", l / r * 1000; else print "n/a" }')
  printf 'run %d: %s answered, %s rows, %s lost at %s req/s = %s ms of traffic\n' "$run" "$n" "$rows" "$lost" "$rps" "$ms"
  losses+=("$ms")
done
printf 'median loss: %s ms of traffic (goal: about 20 ms or less)\n' \
  "$(printf '%s\n' "${losses[@]}" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')"
