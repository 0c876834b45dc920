# Pieces the benchmark scripts share: the tool and binary checks, the temporary directory and its
# cleanup, free loopback ports, Kestrow started on a temporary HOME, and the count of the sessions it
# stored. Sourced by the scripts in bench/, which define fail() first.

# Exits unless every tool named is on PATH; $HINT_INSTALL, when set, says how to install them.
require_tools() {
  local missing=() tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if ((${#missing[@]})); then
    echo "missing tools: ${missing[*]}${HINT_INSTALL:+ ($HINT_INSTALL)}" >&2
    exit 1
  fi
}

# KESTROW as an absolute path, or exits when it is no program.
resolve_kestrow() {
  [ -x "$KESTROW" ] || { echo "kestrow binary not found: $KESTROW (build it: cmake --preset release && cmake --build build/release --target kestrow)" >&2; exit 1; }
  KESTROW=$(realpath "$KESTROW")
}

# Makes WORK (a temporary directory named after $1) and stops nginx and Kestrow (NGINX_PID,
# KESTROW_PID) and removes it at exit, unless KEEP_WORK=1.
make_work_dir() {
  WORK=$(mktemp -d "/tmp/$1-XXXXXX")
  NGINX_PID="" KESTROW_PID=""
  trap cleanup_work EXIT
}
cleanup_work() {
  if [ -n "$KESTROW_PID" ]; then kill "$KESTROW_PID" 2>/dev/null || true; wait "$KESTROW_PID" 2>/dev/null || true; fi
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work directory kept: $WORK"; else rm -rf "$WORK"; fi
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The origin's files under $WORK: www/1k and www/16m (random bytes, readable by nginx workers that run
# as an unprivileged user; the key stays private, the master process reads it), a certificate for
# "localhost" (origin.crt, origin.key), the nginx temporary directory, and Kestrow's HOME.
make_origin_files() {
  mkdir -p "$WORK/www" "$WORK/nginx-tmp" "$WORK/home/.kestrow"
  chmod 0711 "$WORK"
  chmod 0755 "$WORK/www"
  head -c 1024 /dev/urandom >"$WORK/www/1k"
  head -c $((16 * 1024 * 1024)) /dev/urandom >"$WORK/www/16m"
  chmod 0644 "$WORK/www/1k" "$WORK/www/16m"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout "$WORK/origin.key" -out "$WORK/origin.crt" 2>/dev/null
}

# Starts the origin, an nginx under $WORK serving $WORK/www (see make_origin_files), with the server
# blocks read from standard input, and waits until `curl "$@"` reaches it. NGINX_PID is its master,
# stopped by cleanup_work.
start_origin_nginx() {
  {
    cat <<CONF
daemon off;
master_process on;
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  client_body_temp_path $WORK/nginx-tmp;
  default_type application/octet-stream;
CONF
    cat
    echo "}"
  } >"$WORK/nginx.conf"
  nginx -e "$WORK/nginx-error.log" -c "$WORK/nginx.conf" -p "$WORK" &
  NGINX_PID=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "$@" && return 0
    kill -0 "$NGINX_PID" 2>/dev/null || fail "nginx did not start: $(cat "$WORK/nginx-error.log" 2>/dev/null)"
    sleep 0.1
  done
  fail "nginx did not answer $*: $(cat "$WORK/nginx-error.log" 2>/dev/null)"
}

# The data file of a Kestrow on $1 (proxy port), interception $2 (true or false). The built-in bypass
# list holds the loopback hosts, so it is switched off: every request goes through the rules and is
# recorded. The store's bound lies far above what a run records: the benches count the rows each
# scenario added, and a trimmed store would make those counts wrong.
write_kestrow_config() {
  cat >"$WORK/home/.kestrow/kestrow.dat" <<JSON
{"proxyConfig": {"proxy_host": "127.0.0.1", "proxy_port": $1, "proxy_enabled": true,
 "enable_mitm": $2, "max_sessions": 10000000,
 "dns_config": {"custom_servers": [], "hosts": {}, "enable_dot": false, "cache_ttl": 60}},
 "bypassRules": {"mode": "Disabled"}}
JSON
}

# Waits until Kestrow ($1: its pid) has started: "Setup: end", or the interface's address that follows
# it (the one line left when the log level hides info lines), in $WORK/kestrow.log.
wait_for_kestrow_start() {
  local pid=$1
  for _ in $(seq 1 600); do
    grep -q "Setup: end\|Kestrow interface:" "$WORK/kestrow.log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "kestrow exited during start-up: $(tail -20 "$WORK/kestrow.log")"
    sleep 0.1
  done
  fail "kestrow did not finish start-up: $(tail -20 "$WORK/kestrow.log")"
}

session_rows() { sqlite3 "file:$DB?mode=ro" "PRAGMA busy_timeout=5000; SELECT count(*) FROM sessions;" 2>/dev/null | tail -1; }
# The stored sessions whose user agent is $1, and how many of them name their client process:
# "<rows> <named>".
agent_rows() {
  sqlite3 -separator ' ' "file:$DB?mode=ro" "PRAGMA busy_timeout=5000; SELECT count(*), count(process_name) FROM sessions WHERE user_agent = '$1';" 2>/dev/null | tail -1
}
# Waits until at least $1 more rows than $2 are stored (sessions are saved within seconds of their
# end), then prints the number of new rows.
rows_since() {
  local want=$1 before=$2 now
  for _ in $(seq 1 100); do
    now=$(session_rows)
    ((now - before >= want)) && break
    sleep 0.1
  done
  echo $((now - before))
}
