#!/usr/bin/env bash
# Length 6, measured once: thistle-search at --jobs BENCH_JOBS (default
# nproc) on each setup of bench/long-setups/ (the shipped rules and
# roughness, length 6), with a checkpoint, so that a sitting stopped by
# Ctrl-C, SIGTERM or the end of a session goes on from where it stood when
# the same command runs again. Each sitting's wall, user and system time
# go to a log beside the checkpoint; once the run is complete the script
# prints their sums, the share of the cores kept busy, the evaluations, the
# output's lines and its sha256, and a later call prints them again without
# running anything.
#
# Usage: bench/run_long_bench.sh [BUILD_DIR]   (default build-bench)
# Environment: BENCH_JOBS (default nproc), BENCH_LONG_DIR (default
# BUILD_DIR/long), BENCH_LONG_FRESH=1 to throw the saved state away first,
# BENCH_LONG_SETUPS to name other setup files.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
jobs=${BENCH_JOBS:-$(nproc)}
dir=${BENCH_LONG_DIR:-$build/long}
program=$build/thistle-search
[ -x "$program" ] || { echo "run_long_bench: $program is missing" >&2; exit 2; }
mkdir -p "$dir"
# A Ctrl-C or SIGTERM reaches the program too, which saves and stops; the
# script then logs the sitting before it ends.
stopped=0
trap 'stopped=1' INT TERM

if [ -n "${BENCH_LONG_SETUPS:-}" ]; then
  # shellcheck disable=SC2206
  setups=($BENCH_LONG_SETUPS)
else
  setups=("$src"/bench/long-setups/*.txt)
fi
for setup in "${setups[@]}"; do
  name=$(basename "$setup" .txt)
  ckpt=$dir/$name.ckpt out=$dir/$name.out log=$dir/$name.sittings
  if [ "${BENCH_LONG_FRESH:-0}" = 1 ]; then
    rm -f "$ckpt" "$ckpt.prev" "$ckpt.tmp" "$out" "$log"
  fi
  if ! grep -qx 'complete 1' "$ckpt" 2>/dev/null; then
    echo "Length bench $name: --jobs $jobs, checkpoint $ckpt (a stopped sitting goes on next time)"
    # The shell's own `time`: it reports a sitting that a signal ended too
    # (GNU time dies with the program's group on SIGTERM).
    status=0
    TIMEFORMAT='%R %U %S'
    { time "$program" --jobs "$jobs" --no-progress -o "$out" --checkpoint "$ckpt" \
        --resume "$setup" 2>&3 || status=$?; } 3>&2 2> "$dir/$name.time"
    # One line per sitting: wall, user and system seconds, exit status.
    echo "$(tail -n 1 "$dir/$name.time") $status" >> "$log"
    if [ "$status" != 0 ] || [ "$stopped" = 1 ]; then
      echo "run_long_bench: $name stopped (exit $status); run again to go on" >&2
      exit "$status"
    fi
  fi
  awk -v jobs="$jobs" -v name="$name" '
    { wall += $1; cpu += $2 + $3; n++ }
    END { printf "setup %s: %d sitting(s), wall %.1f s (%.1f min), cpu %.1f s, %.0f %% of %d cores busy\n",
                 name, n, wall, wall / 60, cpu, 100 * cpu / (jobs * wall), jobs }' "$log"
  echo "  evaluations=$(awk '$1 == "evaluations" { print $2 }' "$ckpt") lines=$(wc -l < "$out")" \
       "sha256=$(sha256sum < "$out" | cut -c1-16)"
done
