#!/usr/bin/env bash
# Paired runs (A B A B ...) of the MPI program as HOSTS processes of JOBS
# threads: A on HOSTS hosts of network namespaces whose links are delayed by
# DELAY ms (scripts/netns-hosts.sh), B on this machine alone (mpirun's
# defaults: shared memory). Prints each pair, the medians and B/A (the
# speed over the network as a share of one machine's), with the machine's
# load average before and after. Every output must be the reference's.
#
# Usage (as root): bench/netns_hosts_bench.sh MPI_BINARY SETUP REFERENCE_OUTPUT
#   environment: PAIRS (default 5), HOSTS (4), JOBS (3), DELAY (1+0.5; none:
#   plain links)
set -euo pipefail
mpi=$1 setup=$2 reference=$3
pairs=${PAIRS:-5} hosts=${HOSTS:-4} jobs=${JOBS:-3} delay=${DELAY:-1+0.5}
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
root=()
[ "$(id -u)" -ne 0 ] || root=(--allow-run-as-root)

# The seconds that "$@" took (for the hosts, mpirun's own, without making
# and removing them).
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$out" 2>"$err"
  end=$(date +%s.%N)
  cmp -s "$out" "$reference" || { echo "output differs from $reference: $*" >&2; exit 1; }
  if grep -q 'the job took' "$err"; then
    sed -n 's/.*the job took \([0-9.]*\) seconds.*/\1/p' "$err"
  else
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
  fi
}
delay_args=(--delay "$delay")
[ "$delay" != none ] || delay_args=()
args=(--no-progress --jobs "$jobs" "$setup")
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
echo "pair  hosts_s  one_machine_s  ($hosts processes of $jobs threads, links $delay ms)"
a=() b=()
for ((i = 1; i <= pairs; i++)); do
  ta=$(seconds "$here/scripts/netns-hosts.sh" --hosts "$hosts" "${delay_args[@]}" -- "$mpi" "${args[@]}")
  tb=$(seconds mpirun "${root[@]}" --oversubscribe --bind-to none -np "$hosts" "$mpi" "${args[@]}")
  echo "$i     $ta    $tb"
  a+=("$ta") b+=("$tb")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ma=$(median "${a[@]}") mb=$(median "${b[@]}")
echo "median hosts $ma s, one machine $mb s: one machine / hosts = $(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.3f", b / a }')"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
