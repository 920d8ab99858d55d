#!/usr/bin/env bash
# Whole-run figures: for the shipped setup and each setup in bench/setups/,
# the search with the straightforward evaluation (--reference), with the fast
# one on one thread (--jobs 1) and on every core (--jobs N, N from nproc),
# each run several times, interleaved so that a burst of load on the shared
# machine spreads over the modes. Reports per mode the median wall time and
# the peak RSS, and per setup the ratios and the signature of the run: the
# number of plans evaluated, the number of results and a digest of the
# output. The signature must be the same in every run of every mode, and
# the program itself (thistle-search --jobs N) must print the same output;
# otherwise the script fails.
#
# With BENCH_SOFT_BUILD naming a build made with THISTLE_SOFT_EXTENDED=ON, a
# fourth mode runs its search at --jobs 1 (SoftExtended in place of the
# hardware long double), interleaved with the others, and the ratio to the
# hardware build's --jobs 1 is reported; its signature must match too.
#
# Each --jobs N run (N > 1) comes right after an untimed one of its own:
# every other mode runs on one core, and on the shared virtual machine a
# run that starts on cores idle for seconds is mostly slower than the same
# run started right after another (by up to 13 %: the cost of the machine
# waking them, not of the program). The per-core figure is taken from the
# runs on warm cores, as the machine's ceiling (single-thread runs at
# once) is; the untimed runs' times are shown too, as "jobs N cold", with
# the per-core figure they give. BENCH_WARM=0 leaves the extra runs out.
#
# Setups too long for the other modes (bench/setups/wide/) run at
# --jobs N only: median wall time, peak RSS, the share of the N cores the
# run kept busy (user + system time over N times the wall time) and the
# signature, which must be the same in every run.
#
# Usage: bench/run_bench.sh [BUILD_DIR]   (default build-bench)
# Environment: BENCH_RUNS (runs per mode, default 3), BENCH_JOBS (N),
# BENCH_SETUPS (setup files, default the shipped setup_voids.txt and
# bench/setups/*.txt), BENCH_SOFT_BUILD,
# BENCH_MODES (some of: reference jobs1 jobsN soft1; default all of them,
# soft1 only with BENCH_SOFT_BUILD), BENCH_WIDE_SETUPS (setups run at
# --jobs N only, default bench/setups/wide/*.txt; empty for none),
# BENCH_WARM (1: an untimed run before each timed --jobs N run; default 1).
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$src/bench/lib.sh"
build=${1:-$src/build-bench}
runs=${BENCH_RUNS:-3}
warm=${BENCH_WARM:-1}
cores=$(nproc)
jobs_n=${BENCH_JOBS:-$cores}
runner=$build/bench/search_run
program=$build/thistle-search
soft_build=${BENCH_SOFT_BUILD:-}
soft_runner=${soft_build:+$soft_build/bench/search_run}

for f in "$runner" "$program" $soft_runner /usr/bin/time; do
  [ -x "$f" ] || { echo "run_bench: $f is missing (build with THISTLE_BENCH=ON)" >&2; exit 2; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

modes=(reference jobs1 jobsN)
[ -z "$soft_build" ] || modes+=(soft1)
if [ -n "${BENCH_MODES:-}" ]; then
  # shellcheck disable=SC2206
  modes=($BENCH_MODES)
  for m in "${modes[@]}"; do
    case $m in
      reference|jobs1|jobsN) ;;
      soft1) [ -n "$soft_build" ] || { echo "run_bench: soft1 needs BENCH_SOFT_BUILD" >&2; exit 2; } ;;
      *) echo "run_bench: unknown mode $m in BENCH_MODES" >&2; exit 2 ;;
    esac
  done
