#!/usr/bin/env bash
# A sweep: a family of setups run and compared in one page. The family is
# a base setup and each of its single-rule voids (the base with one of its
# enabled transfer rules voided): for the shipped setup, 22 runs.
#
# Usage: scripts/sweep.sh [OPTIONS] SETUP_FILE OUT_DIR
#   --program PATH  the thistle-search to run (default: build/thistle-search
#                   beside this script's checkout, else thistle-search on PATH)
#   --cores N       cores to share out among the runs (default: nproc)
#   --parallel P    runs at once (default: as many as the cores allow, each
#                   with at least one core); each run gets N / P threads
#   --rules "R..."  void only these rules (2 to 22; default every rule the
#                   base enables)
#   --slurm         do not run: write the setups and OUT_DIR/setups.list and
#                   print the two sbatch commands (scripts/sweep.sbatch, a job
#                   array of one task per setup, then the comparison after it)
#   --compare-only  only the comparison, of the runs already in OUT_DIR/runs
#
# Writes OUT_DIR/setups/NAME.txt, OUT_DIR/runs/NAME.jsonl (NAME: base, and
# void-R for rule R voided), then OUT_DIR/compare.txt (the terminal's
# comparison) and OUT_DIR/compare.html (the page). Exits 0 when every run
# finished and the comparison was written, whether the runs differ or not
# (--compare's 1); non-zero otherwise, naming what failed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=""
cores=$(nproc 2>/dev/null || echo 1)
parallel=0
rules=""
mode=loop

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
die() { echo "sweep.sh: $*" >&2; exit 2; }

while [ $# -gt 0 ]; do
  case $1 in
    --program) program=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --rules) rules=$2; shift 2 ;;
    --slurm) mode=slurm; shift ;;
    --compare-only) mode=compare; shift ;;
    -h|--help) usage ;;
    --) shift; break ;;
    -*) die "unknown option '$1'" ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
setup=$1
out=$2
[ -r "$setup" ] || die "cannot read setup file '$setup'"
case $cores in ''|*[!0-9]*|0) die "--cores needs a whole number of at least 1" ;; esac
case $parallel in ''|*[!0-9]*) die "--parallel needs a whole number" ;; esac
if [ -z "$program" ]; then
  if [ -x "$here/../build/thistle-search" ]; then program=$here/../build/thistle-search
  else program=$(command -v thistle-search) || die "no thistle-search (give --program)"; fi
fi

# 1. The family: the base's 23 lines, and per rule a copy with its line 0.
mkdir -p "$out/setups" "$out/runs"
mapfile -t lines < <(head -n 23 "$setup")
[ ${#lines[@]} -eq 23 ] || die "setup file '$setup' has fewer than 23 lines"
printf '%s\n' "${lines[@]}" > "$out/setups/base.txt"
names=(base)
if [ -z "$rules" ]; then
  for r in $(seq 2 22); do
    # A rule the base already voids gives the base again.
    [ "$(awk '{ print $1 + 0 }' <<<"${lines[r - 2]}")" != 0 ] && rules="$rules $r"
  done
fi
for r in $rules; do
  case $r in ''|*[!0-9]*) die "rule '$r' is not a number from 2 to 22" ;; esac
  if [ "$r" -lt 2 ] || [ "$r" -gt 22 ]; then die "rule '$r' is not a number from 2 to 22"; fi
  family=("${lines[@]}")
  family[r - 2]=0
  printf '%s\n' "${family[@]}" > "$out/setups/void-$r.txt"
  names+=("void-$r")
done
printf '%s\n' "${names[@]}" > "$out/setups.list"

compare() {
  local files=()
  for name in "${names[@]}"; do files+=("$out/runs/$name.jsonl"); done
  # --compare: 0 the same, 1 they differ, 2 trouble.
  for format in text html; do
    local to=$out/compare.txt
    [ $format = html ] && to=$out/compare.html
    local status=0
    "$program" --compare --format $format -o "$to" "${files[@]}" || status=$?
    [ $status -le 1 ] || die "the comparison failed (exit $status)"
  done
  tail -n 1 "$out/compare.txt"
  echo "page: $out/compare.html"
}

case $mode in
  slurm)
    n=${#names[@]}
    echo "# the runs, one array task per setup, then the comparison after them all:"
    echo "job=\$(sbatch --parsable --array=0-$((n - 1)) $here/sweep.sbatch '$program' '$out')"
    echo "sbatch --dependency=afterok:\$job --wrap \"$here/sweep.sh --compare-only --program '$program' --rules '${rules# }' '$setup' '$out'\""
    exit 0 ;;
  compare) compare; exit 0 ;;
esac

# 2. The runs, the cores shared out: P at once, each on N / P threads.
[ "$parallel" -gt 0 ] || parallel=$(( cores < ${#names[@]} ? cores : ${#names[@]} ))
jobs=$(( cores / parallel > 0 ? cores / parallel : 1 ))
echo "sweep: ${#names[@]} runs, $parallel at once, $jobs threads each" >&2
failed=0
running=0
for name in "${names[@]}"; do
  if [ $running -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  "$program" --jobs "$jobs" --no-progress --format jsonl -o "$out/runs/$name.jsonl" \
    "$out/setups/$name.txt" &
  running=$((running + 1))
done
while [ $running -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ $failed -eq 0 ] || die "a run failed (see above); its output is in $out/runs"

# 3. One comparison of them all.
compare
