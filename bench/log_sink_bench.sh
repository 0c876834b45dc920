#!/usr/bin/env bash
# The cost of logging on the threads that log: eight threads log through the log file and the
# console copy (on /dev/null); prints lines per second and the process's CPU time per line.
#
#   bench/log_sink_bench.sh
#
# Environment:
#   LINES=N     lines per thread (default 200000)
#   THREADS=N   logging threads (default 8)
#   NO_BUILD=1  use the release build as it is
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${NO_BUILD:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j 2 --target kestrow-platform-tests >/dev/null
fi
TESTS=build/release/libs/kestrow-platform/kestrow-platform-tests
[ -x "$TESTS" ] || { echo "not built: $TESTS" >&2; exit 1; }
KESTROW_LOG_LINES=${LINES:-200000} KESTROW_LOG_THREADS=${THREADS:-8} "$TESTS" --gtest_also_run_disabled_tests \
  --gtest_filter='LogThroughput.*' | grep -v '^\[' | grep -v '^Running main\|^Note: Google Test filter'
