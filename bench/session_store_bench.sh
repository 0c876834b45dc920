#!/usr/bin/env bash
# The session store alone: 600k recorded sessions written through the store's batch path into a
# fresh database file, with rows per second printed for every band of 100k rows and overall, and
# what the write-ahead log checkpointer did. Producer threads build each row's text forms ahead, as
# the completing connections do; the figure is the writer's. Then the five session statistics are
# read a few times over the full table, with the median and slowest read time of each, and the
# table is cleared.
#
#   bench/session_store_bench.sh [batch...]     (default: 4096, the write queue's largest batch)
#   bench/session_store_bench.sh pages          the session list's pages of 200 and 1000 rows over
#                                               ROWS stored sessions (default 300000): the list_sessions
#                                               reply text, and the general path (summaries built as a
#                                               JSON value and dumped) beside it, idle and while the
#                                               writer saves as fast as it can
#
# Environment:
#   ROWS=N           rows to write (default 600000)
#   WAL_BOUND_MIB=N  bound on the write-ahead log (default: the store's own)
#   RULE_EVERY=N     every Nth session has a matched rule (default: none)
#   NO_BUILD=1       use the release build as it is
#
# Builds the release preset's storage tests (the benchmark is a disabled test there). The machine's
# load is printed beside the figures: other work on the machine changes them a lot.
set -euo pipefail
cd "$(dirname "$0")/.."

BATCHES=("$@")
((${#BATCHES[@]} > 0)) || BATCHES=(4096)
if [ -z "${NO_BUILD:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j 2 --target kestrow-storage-tests >/dev/null
fi
TESTS=build/release/libs/kestrow-storage/kestrow-storage-tests
[ -x "$TESTS" ] || { echo "not built: $TESTS" >&2; exit 1; }

if [ "${BATCHES[0]}" = pages ]; then
  [ -n "${ROWS:-}" ] && export KESTROW_THROUGHPUT_ROWS=$ROWS
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$TESTS" --gtest_also_run_disabled_tests --gtest_filter="SessionListPageCost.*" |
    grep -v '^\[' | grep -v '^Running main\|^Note: Google Test filter'
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

export KESTROW_THROUGHPUT_ROWS=${ROWS:-600000}
[ -n "${WAL_BOUND_MIB:-}" ] && export KESTROW_WAL_BOUND_MIB=$WAL_BOUND_MIB
[ -n "${RULE_EVERY:-}" ] && export KESTROW_THROUGHPUT_RULE_EVERY=$RULE_EVERY
for batch in "${BATCHES[@]}"; do
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$TESTS" --gtest_also_run_disabled_tests --gtest_filter="*SessionSaveThroughput*/Batch${batch}" |
    grep -v '^\[' | grep -v '^Running main\|^Note: Google Test filter' || {
    echo "no benchmark for batch $batch (the test has Batch512 and Batch4096)" >&2
    exit 1
  }
done
