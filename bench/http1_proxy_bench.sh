#!/usr/bin/env bash
# Throughput of the HTTP/1 proxy road (and of SOCKS5 clients on the same port), measured directly
# against a loopback nginx and through Kestrow with the same clients, in one run; and intercepted HTTPS
# from clients that start TLS directly on the proxy port, set against the CONNECT road in the same run.
# Kestrow records every session as usual, and the script
# checks in its database that it did.
#
#   bench/http1_proxy_bench.sh [path/to/kestrow] [seconds-per-wrk-run]
#
# Environment:
#   REQUESTS=N        requests per curl scenario (default 4000)
#   DOWNLOADS=N       16 MiB downloads per side; the median speed is reported (default 7)
#   SOAK_SECONDS=N    afterwards, N seconds of plain keep-alive load through Kestrow while its resident
#                     memory is sampled every SOAK_EVERY seconds (default 10): it must level off
#   KEEP_WORK=1       keep the temporary directory (logs, database) for a look afterwards
#   LOG_LEVEL=LEVEL   Kestrow's configured log level (default: its own default, debug)
#   FIRSTREQ_RUNS=N   curl runs per side for the first-request latency (default 200)
#   FIRSTREQ_ONLY=1   run only the first-request scenarios, on an idle Kestrow (quickest to iterate on)
#   LOADGEN_ONLY=1    stop after the plain keep-alive, fast-loadgen and first-request scenarios (quicker
#                     to iterate on)
#
# Needs nginx, wrk, curl, openssl, sqlite3, python3 and node (`scripts/bootstrap --bench` installs them).
# Only loopback addresses are used.
set -euo pipefail

KESTROW=${1:-build/release/apps/desktop/host/kestrow}
DURATION=${2:-10}
REQUESTS=${REQUESTS:-4000}
DOWNLOADS=${DOWNLOADS:-7}
SOAK_SECONDS=${SOAK_SECONDS:-0}
SOAK_EVERY=${SOAK_EVERY:-10}
CONNECTIONS=32
LOADGEN_CONNECTIONS=16
HERE=$(cd "$(dirname "$0")" && pwd)

fail() { echo "bench: $*" >&2; exit 1; }
# shellcheck source=lib/kestrow_bench.sh
source "$(cd "$(dirname "$0")" && pwd)/lib/kestrow_bench.sh"
HINT_INSTALL="install them with: scripts/bootstrap --bench"
require_tools nginx wrk curl openssl sqlite3 python3 node
resolve_kestrow
make_work_dir kestrow-bench

HTTP_PORT=$(free_port); HTTPS_PORT=$(free_port); PROXY_PORT=$(free_port)

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"

# Origin: nginx with a 1 KiB and a 16 MiB body, plain and TLS for "localhost".
make_origin_files
start_origin_nginx "http://127.0.0.1:$HTTP_PORT/1k" <<CONF
  server { listen 127.0.0.1:$HTTP_PORT; root $WORK/www; }
  server { listen 127.0.0.1:$HTTPS_PORT ssl; root $WORK/www;
           ssl_certificate $WORK/origin.crt; ssl_certificate_key $WORK/origin.key; }
CONF
cmp -s <(curl -s "http://127.0.0.1:$HTTP_PORT/1k") "$WORK/www/1k" ||
  fail "nginx does not serve the 1 KiB body: $(cat "$WORK/nginx-error.log" 2>/dev/null)"
cmp -s <(curl -s --cacert "$WORK/origin.crt" "https://localhost:$HTTPS_PORT/16m") "$WORK/www/16m" ||
  fail "nginx does not serve the 16 MiB body over TLS"

# Kestrow with a temporary HOME. The built-in bypass list holds the loopback hosts, so it is switched
# off: every request below goes through the rules and is recorded. The system's trusted roots it reads
# are a file holding its own root (written once it has made it: interception needs the root to be
# trusted) and the origin's certificate (for its upstream certificate check).
write_kestrow_config "$PROXY_PORT" true
# Kestrow reads config.yaml from its working directory.
if [ -n "${LOG_LEVEL:-}" ]; then printf 'logging:\n  level: %s\n' "$LOG_LEVEL" >"$WORK/home/config.yaml"; fi
(cd "$WORK/home" && exec env -u KESTROW_LOG HOME="$WORK/home" SSL_CERT_FILE="$WORK/trusted.pem" "$KESTROW" \
  >"$WORK/kestrow.log" 2>&1) &
