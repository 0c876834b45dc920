#!/usr/bin/env bash
# A burst of new intercepted HTTPS connections after a quiet spell, as a browser opens a page after a
# pause, set against the same burst a moment later (when the interception gate's trust answer is
# fresh) and against the origin directly. Kestrow reads a trust store the size of a real one: the
# machine's CA bundle with its own root and the origin's certificate added.
#
#   bench/https_burst_bench.sh [path/to/kestrow]
#
# Environment:
#   BURST=N     connections per burst (default 60)
#   QUIET=S     seconds of quiet before the first burst of a round (default 3)
#   ROUNDS=N    rounds; the medians are reported (default 5)
#   BUNDLE=F    the CA bundle the trust store starts from (default /etc/ssl/certs/ca-certificates.crt)
#   KEEP_WORK=1 keep the temporary directory (logs, database) for a look afterwards
#
# Target: the burst after the quiet spell takes at most 1.5 times the burst with a fresh answer.
# Needs nginx, node, curl, openssl, sqlite3 and python3. Only loopback addresses are used.
set -euo pipefail

KESTROW=${1:-build/release/apps/desktop/host/kestrow}
BURST=${BURST:-60}
QUIET=${QUIET:-3}
ROUNDS=${ROUNDS:-5}
BUNDLE=${BUNDLE:-/etc/ssl/certs/ca-certificates.crt}
HERE=$(cd "$(dirname "$0")" && pwd)

fail() { echo "bench: $*" >&2; exit 1; }
# shellcheck source=lib/kestrow_bench.sh
source "$HERE/lib/kestrow_bench.sh"
HINT_INSTALL="install them with: scripts/bootstrap --bench"
require_tools nginx node curl openssl sqlite3 python3
resolve_kestrow
[ -r "$BUNDLE" ] || fail "no CA bundle at $BUNDLE (set BUNDLE)"
make_work_dir kestrow-burst

HTTPS_PORT=$(free_port); PROXY_PORT=$(free_port)
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start;" \
  "trust store of $(grep -c 'BEGIN CERTIFICATE' "$BUNDLE") certificates plus 2"

make_origin_files
URL="https://localhost:$HTTPS_PORT/1k"
start_origin_nginx --cacert "$WORK/origin.crt" "$URL" <<CONF
  server { listen 127.0.0.1:$HTTPS_PORT ssl; root $WORK/www;
           ssl_certificate $WORK/origin.crt; ssl_certificate_key $WORK/origin.key; }
CONF

write_kestrow_config "$PROXY_PORT" true
(cd "$WORK/home" && exec env -u KESTROW_LOG HOME="$WORK/home" SSL_CERT_FILE="$WORK/trusted.pem" "$KESTROW" \
  >"$WORK/kestrow.log" 2>&1) &
KESTROW_PID=$!
wait_for_kestrow_start "$KESTROW_PID"
ROOT="$WORK/home/.kestrow/certs/root_ca.crt"
[ -s "$ROOT" ] || fail "kestrow wrote no root certificate at $ROOT"
cat "$BUNDLE" "$ROOT" "$WORK/origin.crt" >"$WORK/trusted.pem"
cmp -s <(curl -s --cacert "$ROOT" -x "http://127.0.0.1:$PROXY_PORT" "$URL") "$WORK/www/1k" ||
  fail "intercepted request through kestrow failed: $(tail -20 "$WORK/kestrow.log")"

# One burst: "<seconds> <answered> <failed>".
burst() { node "$HERE/https_burst.mjs" "$URL" "$BURST" "$@"; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

: >"$WORK/direct" ; : >"$WORK/quiet" ; : >"$WORK/fresh"
failures=0
for ((round = 1; round <= ROUNDS; round++)); do
  read -r d _ df <<<"$(burst "$WORK/origin.crt")"
  sleep "$QUIET"
  read -r q _ qf <<<"$(burst "$ROOT" "127.0.0.1:$PROXY_PORT")"
  read -r f _ ff <<<"$(burst "$ROOT" "127.0.0.1:$PROXY_PORT")"
  failures=$((failures + df + qf + ff))
  printf '  round %d: direct %s s, after %s s of quiet %s s, fresh %s s\n' "$round" "$d" "$QUIET" "$q" "$f"
  echo "$d" >>"$WORK/direct"; echo "$q" >>"$WORK/quiet"; echo "$f" >>"$WORK/fresh"
done
direct=$(median <"$WORK/direct"); quiet=$(median <"$WORK/quiet"); fresh=$(median <"$WORK/fresh")
printf '%-40s direct %7s s   after quiet %7s s   fresh %7s s   quiet/fresh %s   (target 1.5)\n' \
  "$BURST new HTTPS connections (median)" "$direct" "$quiet" "$fresh" \
  "$(awk -v a="$quiet" -v b="$fresh" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')"
((failures == 0)) || echo "  failed requests: $failures"
