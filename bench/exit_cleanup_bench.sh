#!/usr/bin/env bash
# The exit clean-up over a large store: a database holding ROWS recorded sessions (one connection
# each, as a store that grew before it was bounded), a few of them marked by the user, then Kestrow
# started on it and ended with SIGTERM. Prints the time from the signal to the end of the process,
# the rows kept, and the sizes of the database file and its write-ahead log before and after.
# Goal: under 10 s at 1.5 M rows, the marked sessions kept, the space given back.
#
#   bench/exit_cleanup_bench.sh [path/to/kestrow]     (default: build/release/apps/desktop/host/kestrow)
#
# Environment:
#   ROWS=N        sessions in the store before the start (default 1500000)
#   MARKED=N      of them marked important, which the clean-up keeps (default 100)
#   KEEP_WORK=1   keep the temporary directory (log, database) for a look afterwards
#
# Needs sqlite3 and python3. Only loopback addresses are used. The machine's load is printed beside
# the figure: other work on the machine changes it a lot.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "exit_cleanup_bench: $*" >&2; exit 1; }
# shellcheck source=lib/kestrow_bench.sh
. bench/lib/kestrow_bench.sh

KESTROW=${1:-build/release/apps/desktop/host/kestrow}
ROWS=${ROWS:-1500000}
MARKED=${MARKED:-100}
require_tools sqlite3 python3
resolve_kestrow
make_work_dir kestrow-exit-bench
mkdir -p "$WORK/home/.kestrow"
DB=$WORK/home/.kestrow/db/kestrow.db

start_kestrow() {
  (cd "$WORK" && HOME="$WORK/home" exec "$KESTROW" >"$WORK/kestrow.log" 2>&1) &
  KESTROW_PID=$!
  wait_for_kestrow_start "$KESTROW_PID"
}
stop_kestrow() {
  kill -TERM "$KESTROW_PID"
  wait "$KESTROW_PID" || true
  KESTROW_PID=""
}
sizes() {
  local db wal
  db=$(stat -c %s "$DB" 2>/dev/null || echo 0)
  wal=$(stat -c %s "$DB-wal" 2>/dev/null || echo 0)
  echo "database $((db / 1024 / 1024)) MiB, write-ahead log $((wal / 1024 / 1024)) MiB"
}

# A first start makes the database with its schema.
write_kestrow_config "$(free_port)" false
start_kestrow
stop_kestrow
[ -f "$DB" ] || fail "no database at $DB"

echo "filling the store with $ROWS sessions ..."
sqlite3 "$DB" <<SQL
PRAGMA journal_mode = WAL;
PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $ROWS)
INSERT INTO connections (id, client_addr, protocol, state, created_at, closed_at)
SELECT printf('CON%032X', i), '127.0.0.1:' || (10000 + i % 50000), 'HTTP', 'completed',
       1700000000 + i / 3000, 1700000000 + i / 3000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $ROWS)
INSERT INTO sessions (id, connection_id, protocol, method, url, status_code, request_headers,
                      request_body_type, response_headers, response_body_type, client_ip, domain,
                      timing_json, created_at, updated_at, is_important)
SELECT printf('SES%032X', i), printf('CON%032X', i), 'HTTP/1.1', 'GET',
       'http://bench' || (i % 50) || '.test/item/' || i, 200,
       '{"host":"bench.test","user-agent":"bench"}', 'none',
       '{"content-type":"text/plain","content-length":"2"}', 'memory', '127.0.0.1',
       'bench' || (i % 50) || '.test', '{}', 1700000000 + i / 3000, 1700000000 + i / 3000,
       CASE WHEN i % ($ROWS / $MARKED) = 0 THEN 1 ELSE 0 END FROM n;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
echo "before: $(sqlite3 "$DB" 'SELECT count(*) FROM sessions') sessions, $(sizes)"

start_kestrow
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
started=$(date +%s.%N)
stop_kestrow
ended=$(date +%s.%N)
kept=$(sqlite3 "$DB" 'SELECT count(*) FROM sessions')
marked=$(sqlite3 "$DB" 'SELECT count(*) FROM sessions WHERE is_important = 1')
connections=$(sqlite3 "$DB" 'SELECT count(*) FROM connections')
echo "after:  $kept sessions ($marked marked), $connections connections, $(sizes)"
python3 -c "print(f'exit after SIGTERM: {$ended - $started:.2f} s')"
grep -E "未保存记录|孤儿|compacted|清理完成" "$WORK/kestrow.log" | sed 's/^/  log: /' || true
