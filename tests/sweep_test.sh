#!/usr/bin/env bash
# The sweep recipe (scripts/sweep.sh) on a small family: the length-2 setup
# and its 21 single-rule voids run as a shell loop, then compared; the
# Slurm path's commands and its array script's syntax.
#
#   sweep_test.sh SOURCE_DIR PROGRAM
set -euo pipefail

fail() { echo "sweep_test: $*" >&2; exit 1; }
[ $# -eq 2 ] || fail "usage: sweep_test.sh SOURCE_DIR PROGRAM"
source_dir=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A base of length 2 with rule 9 already void: its void is the base again
# and is left out, so the family is 21 runs.
{ for r in $(seq 2 22); do [ "$r" = 9 ] && echo 0 || echo 1; done; echo 2; echo 2; } > "$work/base.txt"
"$source_dir/scripts/sweep.sh" --program "$program" --cores 3 "$work/base.txt" "$work/out" \
  > "$work/log" 2>&1 || { cat "$work/log" >&2; fail "the loop sweep failed"; }
runs=$(find "$work/out/runs" -name '*.jsonl' | wc -l)
[ "$runs" -eq 21 ] || fail "21 runs expected, $runs found"
[ ! -e "$work/out/runs/void-9.jsonl" ] || fail "the void of a rule the base voids was run"
grep -q '^sweep: 21 runs, 3 at once, 1 threads each$' "$work/log" || fail "cores not shared out: $(head -1 "$work/log")"
# Each run is its setup's: one rule voided, the others as the base.
for r in $(seq 2 22); do
  [ "$r" = 9 ] && continue
  first=$(head -n 1 "$work/out/runs/void-$r.jsonl")
  voids=${first#*\"voids\":[}
  voids=${voids%%]*}
  want=$(for q in $(seq 2 22); do { [ "$q" = "$r" ] || [ "$q" = 9 ]; } && echo 0 || echo 1; done | paste -sd,)
  [ "$voids" = "$want" ] || fail "void-$r ran with voids $voids"
done
grep -q '^Summary: 21 runs differ:' "$work/out/compare.txt" || fail "no summary of 21 runs"
grep -q 'id="compare-data"' "$work/out/compare.html" || fail "no comparison page"
# The sweep's page is the comparison of the files it names.
mapfile -t files < <(sed "s|^|$work/out/runs/|; s|\$|.jsonl|" "$work/out/setups.list")
status=0
"$program" --compare --format html -o "$work/again.html" "${files[@]}" || status=$?
[ $status -eq 1 ] || fail "--compare of the runs exited $status"
cmp -s "$work/again.html" "$work/out/compare.html" || fail "the page is not the runs' comparison"

# A rule out of range is refused before anything runs.
if "$source_dir/scripts/sweep.sh" --program "$program" --rules "1" "$work/base.txt" "$work/bad" 2>/dev/null; then
  fail "rule 1 accepted"
fi

# Slurm: the array covers every setup, the comparison waits for it; the
# array task script parses.
"$source_dir/scripts/sweep.sh" --program "$program" --slurm --rules "3 7" "$work/base.txt" "$work/slurm" > "$work/slurm.txt"
grep -q -- "--array=0-2 .*sweep.sbatch" "$work/slurm.txt" || fail "array range: $(cat "$work/slurm.txt")"
grep -q -- "--dependency=afterok:" "$work/slurm.txt" || fail "no dependent comparison"
[ "$(paste -sd' ' "$work/slurm/setups.list")" = "base void-3 void-7" ] || fail "setups.list: $(cat "$work/slurm/setups.list")"
bash -n "$source_dir/scripts/sweep.sbatch" || fail "sweep.sbatch does not parse"
bash -n "$source_dir/scripts/sweep.sh" || fail "sweep.sh does not parse"
echo "sweep_test: the loop sweep of 21 runs and the Slurm recipe check out"
