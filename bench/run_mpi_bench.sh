#!/usr/bin/env bash
# MPI figures on one machine: the search as R processes of T threads under
# mpirun (thistle-search-mpi) against one process of R x T threads
# (thistle-search --jobs R*T), each run several times, interleaved. Reports
# per setup the median wall times, the speed of the MPI run as a share of
# the single process's, and what process 0 saw: spans evaluated on its own
# threads and sent to the others, messages, messages per second, and
# evaluations per message. Fails unless every run prints the same output.
#
# Usage: bench/run_mpi_bench.sh [BUILD_DIR]   (default build-bench)
# Environment: BENCH_RUNS (default 3), BENCH_MPI_RANKS (R, default 3),
# BENCH_MPI_THREADS (T, default 4), BENCH_MPI_SETUPS (setup files, default
# the shipped setup_voids.txt and bench/mpi-setups/*.txt).
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$src/bench/lib.sh"
build=${1:-$src/build-bench}
runs=${BENCH_RUNS:-3}
ranks=${BENCH_MPI_RANKS:-3}
threads=${BENCH_MPI_THREADS:-4}
total=$((ranks * threads))
program=$build/thistle-search
mpi_program=$build/thistle-search-mpi

for f in "$program" "$mpi_program"; do
  [ -x "$f" ] || { echo "run_mpi_bench: $f is missing (make mpi, or make bench)" >&2; exit 2; }
done
command -v mpirun >/dev/null || { echo "run_mpi_bench: mpirun is missing (make mpi)" >&2; exit 2; }
mpirun_args=(--oversubscribe --bind-to none -np "$ranks")
[ "$(id -u)" -ne 0 ] || mpirun_args=(--allow-run-as-root "${mpirun_args[@]}")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT


echo "MPI runs: $ranks processes x $threads threads against 1 process x $total threads;" \
     "$runs runs each, medians of wall time; nproc=$(nproc)"
failed=0
if [ -n "${BENCH_MPI_SETUPS:-}" ]; then
  # Word splitting of the list is intended.
  # shellcheck disable=SC2206
  setups=($BENCH_MPI_SETUPS)
else
  setups=("$src/setup_voids.txt" "$src"/bench/mpi-setups/*.txt)
fi
for setup in "${setups[@]}"; do
  name=$(basename "$setup")
  single=() spread=() stats=""
  reference=""
  for ((r = 1; r <= runs; r++)); do
    start=$(date +%s%N)
    "$program" --jobs "$total" "$setup" >"$tmp/single" 2>"$tmp/err" || {
      echo "run_mpi_bench: thistle-search failed on $name:" >&2; cat "$tmp/err" >&2; exit 1; }
    end=$(date +%s%N)
    single+=("$(seconds "$start" "$end")")
    start=$(date +%s%N)
    THISTLE_MPI_STATS=1 mpirun "${mpirun_args[@]}" "$mpi_program" --jobs "$threads" "$setup" \
      >"$tmp/spread" 2>"$tmp/err" || {
      echo "run_mpi_bench: thistle-search-mpi failed on $name:" >&2; cat "$tmp/err" >&2; exit 1; }
    end=$(date +%s%N)
    spread+=("$(seconds "$start" "$end")")
    stats=$(grep -E '^thistle-search: spans ' "$tmp/err" | tail -n 1)
    [ -n "$reference" ] || reference=$(sha256sum <"$tmp/single" | cut -c1-16)
    for out in single spread; do
      if [ "$(sha256sum <"$tmp/$out" | cut -c1-16)" != "$reference" ]; then
        echo "MISMATCH $name run $r: $out output differs" >&2
        failed=1
      fi
    done
  done
  s=$(median "${single[@]}")
  m=$(median "${spread[@]}")
  echo
  echo "setup $name: output sha256=$reference lines=$(wc -l <"$tmp/single")"
  printf '  %-22s %10s  %s\n' mode "median s" "runs s"
  printf '  %-22s %10.3f  %s\n' "1 x $total threads" "$s" "${single[*]}"
  printf '  %-22s %10.3f  %s\n' "$ranks x $threads threads (MPI)" "$m" "${spread[*]}"
  echo "$stats" | awk -v s="$s" -v m="$m" '{
    # thistle-search: spans local L remote R; messages sent S received V; start-overs K; evaluations E
    local_spans = $4; remote = $6; sent = $9; received = $11; evaluations = $15
    messages = sent + received
    printf "  MPI speed / single process = %.2f\n", s / m
    printf "  process 0: spans local %d, remote %d; messages %d (%.0f per second), %.0f evaluations per message\n",
           local_spans, remote, messages, messages / m, messages ? evaluations / messages : 0 }'
done

if [ "$failed" != 0 ]; then
  echo "run_mpi_bench: FAILED: outputs differ (see MISMATCH above)" >&2
  exit 1
fi
