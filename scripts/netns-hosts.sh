#!/usr/bin/env bash
# Runs an Open MPI job over N hosts made of network namespaces on this
# machine, one MPI process a host, talking TCP over a test network of their
# own, then tears it all down (also when the job or this script fails).
#
# Usage (as root):
#   scripts/netns-hosts.sh [OPTIONS] [--] PROGRAM [ARGS...]
#
#   --hosts N          hosts h0 .. hN-1 (default 4); mpirun and process 0
#                      are on h0
#   --delay MS[+VAR]   each host's link delays every frame, both ways, by
#                      MS milliseconds (VAR: randomly more or less by up to
#                      VAR), through a VDE hub and wirefilter (vde-switch,
#                      vde-wirefilter); default: no delay
#   --cut HOST@SECONDS cut HOST's link (0 .. N-1) SECONDS after the start;
#                      it stays cut. Says on standard error when it cut and
#                      how long the job went on after.
#   --tcp-retries N    the hosts' net.ipv4.tcp_retries2 (default: the
#                      kernel's, 15): how often TCP sends unacknowledged
#                      data again before it gives a connection up
#   --mca NAME VALUE   passed on to mpirun (repeatable)
#   --list             print the namespaces of earlier runs that are left
#   --clean            remove the namespaces of earlier runs whose script
#                      is gone, then exit
#
# The network: a namespace holding a bridge (the switch) and, for each host,
# a namespace with eth0 at 10.213.0.(I+1)/24, the end of a veth pair whose
# other end sits in the switch. No address outside these namespaces is ever
# used, and the machine's own interfaces and firewall are not touched.
# Every ARP entry is static, so that a delayed or cut link never waits for
# address resolution.
#
# With --delay, the host's veth end in the switch goes onto a bridge of its
# own with a tap device A; a VDE hub holds A, and wirefilter joins the hub
# to a second tap B on the main bridge: every frame of the host crosses
# wirefilter, in both directions. (wirefilter reads its plugs itself:
# through dpipe, frames are damaged.)
#
# mpirun gets what a job over real machines needs here:
#   --mca btl tcp,self, and oob/btl_tcp_if_include on the test network;
#   --mca rtc ^hwloc: with several Open MPI daemons on one machine, the
#     hwloc component sometimes crashes a daemon while it shares the
#     machine's topology;
#   oob_tcp_keepalive_time 2, _intvl 1, _probes 3: when a host is cut off,
#     mpirun learns within seconds that its daemon is gone; with Open MPI's
#     defaults it waits for it for minutes after the job has aborted.
# Exit status: the job's (mpirun's); 2 for a usage error; 77 when hosts
# cannot be made here (not root, no namespaces, a missing tool), said on
# standard error.
set -euo pipefail

prog=netns-hosts
say() { echo "$prog: $*" >&2; }
usage() { sed -n '6,24p' "$0" >&2; exit 2; }

hosts=4 delay= cut= retries= clean_only=0 list_only=0
extra_mca=()
while [ $# -gt 0 ]; do
  case $1 in
    --hosts) hosts=${2:?}; shift 2 ;;
    --delay) delay=${2:?}; shift 2 ;;
    --cut) cut=${2:?}; shift 2 ;;
    --tcp-retries) retries=${2:?}; shift 2 ;;
    --mca) extra_mca+=(--mca "${2:?}" "${3:?}"); shift 3 ;;
    --clean) clean_only=1; shift ;;
    --list) list_only=1; shift ;;
    --) shift; break ;;
    -h|--help) usage ;;
    -*) say "unknown option $1"; usage ;;
    *) break ;;
  esac
