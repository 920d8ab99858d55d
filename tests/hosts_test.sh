#!/usr/bin/env bash
# The MPI program over hosts made of network namespaces (scripts/netns-hosts.sh),
# one process a host, every link delayed by 1 ms, more or less 0.5 ms.
#
#   hosts_test.sh SOURCE_DIR MPI_BINARY SEARCH_BINARY same N
#     the shipped setup over N hosts gives the recorded output
#   hosts_test.sh SOURCE_DIR MPI_BINARY SEARCH_BINARY cut N HOST TIMEOUT [RETRIES]
#     HOST's link is cut mid-run: the job fails within --rank-timeout
#     TIMEOUT and a few seconds, having written what it committed, and the
#     checkpoint goes on on one machine to the recorded output. RETRIES
#     lowers the hosts' TCP retransmissions (--tcp-retries), which a
#     timeout shorter than the keepalive's needs.
#
# Exits 77 (skipped, with a note) where the hosts cannot be made.
set -euo pipefail
src=$1 mpi=$2 search=$3 mode=$4 hosts=$5
golden=$src/tests/golden/default_setup.txt
setup=$src/setup_voids.txt
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() { echo "FAIL: $*" >&2; exit 1; }

run_hosts() {
  local status=0
  "$src/scripts/netns-hosts.sh" --hosts "$hosts" --delay 1+0.5 "$@" 2>err.txt || status=$?
  cat err.txt >&2
  [ $status -ne 77 ] || exit 77
  return $status
}

case $mode in
  same)
    run_hosts -- "$mpi" --no-progress --jobs 1 "$setup" >out.txt ||
      fail "the job over $hosts hosts failed"
    cmp out.txt "$golden" || fail "$hosts hosts: the output differs from $golden"
    echo "$hosts hosts with 1+-0.5 ms links: the recorded output"
    ;;
  cut)
    host=$6 timeout=$7 retries=${8:-}
    # Small spans: many messages across the delayed links, so that the run
    # is still going when the link is cut.
    export THISTLE_MPI_SPANS=8,1024,256,1024
    status=0
    run_hosts ${retries:+--tcp-retries "$retries"} --cut "$host@4" -- -x THISTLE_MPI_SPANS \
      "$mpi" --no-progress --jobs 1 --rank-timeout "$timeout" --checkpoint cp \
      --checkpoint-every 0.2 -o out.txt "$setup" || status=$?
    [ $status -ne 0 ] || fail "the job ended well with h$host cut off"
    after=$(sed -n 's/.*the job ended \([0-9.]*\) seconds after the cut.*/\1/p' err.txt)
    [ -n "$after" ] || fail "the job ended before the cut (make the run longer)"
    awk -v a="$after" -v t="$timeout" 'BEGIN { exit !(a <= t + 10) }' ||
      fail "the job went on $after s after the cut (--rank-timeout $timeout)"
    [ -s out.txt ] || fail "no output before the cut"
    cmp -s out.txt <(head -c "$(stat -c %s out.txt)" "$golden") ||
      fail "the output before the cut is not the recorded output's start"
    "$search" --no-progress --jobs 2 --checkpoint cp --resume -o out.txt "$setup" ||
      fail "the checkpoint does not go on"
    cmp out.txt "$golden" || fail "resumed: the output differs from $golden"
    echo "h$host of $hosts cut: the job ended $after s after, and resumes to the recorded output"
    ;;
  *) fail "unknown mode $mode" ;;
esac
