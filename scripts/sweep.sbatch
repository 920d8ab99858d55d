#!/usr/bin/env bash
# One task of a sweep's Slurm job array: the setup on line
# SLURM_ARRAY_TASK_ID + 1 of OUT_DIR/setups.list (written by
# scripts/sweep.sh --slurm), run on the task's cores, its results in
# OUT_DIR/runs/NAME.jsonl. A task stopped by Slurm (time limit, preemption)
# goes on from its checkpoint when the array task is run again.
#
# Usage: sbatch --array=0-(RUNS-1) scripts/sweep.sbatch PROGRAM OUT_DIR
#SBATCH --job-name=thistle-sweep
#SBATCH --cpus-per-task=4
#SBATCH --output=thistle-sweep-%A_%a.log
set -euo pipefail

program=$1
out=$2
name=$(sed -n "$((SLURM_ARRAY_TASK_ID + 1))p" "$out/setups.list")
[ -n "$name" ] || { echo "no setup for task $SLURM_ARRAY_TASK_ID in $out/setups.list" >&2; exit 2; }
exec "$program" --jobs "${SLURM_CPUS_PER_TASK:-1}" --no-progress --format jsonl \
  --checkpoint "$out/runs/$name.checkpoint" --resume \
  -o "$out/runs/$name.jsonl" "$out/setups/$name.txt"