fi
mode_args() {
  case $1 in
    reference) echo "--reference" ;;
    jobs1|soft1) echo "--jobs 1" ;;
    jobsN) echo "--jobs $jobs_n" ;;
  esac
}
mode_runner() {
  case $1 in
    soft1) echo "$soft_runner" ;;
    *) echo "$runner" ;;
  esac
}
mode_name() {
  case $1 in
    jobsN) echo "jobs $jobs_n" ;;
    jobs1) echo "jobs 1" ;;
    soft1) echo "soft jobs 1" ;;
    *) echo "$1" ;;
  esac
}


echo "Whole runs: $runs runs per mode, medians of wall time; nproc=$cores, jobs N=$jobs_n"
failed=0
# Word splitting of BENCH_SETUPS and of the mode arguments is intended.
# shellcheck disable=SC2086
for setup in ${BENCH_SETUPS:-"$src"/setup_voids.txt "$src"/bench/setups/*.txt}; do
  name=$(basename "$setup")
  declare -A walls=() rss=()
  signature=""
  agree="same in all $((runs * ${#modes[@]})) runs"
  cold=""
  for ((r = 1; r <= runs; r++)); do
    for m in "${modes[@]}"; do
      if [ "$m" = jobsN ] && [ "$warm" = 1 ] && [ "$jobs_n" -gt 1 ]; then
        # The untimed run on the cores that the single-thread modes left
        # idle: its output is checked like the others', its time kept apart.
        start=$(date +%s%N)
        "$runner" --jobs "$jobs_n" "$setup" >"$tmp/warm" 2>"$tmp/err" || {
          echo "run_bench: $name $(mode_name "$m") failed:" >&2; cat "$tmp/err" >&2; exit 1; }
        end=$(date +%s%N)
        cold+="$(seconds "$start" "$end") "
        if [ -n "$signature" ] && ! cmp -s "$tmp/warm" "$tmp/out"; then
          echo "MISMATCH $name $(mode_name "$m") untimed run $r: other output" >&2
          failed=1
          agree="RUNS DISAGREE"
        fi
      fi
      start=$(date +%s%N)
      # shellcheck disable=SC2046
      /usr/bin/time -f %M -o "$tmp/rss" "$(mode_runner "$m")" $(mode_args "$m") "$setup" >"$tmp/out" 2>"$tmp/err" || {
        echo "run_bench: $name $(mode_name "$m") failed:" >&2; cat "$tmp/err" >&2; exit 1; }
      end=$(date +%s%N)
      walls[$m]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') "
      rss[$m]+="$(tail -n 1 "$tmp/rss") "
      counts=$(grep -E '^evaluations=' "$tmp/err" | tail -n 1)
      sig="$counts sha256=$(sha256sum <"$tmp/out" | cut -c1-16) lines=$(wc -l <"$tmp/out")"
      if [ -z "$signature" ]; then
        signature=$sig
      elif [ "$sig" != "$signature" ]; then
        echo "MISMATCH $name $(mode_name "$m") run $r: $sig, expected $signature" >&2
        failed=1
        agree="RUNS DISAGREE"
      fi
    done
  done
  # The benchmark driver must print what the program prints.
  "$program" --jobs "$jobs_n" "$setup" >"$tmp/program" 2>"$tmp/err" || {
    echo "run_bench: thistle-search failed on $name:" >&2; cat "$tmp/err" >&2; exit 1; }
  if ! cmp -s "$tmp/out" "$tmp/program"; then
    echo "MISMATCH $name: thistle-search --jobs $jobs_n prints other output than search_run" >&2
    failed=1
    agree="$agree; thistle-search DIFFERS"
  fi

  echo
  about=$(awk 'NR <= 21 && $1 == 0 { v = v " " NR + 1 } NR == 22 { r = $1 } NR == 23 { l = $1 }
    END { printf "length %s, roughness %s, %s", l, r, v == "" ? "all rules" : "rules" v " voided" }' "$setup")
  echo "setup $name: $about"
  echo "  signature: $signature ($agree)"
  printf '  %-12s %10s  %-28s %14s\n' mode "median s" "runs s" "peak RSS KiB"
  declare -A med=()
  for m in "${modes[@]}"; do
    # shellcheck disable=SC2086
    med[$m]=$(median ${walls[$m]})
    # shellcheck disable=SC2086
    peak=$(printf '%s\n' ${rss[$m]} | sort -n | tail -n 1)
    printf '  %-12s %10.3f  %-28s %14s\n' "$(mode_name "$m")" "${med[$m]}" "${walls[$m]% }" "$peak"
  done
  if [ -n "$cold" ]; then
    # shellcheck disable=SC2086
    med[cold]=$(median $cold)
    printf '  %-12s %10.3f  %-28s %14s\n' "jobs $jobs_n cold" "${med[cold]}" "${cold% }" "(untimed)"
  fi
  if [ -n "${med[reference]:-}" ] && [ -n "${med[jobs1]:-}" ] && [ -n "${med[jobsN]:-}" ]; then
    awk -v ref="${med[reference]}" -v j1="${med[jobs1]}" -v jn="${med[jobsN]}" -v n="$jobs_n" 'BEGIN {
      printf "  reference/jobs1 = %.1fx   jobs1/jobs%d = %.2fx   per-core efficiency = %.0f%%\n",
             ref / j1, n, j1 / jn, 100 * j1 / jn / n }'
    if [ -n "${med[cold]:-}" ]; then
      awk -v j1="${med[jobs1]}" -v jc="${med[cold]}" -v n="$jobs_n" 'BEGIN {
        printf "  per-core efficiency from idle cores (jobs %d cold) = %.0f%%\n", n, 100 * j1 / jc / n }'
    fi
  fi
  if [ -n "${med[soft1]:-}" ] && [ -n "${med[jobs1]:-}" ]; then
    awk -v j1="${med[jobs1]}" -v s1="${med[soft1]}" 'BEGIN {
      printf "  soft jobs1/jobs1 = %.2fx (SoftExtended against the hardware long double)\n", s1 / j1 }'
  fi
  unset walls rss med
done

# shellcheck disable=SC2086
for setup in ${BENCH_WIDE_SETUPS-"$src"/bench/setups/wide/*.txt}; do
  [ -f "$setup" ] || continue
  name=$(basename "$setup")
  walls="" rss="" busy="" signature="" agree="same in all $runs runs"
  for ((r = 1; r <= runs; r++)); do
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$tmp/rss" "$runner" --jobs "$jobs_n" "$setup" >"$tmp/out" 2>"$tmp/err" || {
      echo "run_bench: $name jobs $jobs_n failed:" >&2; cat "$tmp/err" >&2; exit 1; }
    end=$(date +%s%N)
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    walls+="$wall "
    read -r kib user sys < <(tail -n 1 "$tmp/rss")
    rss+="$kib "
    busy+="$(awk -v u="$user" -v s="$sys" -v w="$wall" -v n="$jobs_n" 'BEGIN { printf "%.2f", (u + s) / (w * n) }') "
    counts=$(grep -E '^evaluations=' "$tmp/err" | tail -n 1)
    sig="$counts sha256=$(sha256sum <"$tmp/out" | cut -c1-16) lines=$(wc -l <"$tmp/out")"
    if [ -z "$signature" ]; then
      signature=$sig
    elif [ "$sig" != "$signature" ]; then
      echo "MISMATCH $name jobs $jobs_n run $r: $sig, expected $signature" >&2
      failed=1
      agree="RUNS DISAGREE"
    fi
  done
  echo
  echo "setup $name (wide: jobs $jobs_n only)"
  echo "  signature: $signature ($agree)"
  # shellcheck disable=SC2086
  printf '  jobs %-6s median %.3f s  runs s: %s  peak RSS KiB %s  cores busy: %s\n' "$jobs_n" \
    "$(median $walls)" "${walls% }" "$(printf '%s\n' $rss | sort -n | tail -n 1)" "${busy% }"
done

if [ "$failed" != 0 ]; then
  echo "run_bench: FAILED: runs disagree (see MISMATCH above)" >&2
  exit 1
fi
