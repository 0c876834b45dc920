#!/usr/bin/env bash
# Throughput of intercepted HTTP/2 through Kestrow against a loopback nginx that speaks HTTP/2, set
# against the same clients talking to nginx directly, in one run: many small streams multiplexed over
# a few connections, and one large download; then HTTP/2 clients to an origin that speaks only HTTP/1.1
# (converted by Kestrow) against HTTP/1.1 clients over TLS to it. Kestrow records every session as usual.
#
#   bench/http2_proxy_bench.sh [path/to/kestrow] [seconds-per-load-run]
#
# Environment:
#   CONNECTIONS=N     client connections of the stream load (default 16)
#   STREAMS=N         concurrent streams per connection (default 8)
#   DOWNLOADS=N       16 MiB downloads per side; the median speed is reported (default 5)
#   KEEP_WORK=1       keep the temporary directory (logs, database) for a look afterwards
#
# Needs nginx, node, curl (with HTTP/2), openssl, sqlite3 and python3. Only loopback addresses are used.
set -euo pipefail

KESTROW=${1:-build/release/apps/desktop/host/kestrow}
DURATION=${2:-10}
CONNECTIONS=${CONNECTIONS:-16}
STREAMS=${STREAMS:-8}
DOWNLOADS=${DOWNLOADS:-5}
HERE=$(cd "$(dirname "$0")" && pwd)

fail() { echo "bench: $*" >&2; exit 1; }
# shellcheck source=lib/kestrow_bench.sh
source "$HERE/lib/kestrow_bench.sh"
require_tools nginx node curl openssl sqlite3 python3
resolve_kestrow
make_work_dir kestrow-h2bench

HTTPS_PORT=$(free_port); H1_PORT=$(free_port); PROXY_PORT=$(free_port)

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"

# Origin: nginx with a 1 KiB and a 16 MiB body over TLS for "localhost", HTTP/2 offered.
make_origin_files
start_origin_nginx --cacert "$WORK/origin.crt" "https://localhost:$HTTPS_PORT/1k" <<CONF
  server { listen 127.0.0.1:$HTTPS_PORT ssl http2; root $WORK/www;
           ssl_certificate $WORK/origin.crt; ssl_certificate_key $WORK/origin.key; }
  # The same files from a server that speaks only HTTP/1.1: Kestrow reaches it through its converter.
  server { listen 127.0.0.1:$H1_PORT ssl; root $WORK/www;
           ssl_certificate $WORK/origin.crt; ssl_certificate_key $WORK/origin.key; }
