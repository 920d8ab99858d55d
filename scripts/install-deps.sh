#!/usr/bin/env bash
# Makes sure the Debian packages of the named groups (scripts/debian-packages.txt)
# are installed. Missing ones are installed with apt-get when running as root
# with apt; otherwise it prints the exact command to run and fails.
#
# Usage: scripts/install-deps.sh GROUP...
set -euo pipefail
list="$(cd "$(dirname "$0")" && pwd)/debian-packages.txt"
[ $# -gt 0 ] || { echo "usage: $0 GROUP..." >&2; exit 2; }

wanted=()
while read -r package groups; do
  case $package in ''|'#'*) continue ;; esac
  for g in "$@"; do
    case " $groups " in *" $g "*) wanted+=("$package"); break ;; esac
  done
done < <(sed 's/#.*//' "$list")
[ ${#wanted[@]} -gt 0 ] || exit 0

# Without dpkg this is not a Debian system: say what is needed and let the
# build find the libraries by itself.
if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: not a Debian system; make sure these are installed: ${wanted[*]}" >&2
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -gt 0 ] || exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Another apt or dpkg at work (a second build on this machine) holds its
  # lock: wait for it rather than fail.
  wait_lock=(-o DPkg::Lock::Timeout="${INSTALL_DEPS_LOCK_SECONDS:-600}")
  apt-get "${wait_lock[@]}" update -qq >&2 || true
  apt-get "${wait_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >&2
  exit 0
fi
echo "install-deps: missing Debian packages: ${missing[*]}" >&2
echo "install-deps: install them with: sudo apt-get install ${missing[*]}" >&2
exit 1
