#!/usr/bin/env bash
# Throughput of the HTTP/1 proxy road, measured directly against a loopback nginx and through
# Kestrow with the same clients, in one run. Needs: nginx, wrk, curl, openssl (Debian packages).
#
#   bench/http1_proxy_bench.sh [path/to/kestrow] [seconds-per-wrk-run]
#
# Prints each figure and the ratio Kestrow/direct. Kestrow records every session as usual.
set -euo pipefail

KESTROW=${1:-build/release/apps/desktop/host/kestrow}
DURATION=${2:-10}
REQUESTS=${REQUESTS:-2000}
for tool in nginx wrk curl openssl; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
[ -x "$KESTROW" ] || { echo "kestrow binary not found: $KESTROW" >&2; exit 1; }
KESTROW=$(realpath "$KESTROW")

WORK=$(mktemp -d /tmp/kestrow-bench-XXXXXX)
NGINX_PID="" KESTROW_PID=""
cleanup() {
  [ -n "$KESTROW_PID" ] && kill "$KESTROW_PID" 2>/dev/null && wait "$KESTROW_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
HTTP_PORT=$(free_port); HTTPS_PORT=$(free_port); PROXY_PORT=$(free_port)

# Origin: nginx with a 1 KiB and a 16 MiB body, plain and TLS for "localhost".
mkdir -p "$WORK/www" "$WORK/home/.kestrow"
head -c 1024 /dev/urandom > "$WORK/www/1k"
head -c $((16 * 1024 * 1024)) /dev/urandom > "$WORK/www/16m"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$WORK/origin.key" -out "$WORK/origin.crt" 2>/dev/null
cat > "$WORK/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$HTTP_PORT; root $WORK/www; }
  server { listen 127.0.0.1:$HTTPS_PORT ssl; root $WORK/www;
           ssl_certificate $WORK/origin.crt; ssl_certificate_key $WORK/origin.key; }
}
CONF
nginx -c "$WORK/nginx.conf" -p "$WORK" &
NGINX_PID=$!

# Kestrow with a temporary HOME; it trusts its own root and the origin, as an installed root would be.
cat > "$WORK/home/.kestrow/kestrow.dat" <<JSON
{"proxyConfig": {"proxy_host": "127.0.0.1", "proxy_port": $PROXY_PORT, "proxy_enabled": false,
 "enable_mitm": true, "max_sessions": 10000,
 "dns_config": {"custom_servers": [], "hosts": {}, "enable_dot": false, "cache_ttl": 60}}}
JSON
(cd "$WORK/home" && HOME="$WORK/home" SSL_CERT_FILE="$WORK/trusted.pem" "$KESTROW" >"$WORK/kestrow.log" 2>&1) &
KESTROW_PID=$!
for _ in $(seq 1 300); do grep -q "Setup: end" "$WORK/kestrow.log" 2>/dev/null && break; sleep 0.1; done
ROOT="$WORK/home/.kestrow/certs/root_ca.crt"
cat "$ROOT" "$WORK/origin.crt" > "$WORK/trusted.pem"
PROXY="http://127.0.0.1:$PROXY_PORT"

# wrk speaks origin form only; through the proxy it sends absolute-form targets with the origin's Host.
cat > "$WORK/via_proxy.lua" <<LUA
wrk.path = "http://127.0.0.1:$HTTP_PORT/1k"
wrk.headers["Host"] = "127.0.0.1:$HTTP_PORT"
LUA

wrk_rps() { wrk -t4 -c32 -d"${DURATION}s" "$@" | awk '/Requests\/sec/ {print $2}'; }
# Many requests on one keep-alive connection per client, 32 clients at once; requests per second.
curl_keepalive_rps() {
  local urls; urls=$(for _ in $(seq 1 $((REQUESTS / 32))); do printf '%s ' "$1"; done)
  local start end; start=$(date +%s.%N)
  for _ in $(seq 1 32); do curl -s -o /dev/null "${@:2}" $urls & done; wait
  end=$(date +%s.%N); echo "$REQUESTS $start $end" | awk '{printf "%.1f", $1 / ($3 - $2)}'
}
# A new TLS connection per request, 32 at a time; requests per second.
curl_newconn_rps() {
  local start end; start=$(date +%s.%N)
  seq 1 "$REQUESTS" | xargs -P 32 -I{} curl -s -o /dev/null "${@:2}" "$1"
  end=$(date +%s.%N); echo "$REQUESTS $start $end" | awk '{printf "%.1f", $1 / ($3 - $2)}'
}
download_bps() { curl -s -o /dev/null -w '%{speed_download}' "$@"; }

report() { printf '%-34s direct %12s   kestrow %12s   ratio %s\n' "$1" "$2" "$3" \
  "$(awk -v a="$3" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')"; }

report "plain HTTP/1.1 keep-alive (req/s)" \
  "$(wrk_rps "http://127.0.0.1:$HTTP_PORT/1k")" \
  "$(wrk_rps -s "$WORK/via_proxy.lua" "$PROXY/")"
HTTPS_URL="https://localhost:$HTTPS_PORT/1k"
report "HTTPS keep-alive (req/s)" \
  "$(curl_keepalive_rps "$HTTPS_URL" --cacert "$WORK/origin.crt")" \
  "$(curl_keepalive_rps "$HTTPS_URL" --cacert "$ROOT" -x "$PROXY")"
report "HTTPS new connection (req/s)" \
  "$(curl_newconn_rps "$HTTPS_URL" --cacert "$WORK/origin.crt")" \
  "$(curl_newconn_rps "$HTTPS_URL" --cacert "$ROOT" -x "$PROXY")"
BIG_URL="https://localhost:$HTTPS_PORT/16m"
report "HTTPS 16 MiB download (bytes/s)" \
  "$(download_bps "$BIG_URL" --cacert "$WORK/origin.crt")" \
  "$(download_bps "$BIG_URL" --cacert "$ROOT" -x "$PROXY")"
echo "kestrow resident memory: $(ps -o rss= -p "$KESTROW_PID" 2>/dev/null || echo '?') KiB"
