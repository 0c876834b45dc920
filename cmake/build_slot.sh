#!/usr/bin/env bash
# build_slot.sh <slot directory> <slots> <command...>
# Runs the command once it holds one of <slots> lock files in the directory, shared by every build of
# this user on the machine, so that side-by-side builds together run no more compiles and links than
# the machine's memory holds. The lock goes with the process when the command ends.
set -u
slot_dir=$1 slots=$2
shift 2
mkdir -p "$slot_dir" 2>/dev/null
while :; do
  for ((slot = 0; slot < slots; slot++)); do
    exec {lock_fd}>>"$slot_dir/$slot" || break 2
    if flock -n "$lock_fd"; then
      "$@"
      exit $?
    fi
    exec {lock_fd}>&-
  done
  sleep 0.2
done
# The directory is not writable: run without a slot rather than not at all.
exec "$@"
