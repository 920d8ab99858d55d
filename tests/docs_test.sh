#!/usr/bin/env bash
# The man page and the manual against the programs themselves.
#
#   docs_test.sh render MAN_PAGE
#     the page renders with no warning from groff -ww, directly and through
#     man -l;
#   docs_test.sh options MAN_PAGE MANUAL [--mpi MPIEXEC] PROGRAM [LAUNCHER...]
#     every option that PROGRAM --help lists (run live, through LAUNCHER when
#     given, e.g. an emulator; with --mpi, as one process of an MPI job) is
#     named in the man page and in the manual;
#   docs_test.sh facts SOURCE_DIR MAN_PAGE MANUAL
#     the facts the documents take from the code agree with it: every signal
#     the program handles (named in the sources that install handlers) is in
#     the man page and the manual; the checkpoint format's counts of
#     positions and step records are the plan's tables' sizes; every "at most
#     N results" is the number of result keys.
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

# The value of `constexpr int NAME = VALUE;` in FILE.
constant() {
  local value
  value=$(sed -nE "s/^constexpr int $1 = ([0-9]+);.*/\1/p" "$2")
  [ -n "$value" ] || fail "no constant $1 in $2"
  echo "$value"
}

# Fails unless every number that the pattern (with N for the number) finds
# in FILE is `want`, and it finds one at least.
says() {
  local file=$1 pattern=$2 want=$3 found=0 n
  for n in $(grep -oE -- "${pattern/N/[0-9,]+}" "$file" | grep -oE '[0-9][0-9,]*' | tr -d ,); do
    found=1
    [ "$n" = "$want" ] || fail "$file says '${pattern/N/$n}' where the code has $want"
  done
  [ $found -eq 1 ] || fail "$file no longer says '${pattern/N/$want}'"
}

facts() {
  local src=$1 page=$2 manual=$3
  # Code only: comments and strings taken out of the sources that install a
  # handler, then the signals they name (SIG_DFL and SIG_IGN are not).
  local signals
  signals=$(find "$src"/{base,plan,model,fast,search,view,resume,mpi,driver} -maxdepth 1 -name '*.cc' \
              -exec grep -lE '\<(sigaction|signal) *\(' {} + |
            xargs sed -E 's|//.*||; s/"([^"\\]|\\.)*"//g' | grep -oE '\<SIG[A-Z]+\>' | sort -u)
  [ -n "$signals" ] || fail "no signal handlers found under $src"
  local source sig missing=0
  source=$(sed -E 's/\\-/-/g; s/\\f[BIRP]//g' "$page")
  for sig in $signals; do
    names "$sig" <<< "$source" || { echo "docs_test: $sig is handled but not in $page" >&2; missing=1; }
    names "$sig" < "$manual" || { echo "docs_test: $sig is handled but not in $manual" >&2; missing=1; }
  done
  [ $missing -eq 0 ] || exit 1
  local format=$src/docs/checkpoint-format.md
  local positions records keys
  positions=$(constant kMaxSearchLength "$src/plan/garden_steps.h")
  records=$(($(constant kParkingStep "$src/plan/garden_steps.h") + 1))
  keys=$(constant kResultKeyCount "$src/model/thistle_state.h")
  says "$format" '`positions` N numbers' "$positions"
  says "$format" '`positions` \| the N entries' "$positions"
  says "$format" '`record` holds N records' "$records"
  says "$format" '`record` \| the N step records' "$records"
  local doc
  for doc in "$src"/README.md "$src"/docs/{manual,design,performance}.md; do
    ! grep -qE 'at most [0-9,]+ results' "$doc" || says "$doc" 'at most N results' "$keys"
  done
  echo "docs_test: the signals ($(echo $signals)), the checkpoint's $positions positions and" \
       "$records records, and the $keys result keys agree with the code"
}

case ${1:-} in
  render) render "$2" ;;
  options) shift; options "$@" ;;
  facts) shift; facts "$@" ;;
  *) fail "usage: docs_test.sh render PAGE | options PAGE MANUAL [--mpi MPIEXEC] PROGRAM [LAUNCHER...] | facts SOURCE_DIR PAGE MANUAL" ;;
esac