KESTROW_PID=$!
wait_for_kestrow_start "$KESTROW_PID"
ROOT="$WORK/home/.kestrow/certs/root_ca.crt"
DB="$WORK/home/.kestrow/db/kestrow.db"
PROXY="http://127.0.0.1:$PROXY_PORT"
[ -s "$ROOT" ] || fail "kestrow wrote no root certificate at $ROOT"
cat "$ROOT" "$WORK/origin.crt" >"$WORK/trusted.pem"

# One request of each kind through the proxy before measuring: the answers must be the origin's.
cmp -s <(curl -s -x "$PROXY" "http://127.0.0.1:$HTTP_PORT/1k") "$WORK/www/1k" ||
  fail "plain request through kestrow failed: $(tail -20 "$WORK/kestrow.log")"
cmp -s <(curl -s --cacert "$ROOT" -x "$PROXY" "https://localhost:$HTTPS_PORT/1k") "$WORK/www/1k" ||
  fail "intercepted request through kestrow failed: $(tail -20 "$WORK/kestrow.log")"
# Direct TLS: the client's connection for the origin goes to the proxy port instead, no CONNECT.
DIRECT_TLS=(--connect-to "localhost:$HTTPS_PORT:127.0.0.1:$PROXY_PORT")
cmp -s <(curl -s --cacert "$ROOT" "${DIRECT_TLS[@]}" "https://localhost:$HTTPS_PORT/1k") "$WORK/www/1k" ||
  fail "direct TLS request to kestrow failed: $(tail -20 "$WORK/kestrow.log")"


# wrk speaks origin form only; through the proxy it sends absolute-form targets with the origin's Host.
cat >"$WORK/via_proxy.lua" <<LUA
wrk.path = "http://127.0.0.1:$HTTP_PORT/1k"
wrk.headers["Host"] = "127.0.0.1:$HTTP_PORT"
LUA

