#!/usr/bin/env bash
# What a window subscribed to the live session events costs the proxy: plain keep-alive load (wrk,
# 32 connections, 1 KiB answers from a loopback nginx) through Kestrow without a subscriber, with one
# (a Node client on the bridge socket that subscribes as the page does and consumes every message),
# and without again, in one run. Target: with a subscriber ≥ 0.9 of the throughput without.
#
#   bench/session_events_bench.sh [path/to/kestrow] [seconds-per-wrk-run]
#
# Needs nginx, wrk, curl, sqlite3, python3 and node (`scripts/bootstrap --bench` installs them).
# Only loopback addresses are used.
set -euo pipefail

KESTROW=${1:-build/release/apps/desktop/host/kestrow}
DURATION=${2:-10}
CONNECTIONS=32
BENCH_DIR="$(cd "$(dirname "$0")" && pwd)"

fail() { echo "bench: $*" >&2; exit 1; }
# shellcheck source=lib/kestrow_bench.sh
source "$BENCH_DIR/lib/kestrow_bench.sh"
HINT_INSTALL="install them with: scripts/bootstrap --bench"
require_tools nginx wrk curl sqlite3 python3 node
resolve_kestrow
make_work_dir kestrow-events-bench

HTTP_PORT=$(free_port); PROXY_PORT=$(free_port)
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"

make_origin_files
start_origin_nginx "http://127.0.0.1:$HTTP_PORT/1k" <<CONF
  server { listen 127.0.0.1:$HTTP_PORT; root $WORK/www; }
CONF

# Kestrow with a temporary HOME and the bypass list off, so that every request is recorded.
write_kestrow_config "$PROXY_PORT" false
(cd "$WORK/home" && exec env -u KESTROW_LOG HOME="$WORK/home" "$KESTROW" >"$WORK/kestrow.log" 2>&1) &
KESTROW_PID=$!
wait_for_kestrow_start "$KESTROW_PID"
DB="$WORK/home/.kestrow/db/kestrow.db"
PROXY="http://127.0.0.1:$PROXY_PORT"
URL_FILE="$WORK/home/.local/share/dev.kestrow.desktop/interface-url"
for _ in $(seq 1 100); do [ -s "$URL_FILE" ] && break; sleep 0.1; done
[ -s "$URL_FILE" ] || fail "kestrow wrote no interface address"
INTERFACE_URL=$(cat "$URL_FILE")
cmp -s <(curl -s -x "$PROXY" "http://127.0.0.1:$HTTP_PORT/1k") "$WORK/www/1k" ||
  fail "plain request through kestrow failed: $(tail -20 "$WORK/kestrow.log")"

cat >"$WORK/via_proxy.lua" <<LUA
wrk.path = "http://127.0.0.1:$HTTP_PORT/1k"
wrk.headers["Host"] = "127.0.0.1:$HTTP_PORT"
LUA
# Prints "requests-per-second completed-requests".
wrk_run() {
  wrk -t4 -c"$CONNECTIONS" -d"${DURATION}s" -s "$WORK/via_proxy.lua" "$PROXY/" >"$WORK/wrk.out" 2>&1 ||
    fail "wrk failed: $(cat "$WORK/wrk.out")"
  if grep -q "Non-2xx\|Socket errors" "$WORK/wrk.out"; then
    echo "  wrk reported errors: $(grep "Non-2xx\|Socket errors" "$WORK/wrk.out" | tr -s ' ')" >&2
  fi
  awk '/Requests\/sec/ {rps=$2} / requests in / {n=$1} END {print rps, n}' "$WORK/wrk.out"
}

read -r before _ <<<"$(wrk_run)"
printf '%-40s %10s req/s\n' "without a subscriber" "$before"

node --experimental-websocket "$BENCH_DIR/session_event_subscriber.mjs" "$INTERFACE_URL" >"$WORK/subscriber.out" 2>&1 &
SUBSCRIBER_PID=$!
sleep 1
kill -0 "$SUBSCRIBER_PID" 2>/dev/null || fail "the subscriber did not start: $(cat "$WORK/subscriber.out")"
read -r with n <<<"$(wrk_run)"
sleep 1
kill -0 "$SUBSCRIBER_PID" 2>/dev/null || fail "the subscriber stopped during the load: $(cat "$WORK/subscriber.out")"
kill -TERM "$SUBSCRIBER_PID"
wait "$SUBSCRIBER_PID" || true
read -r events gaps missed frames bytes <<<"$(tail -1 "$WORK/subscriber.out")"
printf '%-40s %10s req/s\n' "with a session-event subscriber" "$with"
printf '    the subscriber got %s events (%s requests) in %s frames, %s bytes (%s per request); %s gap markers for %s dropped events\n' \
  "$events" "$n" "$frames" "$bytes" "$(awk -v b="$bytes" -v n="$n" 'BEGIN { if (n > 0) printf "%.0f", b / n; else print "n/a" }')" \
  "$gaps" "$missed"

read -r after _ <<<"$(wrk_run)"
printf '%-40s %10s req/s\n' "without a subscriber, again" "$after"
printf 'with / without: %s   (target ≥ 0.9)\n' \
  "$(awk -v w="$with" -v a="$before" -v b="$after" 'BEGIN { m = (a + b) / 2; if (m > 0) printf "%.2f", w / m; else print "n/a" }')"
echo "kestrow resident memory: $(ps -o rss= -p "$KESTROW_PID" | tr -d ' ') KiB (peak $(awk '/^VmHWM/ {print $2}' "/proc/$KESTROW_PID/status") KiB)"
