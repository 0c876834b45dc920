#!/usr/bin/env bash
# Build and test times of the debug configuration: a cold build plus the whole test run with each job
# count, then a warm rebuild after touching one engine source.
#
#   bench/build_time.sh [job counts...]        (default: 2 and every core)
#
# Environment:
#   BUILD_DIR=path   build directory, emptied before each cold run (default build/bench-time; never
#                    the presets' directories, so the everyday build stays as it is)
#   UNITY=ON|OFF     unity batches on or off (default ON)
#   SKIP_TESTS=1     time the builds only
#
# The cold builds run with CCACHE_DISABLE=1: every unit is compiled, whatever the cache holds. CPU time
# (user + sys of the compilers, linkers and tests) is the figure to compare between machines and runs;
# wall time depends on the cores and on whatever else the machine is doing, so the load average is
# printed beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/bench-time}
UNITY=${UNITY:-ON}
TOUCHED=libs/kestrow-protocols/src/engines/http1/engine/request_road.cpp
if (($# > 0)); then
  JOBS=("$@")
else
  JOBS=(2 "$(nproc)")
fi

case "$BUILD_DIR" in
  build/debug | build/release | build/asan) echo "build_time: pick a directory of its own" >&2; exit 2 ;;
esac

results=()
TIMEFORMAT='%R %U %S'

# timed <label> <command...>: runs the command with its output in $BUILD_DIR.log/<label>.log and
# records "label wall user sys load".
timed() {
  local label=$1
  shift
  local load times
  load=$(cut -d' ' -f1 /proc/loadavg)
  mkdir -p "$BUILD_DIR.log"
  if ! times=$({ time "$@" >"$BUILD_DIR.log/$label.log" 2>&1; } 2>&1); then
    echo "build_time: $label failed, see $BUILD_DIR.log/$label.log" >&2
    exit 1
  fi
  results+=("$label $times $load")
  echo "$label: wall/user/sys seconds $times (load average at start $load)"
}

configure() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROW_UNITY_BUILD="$UNITY" >/dev/null
}

for jobs in "${JOBS[@]}"; do
  rm -rf "$BUILD_DIR"
  configure
  CCACHE_DISABLE=1 timed "cold-build-j$jobs" cmake --build "$BUILD_DIR" -j "$jobs"
  if [[ -z "${SKIP_TESTS:-}" ]]; then
    timed "test-j$jobs" ctest --test-dir "$BUILD_DIR" -j "$jobs" --output-on-failure
  fi
done

touch "$TOUCHED"
CCACHE_DISABLE=1 timed "warm-rebuild-after-touch-j${JOBS[-1]}" cmake --build "$BUILD_DIR" -j "${JOBS[-1]}"

echo
printf '%-34s %9s %9s %9s %9s %6s\n' step wall_s user_s sys_s cpu_min load
for row in "${results[@]}"; do
  read -r label wall user sys load <<<"$row"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", (u + s) / 60 }')
  printf '%-34s %9s %9s %9s %9s %6s\n' "$label" "$wall" "$user" "$sys" "$cpu" "$load"
done