# wrk with 32 keep-alive connections; prints "requests-per-second completed-requests".
wrk_run() {
  wrk -t4 -c"$CONNECTIONS" -d"${DURATION}s" "$@" >"$WORK/wrk.out" 2>&1 || fail "wrk failed: $(cat "$WORK/wrk.out")"
  if grep -q "Non-2xx\|Socket errors" "$WORK/wrk.out"; then
    echo "  wrk reported errors: $(grep "Non-2xx\|Socket errors" "$WORK/wrk.out" | tr -s ' ')" >&2
  fi
  awk '/Requests\/sec/ {rps=$2} / requests in / {n=$1} END {print rps, n}' "$WORK/wrk.out"
}
# Many requests on one keep-alive connection per client, 32 clients at once; requests per second.
curl_keepalive_rps() {
  local url=$1; shift
  local per=$((REQUESTS / CONNECTIONS)) i start end
  : >"$WORK/urls"
  for ((i = 0; i < per; i++)); do printf 'url = "%s"\noutput = "/dev/null"\n' "$url" >>"$WORK/urls"; done
  start=$(date +%s.%N)
  for ((i = 0; i < CONNECTIONS; i++)); do curl -s --fail -K "$WORK/urls" "$@" || echo "curl failed" >&2 & done
  wait
  end=$(date +%s.%N)
  awk -v n=$((per * CONNECTIONS)) -v s="$start" -v e="$end" 'BEGIN {printf "%.1f", n / (e - s)}'
}
# A new connection and a full TLS handshake per request, 32 clients at once; requests per second.
# Each client asks for its share of the requests with "Connection: close" and without TLS session
# reuse, so every request opens its own connection (through the proxy: a new CONNECT and a new
# intercepted handshake) while no process is started per request.
curl_newconn_rps() {
  local url=$1; shift
  local per=$((REQUESTS / CONNECTIONS)) i start end
  : >"$WORK/urls-close"
  for ((i = 0; i < per; i++)); do printf 'url = "%s"\noutput = "/dev/null"\n' "$url" >>"$WORK/urls-close"; done
  start=$(date +%s.%N)
  for ((i = 0; i < CONNECTIONS; i++)); do
    curl -s --fail --no-sessionid -H "Connection: close" -K "$WORK/urls-close" "$@" || echo "curl failed" >&2 &
  done
  wait
  end=$(date +%s.%N)
  awk -v n=$((per * CONNECTIONS)) -v s="$start" -v e="$end" 'BEGIN {printf "%.1f", n / (e - s)}'
}
# The median speed of several 16 MiB downloads, bytes per second, each on a new connection.
download_bps() {
  local i
  for ((i = 0; i < DOWNLOADS; i++)); do
    curl -s --fail -o /dev/null -w '%{speed_download}\n' "$@" || echo "curl failed" >&2
  done | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

report() {
  printf '%-36s direct %12s   kestrow %12s   ratio %s   (target %s)\n' "$1" "$2" "$3" \
    "$(awk -v a="$3" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')" "$4"
}
# Kestrow's user and system CPU time so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$KESTROW_PID/stat"; }
# Kestrow's minor page faults so far (memory it touched for the first time, or again after giving it back).
page_faults() { awk '{print $10}' "/proc/$KESTROW_PID/stat"; }
recorded() { printf '    recorded: %s new session rows for %s requests through kestrow\n' "$1" "$2"; }

# Plain keep-alive through Kestrow, reported under label `$1`, with Kestrow's CPU time over the run
# and the recording that followed it, per request (target ≤ 150 µs).
plain_through_kestrow() {
  local label=$1 before cpu_before faults_before out via n cpu_after faults_after
  before=$(session_rows)
  cpu_before=$(cpu_ticks) faults_before=$(page_faults)
  out=$(wrk_run -s "$WORK/via_proxy.lua" "$PROXY/")
  read -r via n <<<"$out"
  report "$label" "$direct" "$via" 0.35
  recorded "$(rows_since "$n" "$before")" "$n"
  cpu_after=$(cpu_ticks) faults_after=$(page_faults)
  printf '    kestrow CPU per request: %s µs (%s s of CPU for %s requests); resident memory %s KiB, peak %s KiB\n' \
    "$(awk -v t=$((cpu_after - cpu_before)) -v hz="$(getconf CLK_TCK)" -v n="$n" 'BEGIN { if (n > 0) printf "%.0f", t / hz * 1e6 / n; else print "n/a" }')" \
    "$(awk -v t=$((cpu_after - cpu_before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }')" "$n" \
    "$(ps -o rss= -p "$KESTROW_PID" | tr -d ' ')" "$(awk '/^VmHWM/ {print $2}' "/proc/$KESTROW_PID/status")"
  printf '    kestrow page faults per request: %s\n' \
    "$(awk -v f=$((faults_after - faults_before)) -v n="$n" 'BEGIN { if (n > 0) printf "%.1f", f / n; else print "n/a" }')"
}

HTTPS_URL="https://localhost:$HTTPS_PORT/1k"
BIG_URL="https://localhost:$HTTPS_PORT/16m"

# Intercepted HTTPS/1.1 through the CONNECT road with the fast loadgen (curl clients are themselves the
# bottleneck here): LOADGEN_CONNECTIONS connections with one request in flight each, keep-alive and then
# a new connection and full handshake per request, directly and through Kestrow, with Kestrow's CPU
# time per request. Reported under label `$1` for loadgen mode `$2`, against target ratio `$3`.
loadgen_compare() {
  local label=$1 mode=$2 target=$3 direct via n failed before cpu_before cpu_after
  read -r direct _ failed <<<"$(node "$HERE/h1_load.mjs" "$HTTPS_URL" "$LOADGEN_CONNECTIONS" "$DURATION" "$WORK/origin.crt" - "$mode")"
  before=$(session_rows)
  cpu_before=$(cpu_ticks)
  read -r via n failed_via <<<"$(node "$HERE/h1_load.mjs" "$HTTPS_URL" "$LOADGEN_CONNECTIONS" "$DURATION" "$ROOT" "127.0.0.1:$PROXY_PORT" "$mode")"
  cpu_after=$(cpu_ticks)
  report "$label" "$direct" "$via" "$target"
  printf '    failed: direct %s, kestrow %s; kestrow CPU per request: %s µs\n' "$failed" "$failed_via" \
    "$(awk -v t=$((cpu_after - cpu_before)) -v hz="$(getconf CLK_TCK)" -v n="$n" 'BEGIN { if (n > 0) printf "%.0f", t / hz * 1e6 / n; else print "n/a" }')"
  recorded "$(rows_since "$n" "$before")" "$n"
}
if [ "${FIRSTREQ_ONLY:-0}" != 1 ]; then
  out=$(wrk_run "http://127.0.0.1:$HTTP_PORT/1k")
  read -r direct _ <<<"$out"
  # The first run meets a fresh database, an empty page cache and an empty live store; the second
  # measures the same load once they are filled.
  plain_through_kestrow "plain HTTP/1.1 keep-alive (req/s)"
  plain_through_kestrow "plain keep-alive, second run (req/s)"

  loadgen_compare "HTTPS keep-alive, loadgen (req/s)" keepalive 0.5
  LOAD_PROCESSES=${LOAD_PROCESSES:-4} loadgen_compare "HTTPS new connection, loadgen (req/s)" newconn 0.5
fi

# The latency of a first request on a new connection from a new client process, one at a time (no
# load): FIRSTREQ_RUNS curl runs, each its own process and connection, directly and through Kestrow;
# the median and 90th percentile of curl's time to the first byte of the answer, with Kestrow's CPU
# time per request and how many of the stored rows name their client process (all of them should).
# The runs through Kestrow carry a user agent of their own (`$2`) by which their rows are counted.
# HTTPS stays on HTTP/1.1 on both sides, the road this script measures. Target (`$4`, ms): the
# median within it of direct; 1 for plain HTTP, 2 for HTTPS (a handshake more on each leg).
first_request_times() {
  local runs=$1 i
  shift
  for ((i = 0; i < runs; i++)); do
    curl -s --fail -o /dev/null -w '%{time_starttransfer}\n' "$@" || echo "curl failed" >&2
  done | sort -n | awk '{v[NR] = $1 * 1000} END {printf "%.2f %.2f", v[int((NR + 1) / 2)], v[int(NR * 0.9)]}'
}
first_request_compare() {
  local label=$1 agent=$2 url=$3 target=$4 runs=${FIRSTREQ_RUNS:-200} d_med d_p90 v_med v_p90 cpu_before cpu_after rows
  local direct_args=() via_args=()
  case $url in https://*) direct_args=(--http1.1 --cacert "$WORK/origin.crt") via_args=(--http1.1 --cacert "$ROOT") ;; esac
  read -r d_med d_p90 <<<"$(first_request_times "$runs" "${direct_args[@]}" "$url")"
  cpu_before=$(cpu_ticks)
  read -r v_med v_p90 <<<"$(first_request_times "$runs" "${via_args[@]}" -A "$agent" -x "$PROXY" "$url")"
  cpu_after=$(cpu_ticks)
  printf '%-36s direct %7s ms   kestrow %7s ms   over direct %s ms   (target %s)\n' "$label" "$d_med" "$v_med" \
    "$(awk -v a="$v_med" -v b="$d_med" 'BEGIN { printf "%.2f", a - b }')" "$target"
  printf '    90th percentile: direct %s ms, kestrow %s ms; kestrow CPU per request: %s µs\n' "$d_p90" "$v_p90" \
    "$(awk -v t=$((cpu_after - cpu_before)) -v hz="$(getconf CLK_TCK)" -v n="$runs" 'BEGIN { printf "%.0f", t / hz * 1e6 / n }')"
  # A process found after its request was stored is written to the row a moment later.
  for _ in $(seq 1 100); do
    rows=$(agent_rows "$agent")
    ((${rows%% *} >= runs && ${rows##* } >= runs)) && break
    sleep 0.1
  done
  printf '    recorded: %s session rows for %s requests through kestrow, %s naming their client process\n' \
    "${rows%% *}" "$runs" "${rows##* }"
}
sleep 2  # the saving of the load above settles first
first_request_compare "first request, plain (median)" first-request-plain "http://127.0.0.1:$HTTP_PORT/1k" 1
first_request_compare "first request, HTTPS (median)" first-request-https "$HTTPS_URL" 2
if [ "${LOADGEN_ONLY:-0}" = 1 ] || [ "${FIRSTREQ_ONLY:-0}" = 1 ]; then exit 0; fi

# Runs the curl measure `$4` with the remaining arguments, directly and then through Kestrow, reports
# it under label `$1` against target ratio `$2` and checks that `$3` new rows were recorded.
compare_curl() {
  local label=$1 target=$2 rows=$3 measure=$4 direct via before
  shift 4
  direct=$("$measure" "$@" --cacert "$WORK/origin.crt")
  before=$(session_rows)
  via=$("$measure" "$@" --cacert "$ROOT" -x "$PROXY")
  report "$label" "$direct" "$via" "$target"
  recorded "$(rows_since "$rows" "$before")" "$rows"
}

n=$((REQUESTS / CONNECTIONS * CONNECTIONS))

# SOCKS5 clients on the proxy port. wrk does not speak SOCKS5, so curl clients measure the plain
# keep-alive road (as many requests on one connection per client) directly, through the HTTP proxy
# road and through a SOCKS5 tunnel, in that order.
SOCKS=(--socks5-hostname "127.0.0.1:$PROXY_PORT")
PLAIN_URL="http://127.0.0.1:$HTTP_PORT/1k"
cmp -s <(curl -s "${SOCKS[@]}" "$PLAIN_URL") "$WORK/www/1k" ||
  fail "plain request through SOCKS5 failed: $(tail -20 "$WORK/kestrow.log")"
direct=$(curl_keepalive_rps "$PLAIN_URL")
via=$(curl_keepalive_rps "$PLAIN_URL" -x "$PROXY")
before=$(session_rows)
socks=$(curl_keepalive_rps "$PLAIN_URL" "${SOCKS[@]}")
report "plain keep-alive, curl (req/s)" "$direct" "$via" -
report "plain keep-alive, SOCKS5 (req/s)" "$direct" "$socks" -
recorded "$(rows_since "$n" "$before")" "$n"
printf '    SOCKS5 / HTTP proxy road: %s\n' "$(awk -v a="$socks" -v b="$via" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')"

# Intercepted HTTPS keep-alive through SOCKS5 against the CONNECT road in the same run (target: within
# 10% of it), once TLS inside a SOCKS5 tunnel is served.
if cmp -s <(curl -s --cacert "$ROOT" "${SOCKS[@]}" "$HTTPS_URL") "$WORK/www/1k"; then
  connect_road=$(curl_keepalive_rps "$HTTPS_URL" --cacert "$ROOT" -x "$PROXY")
  socks=$(curl_keepalive_rps "$HTTPS_URL" --cacert "$ROOT" "${SOCKS[@]}")
  printf '%-36s CONNECT %11s   SOCKS5 %13s   ratio %s   (target 0.9)\n' "HTTPS keep-alive, intercepted (req/s)" \
    "$connect_road" "$socks" "$(awk -v a="$socks" -v b="$connect_road" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')"
else
  echo "HTTPS keep-alive through SOCKS5: not measured (TLS inside a SOCKS5 tunnel is not served by this build)"
fi

compare_curl "HTTPS keep-alive, intercepted (req/s)" 0.5 "$n" curl_keepalive_rps "$HTTPS_URL"
compare_curl "HTTPS new connection (req/s)" 0.5 "$n" curl_newconn_rps "$HTTPS_URL"
# curl offers h2 and Kestrow takes it, so the first download reaches the HTTP/1.1 origin through the
# HTTP/2 converter; the second keeps the client on HTTP/1.1 (the intercepted HTTP/1.1 road).
compare_curl "HTTPS 16 MiB download (bytes/s)" 0.6 "$DOWNLOADS" download_bps "$BIG_URL"
compare_curl "HTTPS 16 MiB download, HTTP/1.1 client" 0.6 "$DOWNLOADS" download_bps "$BIG_URL" --http1.1

# The same intercepted keep-alive load through the CONNECT road and with TLS started directly on the
# proxy port, one after the other in this run: direct TLS should stay within 10% of CONNECT.
before=$(session_rows)
connect_via=$(curl_keepalive_rps "$HTTPS_URL" --cacert "$ROOT" -x "$PROXY")
direct_tls_via=$(curl_keepalive_rps "$HTTPS_URL" --cacert "$ROOT" "${DIRECT_TLS[@]}")
printf '%-36s connect %11s   direct TLS %9s   ratio %s   (target 0.90)\n' "HTTPS keep-alive, direct TLS (req/s)" \
  "$connect_via" "$direct_tls_via" \
  "$(awk -v a="$direct_tls_via" -v b="$connect_via" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')"
recorded "$(rows_since $((2 * n)) "$before")" "$((2 * n))"

echo "kestrow resident memory: $(ps -o rss= -p "$KESTROW_PID" | tr -d ' ') KiB (peak $(awk '/^VmHWM/ {print $2}' "/proc/$KESTROW_PID/status") KiB); $(session_rows) session rows stored"

if ((SOAK_SECONDS > 0)); then
  echo "soak: ${SOAK_SECONDS}s of plain keep-alive load through kestrow, resident memory every ${SOAK_EVERY}s"
  wrk -t4 -c"$CONNECTIONS" -d"${SOAK_SECONDS}s" -s "$WORK/via_proxy.lua" "$PROXY/" >"$WORK/soak.out" 2>&1 &
  soak_pid=$!
  elapsed=0
  while kill -0 "$soak_pid" 2>/dev/null; do
    printf '  t=%4ss rss=%8s KiB\n' "$elapsed" "$(ps -o rss= -p "$KESTROW_PID" | tr -d ' ')"
    sleep "$SOAK_EVERY"
    elapsed=$((elapsed + SOAK_EVERY))
  done
  wait "$soak_pid" || true
  awk '/ requests in / {print "  soak requests: " $1} /Requests\/sec/ {print "  soak req/s: " $2}' "$WORK/soak.out"
  sleep 6
  echo "  after the load: rss=$(ps -o rss= -p "$KESTROW_PID" | tr -d ' ') KiB; $(session_rows) session rows stored"
fi