done
case $hosts in ''|*[!0-9]*) say "--hosts wants a number"; exit 2 ;; esac
[ "$hosts" -ge 1 ] && [ "$hosts" -le 200 ] || { say "--hosts: 1 to 200"; exit 2; }
case $retries in ''|[0-9]|1[0-5]) ;; *) say "--tcp-retries: 0 to 15"; exit 2 ;; esac
case $delay in ''|[0-9]*) ;; *) say "--delay wants MS or MS+VAR"; exit 2 ;; esac
if [ -n "$cut" ]; then
  cut_host=${cut%@*} cut_at=${cut#*@}
  case $cut_host$cut_at in *[!0-9.]*|'') say "--cut wants HOST@SECONDS"; exit 2 ;; esac
  [ "$cut_host" -lt "$hosts" ] || { say "--cut: no host $cut_host"; exit 2; }
fi
if [ $clean_only -eq 0 ] && [ $list_only -eq 0 ] && [ $# -eq 0 ]; then usage; fi

# Namespaces are named tsh<PID>-..., PID this script's: a run's leftovers
# (after a kill -9) are found by that prefix and removed once PID is gone,
# while runs side by side keep theirs.
skip() { say "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
for tool in ip unshare mpirun; do
  command -v $tool >/dev/null || skip "$tool not found"
done
if [ -n "$delay" ]; then
  for tool in vde_switch wirefilter; do
    command -v $tool >/dev/null ||
      skip "$tool not found (Debian: scripts/install-deps.sh hosts)"
  done
fi

# Kills every process inside namespace $1, then removes it with its devices.
remove_netns() {
  local ns=$1 pids round
  for round in 1 2 3 4 5 6 7 8 9 10; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [ -n "$pids" ] || break
    if [ "$round" -lt 6 ]; then kill $pids 2>/dev/null || true
    else kill -9 $pids 2>/dev/null || true; fi
    sleep 0.2
  done
  ip netns del "$ns" 2>/dev/null || true
}

stale() {
  local ns pid
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
    case $ns in tsh[0-9]*-*) ;; *) continue ;; esac
    pid=${ns#tsh}; pid=${pid%%-*}
    [ "$pid" != $$ ] && ! kill -0 "$pid" 2>/dev/null && echo "$ns"
  done
  return 0
}
if [ $list_only -eq 1 ]; then ip netns list | awk '$1 ~ /^tsh[0-9]+-/ {print $1}'; exit 0; fi
for ns in $(stale); do say "removing $ns, left by an earlier run"; remove_netns "$ns"; done
[ $clean_only -eq 0 ] || exit 0

p=tsh$$
sw=$p-sw
net=10.213.0
work=$(mktemp -d /tmp/$p.XXXXXX)
made=()
job= cutter=
teardown() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$job" ] && kill -0 "$job" 2>/dev/null; then
    kill -TERM -- "-$job" 2>/dev/null || true
    sleep 1
    kill -KILL -- "-$job" 2>/dev/null || true
  fi
  if [ -n "$cutter" ]; then kill $(pgrep -P "$cutter") "$cutter" 2>/dev/null || true; fi
  local ns
  for ns in "${made[@]}"; do remove_netns "$ns"; done
  rm -rf "$work"
  exit $status
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

ns_add() {
  ip netns add "$1" 2>/dev/null || skip "cannot make network namespaces here (ip netns add $1)"
  made+=("$1")
  ip -n "$1" link set lo up
}

ns_add "$sw"
ip -n "$sw" link add br0 type bridge
ip -n "$sw" link set br0 up
for ((i = 0; i < hosts; i++)); do
  ns_add "$p-h$i"
  ip link add eth0 netns "$p-h$i" type veth peer name v$i netns "$sw"
  ip -n "$p-h$i" addr add $net.$((i + 1))/24 dev eth0
  ip -n "$p-h$i" link set eth0 up
  [ -z "$retries" ] || ip netns exec "$p-h$i" sysctl -q -w net.ipv4.tcp_retries2="$retries"
  ip -n "$sw" link set v$i up
  if [ -z "$delay" ]; then
    ip -n "$sw" link set v$i master br0
    continue
  fi
  ip -n "$sw" tuntap add dev a$i mode tap
  ip -n "$sw" tuntap add dev b$i mode tap
  ip -n "$sw" link add bh$i type bridge
  ip -n "$sw" link set v$i master bh$i
  ip -n "$sw" link set a$i master bh$i
  ip -n "$sw" link set b$i master br0
  for dev in a$i b$i bh$i; do ip -n "$sw" link set $dev up; done
  ip netns exec "$sw" vde_switch --daemon --hub --tap a$i --sock "$work/hub$i" \
    </dev/null >"$work/hub$i.log" 2>&1
  # wirefilter ends at the end of its standard input: give it one that
  # stays open.
  ip netns exec "$sw" setsid -f sh -c \
    "sleep infinity | exec wirefilter -v '$work/hub$i:tap://b$i' -d '$delay'" \
    </dev/null >"$work/wire$i.log" 2>&1
done
for ((i = 0; i < hosts; i++)); do
  mac[i]=$(ip netns exec "$p-h$i" cat /sys/class/net/eth0/address)
done
for ((i = 0; i < hosts; i++)); do
  for ((j = 0; j < hosts; j++)); do
    [ $i -eq $j ] || ip -n "$p-h$i" neigh replace $net.$((j + 1)) lladdr "${mac[j]}" \
      dev eth0 nud permanent
  done
done
# The hubs and wirefilters are up once their logs say so.
if [ -n "$delay" ]; then
  for ((i = 0; i < hosts; i++)); do
    for _ in $(seq 50); do grep -q starting "$work/wire$i.log" && break; sleep 0.1; done
    grep -q starting "$work/wire$i.log" || { say "wirefilter of h$i did not start:"; cat "$work/wire$i.log" >&2; exit 1; }
  done
fi

# Open MPI's launch agent: runs the daemon's command line in the host's
# namespace, under the host's own name (its own UTS namespace), as ssh
# would run it on that machine.
cat >"$work/agent" <<EOF
#!/bin/sh
host=\$1; shift
exec ip netns exec "$p-\$host" unshare --uts sh -c "hostname \$host; \$*"
EOF
chmod +x "$work/agent"
for ((i = 0; i < hosts; i++)); do echo "h$i slots=1"; done >"$work/hostfile"

mpirun_args=(--hostfile "$work/hostfile" -np "$hosts" --map-by node --bind-to none
  --mca plm_rsh_agent "$work/agent"
  --mca btl tcp,self --mca pml ob1
  --mca oob_tcp_if_include $net.0/24 --mca btl_tcp_if_include $net.0/24
  --mca rtc ^hwloc
  --mca oob_tcp_keepalive_time 2 --mca oob_tcp_keepalive_intvl 1
  --mca oob_tcp_keepalive_probes 3)
[ "$(id -u)" -ne 0 ] || mpirun_args=(--allow-run-as-root "${mpirun_args[@]}")

say "$hosts hosts on $net.0/24${delay:+, links delayed by $delay ms}"
start=$(date +%s.%N)
# mpirun runs on h0, in a process group of its own (teardown ends it).
setsid ip netns exec "$p-h0" mpirun "${mpirun_args[@]}" "${extra_mca[@]}" "$@" &
job=$!
if [ -n "$cut" ]; then
  (
    sleep "$cut_at"
    ip -n "$sw" link set v$cut_host down
    date +%s.%N >"$work/cut"
    say "cut the link of h$cut_host"
  ) &
  cutter=$!
fi
status=0
wait "$job" || status=$?
job=
end=$(date +%s.%N)
if [ -f "$work/cut" ]; then
  say "the job ended $(awk -v a="$(cat "$work/cut")" -v b="$end" 'BEGIN{printf "%.1f", b - a}') seconds after the cut (status $status)"
fi
say "the job took $(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.2f", b - a}') seconds (status $status)"
exit $status
