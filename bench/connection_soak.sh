#!/usr/bin/env bash
# Connections that hold resources: for a bounded time Kestrow carries a crowd of idle connections
# (reopened as Kestrow closes them), rounds of clients that connect and close without a byte, and
# one real request every second. Every request must be answered, and afterwards Kestrow's descriptor
# count must come back to where it started.
#
#   bench/connection_soak.sh [path/to/kestrow] [seconds]
#
# Environment:
#   IDLE=N            idle connections held open at all times (default 2000)
#   SILENT=N          connect-and-close clients per second (default 300)
#   DETECT_MS=N       Kestrow's time limit for a new connection's first bytes (default: its own)
#   KEEP_WORK=1       keep the temporary directory (log, database) for a look afterwards
#
# Kestrow starts with a soft descriptor limit of 1024, below what the idle crowd needs: it must raise
# the limit itself. Needs curl and python3. Only loopback addresses are used.
set -euo pipefail

KESTROW=${1:-build/debug/apps/desktop/host/kestrow}
SECONDS_TO_RUN=${2:-60}
IDLE=${IDLE:-2000}
SILENT=${SILENT:-300}

for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
[ -x "$KESTROW" ] || { echo "kestrow binary not found: $KESTROW" >&2; exit 1; }
KESTROW=$(realpath "$KESTROW")

WORK=$(mktemp -d /tmp/kestrow-soak-XXXXXX)
KESTROW_PID=""
cleanup() {
  if [ -n "$KESTROW_PID" ]; then kill "$KESTROW_PID" 2>/dev/null || true; wait "$KESTROW_PID" 2>/dev/null || true; fi
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work directory kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
fail() { echo "soak: $*" >&2; exit 1; }
# shellcheck source=lib/kestrow_bench.sh
source "$(cd "$(dirname "$0")" && pwd)/lib/kestrow_bench.sh"

PROXY_PORT=$(free_port)
mkdir -p "$WORK/home/.kestrow"
write_kestrow_config "$PROXY_PORT" false
DETECT_ENV=()
[ -n "${DETECT_MS:-}" ] && DETECT_ENV=(KESTROW_DETECT_TIMEOUT_MS="$DETECT_MS")
(cd "$WORK/home" && ulimit -Sn 1024 && exec env -u KESTROW_LOG HOME="$WORK/home" "${DETECT_ENV[@]}" "$KESTROW" \
  >"$WORK/kestrow.log" 2>&1) &
KESTROW_PID=$!
wait_for_kestrow_start "$KESTROW_PID"
echo "kestrow soft descriptor limit: $(awk '/Max open files/ {print $4}' "/proc/$KESTROW_PID/limits")"

python3 - "$KESTROW_PID" "$PROXY_PORT" "$SECONDS_TO_RUN" "$IDLE" "$SILENT" <<'PY'
import http.server, os, resource, selectors, socket, subprocess, sys, threading, time

pid, proxy_port, seconds, idle_target, silent_per_second = (int(a) for a in sys.argv[1:])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def descriptors():
    return len(os.listdir(f"/proc/{pid}/fd"))

class Origin(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"soak"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
threading.Thread(target=origin.serve_forever, daemon=True).start()
url = f"http://127.0.0.1:{origin.server_address[1]}/tick"
proxy = f"http://127.0.0.1:{proxy_port}"

def ask():
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                          "-x", proxy, url], capture_output=True, text=True)
    return out.stdout.strip()

assert ask() == "200", "warm-up request not answered"
# A round of silent clients reaches every connection runtime first: each opens its own descriptors
# on first use, which is no leak.
for _ in range(64):
    socket.create_connection(("127.0.0.1", proxy_port)).close()
time.sleep(3)
start = descriptors()
print(f"descriptors at start: {start}")

def connect():
    s = socket.socket()
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.connect(("127.0.0.1", proxy_port))
    return s

selector = selectors.DefaultSelector()
idle_open = 0
def top_up():
    global idle_open
    while idle_open < idle_target:
        s = connect()
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ)
        idle_open += 1

closed_by_kestrow = 0
asked = answered = 0
peak = start
deadline = time.monotonic() + seconds
next_tick = time.monotonic()
while time.monotonic() < deadline:
    top_up()
    for key, _ in selector.select(timeout=0):
        s = key.fileobj
        try:
            data = s.recv(1)
        except (BlockingIOError, InterruptedError):
            continue
        except OSError:
            data = b""
        if not data:
            selector.unregister(s)
            s.close()
            idle_open -= 1
            closed_by_kestrow += 1
    if time.monotonic() >= next_tick:
        next_tick += 1
        for _ in range(silent_per_second):
            connect().close()
        asked += 1
        status = ask()
        answered += status == "200"
        if status != "200":
            print(f"request {asked} not answered: {status!r}")
        peak = max(peak, descriptors())
    time.sleep(0.02)

for key in list(selector.get_map().values()):
    selector.unregister(key.fileobj)
    key.fileobj.close()
settle_deadline = time.monotonic() + 60
end = descriptors()
while end > start + 2 and time.monotonic() < settle_deadline:
    time.sleep(0.5)
    end = descriptors()
print(f"requests answered: {answered}/{asked}; idle connections closed by kestrow: {closed_by_kestrow}")
print(f"descriptors: start {start}, peak {peak}, end {end}")
ok = answered == asked and end <= start + 2
print("soak: " + ("ok" if ok else "FAILED"))
sys.exit(0 if ok else 1)
PY
