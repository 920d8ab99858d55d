#!/usr/bin/env bash
# The man page and the manual against the programs themselves.
#
#   docs_test.sh render MAN_PAGE
#     the page renders with no warning from groff -ww, directly and through
#     man -l;
#   docs_test.sh options MAN_PAGE MANUAL [--mpi MPIEXEC] PROGRAM [LAUNCHER...]
#     every option that PROGRAM --help lists (run live, through LAUNCHER when
#     given, e.g. an emulator; with --mpi, as one process of an MPI job) is
#     named in the man page and in the manual.
set -euo pipefail

fail() { echo "docs_test: $*" >&2; exit 1; }

render() {
  local page=$1 warnings
  [ -f "$page" ] || fail "no man page at $page"
  warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1 >/dev/null) || fail "groff failed on $page"
  [ -z "$warnings" ] || fail "groff -ww warns on $page: $warnings"
  warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) || fail "man -l failed on $page"
  [ -z "$warnings" ] || fail "man -l warns on $page: $warnings"
  echo "docs_test: $page renders without warnings"
}

# Whether `option` stands as a word of its own in the text on stdin (not as
# a part of a longer option: --progress is not in --no-progress).
names() { grep -Eq -- "(^|[^A-Za-z0-9-])$1([^A-Za-z0-9-]|\$)"; }

options() {
  local page=$1 manual=$2; shift 2
  local run=()
  if [ "$1" = --mpi ]; then
    run=("$2")
    [ "$(id -u)" -ne 0 ] || run+=(--allow-run-as-root)
    run+=(--oversubscribe -np 1)
    shift 2
  fi
  local program=$1; shift
  run=("$@" "${run[@]}" "$program" --help)
  local help
  help=$("${run[@]}") || fail "'${run[*]}' failed"
  # Option lines of --help start with two spaces and a dash ("  -j, --jobs N").
  local found
  found=$(printf '%s\n' "$help" | grep -E '^  -' |
          sed -E 's/^  ((-[A-Za-z], )?--?[A-Za-z][A-Za-z0-9-]*).*/\1/' | tr ',' '\n' | tr -d ' ')
  [ -n "$found" ] || fail "no options found in the --help of $program"
  # The page's source with roff's escapes for hyphens and fonts taken out.
  local source
  source=$(sed -E 's/\\-/-/g; s/\\f[BIRP]//g' "$page")
  local missing=0 count=0 option
  for option in $found; do
    count=$((count + 1))
    # A here-string, not a pipe: grep -q stops reading at the first match,
    # and a writer killed by SIGPIPE would fail the pipeline.
    if ! names "$option" <<< "$source"; then
      echo "docs_test: $option (in $(basename "$program") --help) is not in $page" >&2
      missing=1
    fi
    if ! names "$option" < "$manual"; then
      echo "docs_test: $option (in $(basename "$program") --help) is not in $manual" >&2
      missing=1
    fi
  done
  [ $missing -eq 0 ] || exit 1
  echo "docs_test: the $count options of $(basename "$program") --help are in the man page and the manual"
}

case ${1:-} in
  render) render "$2" ;;
  options) shift; options "$@" ;;
  *) fail "usage: docs_test.sh render PAGE | options PAGE MANUAL [--mpi MPIEXEC] PROGRAM [LAUNCHER...]" ;;
esac