CONF
[ "$(curl -s -o /dev/null -w '%{http_version}' --http2 --cacert "$WORK/origin.crt" "https://localhost:$HTTPS_PORT/1k")" = 2 ] ||
  fail "nginx does not answer over HTTP/2"

# Kestrow with a temporary HOME, the built-in bypass list (which holds the loopback hosts) switched off,
# trusting its own root (interception needs it) and the origin's certificate.
write_kestrow_config "$PROXY_PORT" true
(cd "$WORK/home" && exec env -u KESTROW_LOG HOME="$WORK/home" SSL_CERT_FILE="$WORK/trusted.pem" "$KESTROW" \
  >"$WORK/kestrow.log" 2>&1) &
KESTROW_PID=$!
wait_for_kestrow_start "$KESTROW_PID"
ROOT="$WORK/home/.kestrow/certs/root_ca.crt"
DB="$WORK/home/.kestrow/db/kestrow.db"
PROXY="http://127.0.0.1:$PROXY_PORT"
[ -s "$ROOT" ] || fail "kestrow wrote no root certificate at $ROOT"
cat "$ROOT" "$WORK/origin.crt" >"$WORK/trusted.pem"

SMALL_URL="https://localhost:$HTTPS_PORT/1k"
BIG_URL="https://localhost:$HTTPS_PORT/16m"
cmp -s <(curl -s --http2 --cacert "$ROOT" -x "$PROXY" "$SMALL_URL") "$WORK/www/1k" ||
  fail "intercepted HTTP/2 request through kestrow failed: $(tail -20 "$WORK/kestrow.log")"
[ "$(curl -s -o /dev/null -w '%{http_version}' --http2 --cacert "$ROOT" -x "$PROXY" "$SMALL_URL")" = 2 ] ||
  fail "kestrow does not answer intercepted clients over HTTP/2"

report() {
  printf '%-44s direct %12s   kestrow %12s   ratio %s   (target %s)\n' "$1" "$2" "$3" \
    "$(awk -v a="$3" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')" "$4"
}
download_bps() {
  local i
  for ((i = 0; i < DOWNLOADS; i++)); do
    curl -s --fail --http2 -o /dev/null -w '%{speed_download}\n' "$@" || echo "curl failed" >&2
  done | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

read -r direct _ direct_failed <<<"$(node "$HERE/h2_load.mjs" "$SMALL_URL" "$CONNECTIONS" "$STREAMS" "$DURATION" "$WORK/origin.crt")"
before=$(session_rows)
read -r via n via_failed <<<"$(node "$HERE/h2_load.mjs" "$SMALL_URL" "$CONNECTIONS" "$STREAMS" "$DURATION" "$ROOT" "127.0.0.1:$PROXY_PORT")"
report "h2 ${CONNECTIONS}x${STREAMS} streams, 1 KiB (req/s)" "$direct" "$via" 0.5
printf '    failed streams: direct %s, kestrow %s; recorded: %s new session rows for %s streams\n' \
  "$direct_failed" "$via_failed" "$(rows_since "$n" "$before")" "$n"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$KESTROW_PID/stat"; }
cpu_per_download() {
  awk -v t=$(($2 - $1)) -v hz="$(getconf CLK_TCK)" -v n="$DOWNLOADS" 'BEGIN { printf "%.0f", t * 1000 / hz / n }'
}
direct=$(download_bps --cacert "$WORK/origin.crt" "$BIG_URL")
cpu_before=$(cpu_ticks)
via=$(download_bps --cacert "$ROOT" -x "$PROXY" "$BIG_URL")
cpu_after=$(cpu_ticks)
report "h2 16 MiB download (bytes/s)" "$direct" "$via" 0.5
printf '    kestrow CPU per download: %s ms\n' "$(cpu_per_download "$cpu_before" "$cpu_after")"

# HTTP/2 clients to an origin that speaks only HTTP/1.1 (Kestrow converts every stream), set against
# HTTP/1.1 clients over TLS straight to it, with the same number of requests in flight.
H1_URL="https://localhost:$H1_PORT/1k"
read -r direct _ direct_failed <<<"$(node "$HERE/h1_load.mjs" "$H1_URL" $((CONNECTIONS * STREAMS)) "$DURATION" "$WORK/origin.crt")"
before=$(session_rows)
read -r via n via_failed <<<"$(node "$HERE/h2_load.mjs" "$H1_URL" "$CONNECTIONS" "$STREAMS" "$DURATION" "$ROOT" "127.0.0.1:$PROXY_PORT")"
report "h2 to an HTTP/1.1 origin, 1 KiB (req/s)" "$direct" "$via" 0.5
printf '    direct: HTTP/1.1 over TLS, %s keep-alive connections; failed: direct %s, kestrow %s; recorded: %s new session rows for %s streams\n' \
  $((CONNECTIONS * STREAMS)) "$direct_failed" "$via_failed" "$(rows_since "$n" "$before")" "$n"

# A large download through the converter: an HTTP/2 client through Kestrow to the origin that speaks
# only HTTP/1.1, set against an HTTP/1.1 client straight to it, with Kestrow's CPU per download.
H1_BIG_URL="https://localhost:$H1_PORT/16m"
direct=$(download_bps --http1.1 --cacert "$WORK/origin.crt" "$H1_BIG_URL")
cpu_before=$(cpu_ticks)
via=$(download_bps --cacert "$ROOT" -x "$PROXY" "$H1_BIG_URL")
cpu_after=$(cpu_ticks)
report "h2 to an HTTP/1.1 origin, 16 MiB download (bytes/s)" "$direct" "$via" 0.6
printf '    kestrow CPU per download: %s ms\n' "$(cpu_per_download "$cpu_before" "$cpu_after")"
