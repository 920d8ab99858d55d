#!/usr/bin/env bash
# What checkpoints cost: thistle-search on each setup with and without
# --checkpoint (at the default interval, plus its first save, the one after
# the first pass and the last), each BENCH_RUNS times, interleaved. Reports
# the median wall times and their ratio; the two outputs must be the same.
#
# Usage: bench/checkpoint_cost.sh [BUILD_DIR]   (default build-bench)
# Environment: BENCH_RUNS (default 3), BENCH_JOBS (default nproc),
# CHECKPOINT_SETUPS (default setup_voids.txt and bench/setups/wide/*.txt).
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$src/bench/lib.sh"
build=${1:-$src/build-bench}
runs=${BENCH_RUNS:-3}
jobs=${BENCH_JOBS:-$(nproc)}
program=$build/thistle-search
[ -x "$program" ] || { echo "checkpoint_cost: $program is missing" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT


echo "Checkpoint cost: $runs runs per mode, --jobs $jobs, medians of wall time"
if [ -n "${CHECKPOINT_SETUPS:-}" ]; then
  # shellcheck disable=SC2206
  setups=($CHECKPOINT_SETUPS)
else
  setups=("$src/setup_voids.txt" "$src"/bench/setups/wide/*.txt)
fi
for setup in "${setups[@]}"; do
  plain="" saved=""
  for ((r = 1; r <= runs; r++)); do
    start=$(date +%s%N)
    "$program" --jobs "$jobs" -o "$tmp/plain.txt" "$setup"
    plain+="$(seconds "$start" "$(date +%s%N)") "
    rm -f "$tmp/ck" "$tmp/ck.prev"
    start=$(date +%s%N)
    "$program" --jobs "$jobs" -o "$tmp/saved.txt" --checkpoint "$tmp/ck" "$setup"
    saved+="$(seconds "$start" "$(date +%s%N)") "
    cmp -s "$tmp/plain.txt" "$tmp/saved.txt" || {
      echo "checkpoint_cost: outputs differ on $setup" >&2; exit 1; }
  done
  # shellcheck disable=SC2086
  p=$(median $plain)
  # shellcheck disable=SC2086
  s=$(median $saved)
  echo "setup $(basename "$setup"): plain ${p}s (${plain% }), with --checkpoint ${s}s (${saved% })"
  awk -v p="$p" -v s="$s" 'BEGIN { printf "  checkpoint/plain = %.4f (%+.2f%%)\n", s / p, 100 * (s / p - 1) }'
done
