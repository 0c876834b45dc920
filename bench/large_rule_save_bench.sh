#!/usr/bin/env bash
# Saves with one very large forward rule stored: times saves of another, small rule through the
# proxy manager (data file and rule engine), and one full refresh of the rule poller, with one rule
# of LARGE_RULE_MIB (default 8) in the data file.
#
#   bench/large_rule_save_bench.sh
#
# Environment:
#   LARGE_RULE_MIB=N  size of the large rule's description in MiB (default 8)
#   PRESET=name       build preset whose core tests to use (default release)
#   NO_BUILD=1        use the build as it is
#
# The benchmark is a disabled test of the core tests. The machine's load is printed beside the
# figures: other work on the machine changes them a lot.
set -euo pipefail
cd "$(dirname "$0")/.."

PRESET=${PRESET:-release}
if [ -z "${NO_BUILD:-}" ]; then
  cmake --preset "$PRESET" >/dev/null
  cmake --build --preset "$PRESET" -j 2 --target kestrow-core-tests >/dev/null
fi
TESTS=build/$PRESET/libs/kestrow-core/kestrow-core-tests
[ -x "$TESTS" ] || { echo "not built: $TESTS" >&2; exit 1; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
KESTROW_LOG=${KESTROW_LOG:-warn} "$TESTS" --gtest_also_run_disabled_tests \
  --gtest_filter="LargeRuleSaveCost.*" | grep -v '^\[' | grep -v '^Running main\|^Note: Google Test filter'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
