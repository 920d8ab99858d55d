#!/usr/bin/env bash
# The shell completions that the build writes from the option table, driven
# the way each shell drives them, against the program's own --help.
#
#   completion_test.sh SHELL COMPLETIONS_DIR [--mpi MPIEXEC] PROGRAM [LAUNCHER...]
#
# SHELL is bash, zsh or fish. bash: the completion function, found through
# `complete -p`, is called with COMP_WORDS and COMP_CWORD set; zsh: the
# completion's body runs with `words`, `CURRENT` and `PREFIX` set and
# compadd, compset and _files standing in for the completion system's own,
# recording what is offered; fish: `complete -C`. Each must complete
# "--che" to --checkpoint and --checkpoint-every, offer the values of
# --format (after a space and after '='), file names after -o, nothing
# after --jobs, and, for "-", exactly the options that PROGRAM --help lists
# (run live, through LAUNCHER when given; with --mpi as one process of an
# MPI job). Exits 77 (skipped) when the shell is not installed.
set -euo pipefail

fail() { echo "completion_test: $*" >&2; exit 1; }

shell=$1 dir=$(cd "$2" && pwd); shift 2
run=()
if [ "$1" = --mpi ]; then
  run=("$2")
  [ "$(id -u)" -ne 0 ] || run+=(--allow-run-as-root)
  run+=(--oversubscribe -np 1)
  shift 2
fi
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); shift
name=$(basename "$program")
command -v "$shell" > /dev/null || { echo "completion_test: $shell is not installed: skipped"; exit 77; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/thistle-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# A setup file and one whose name starts with a dash, for the file names.
touch "$scratch/setup-a.txt" "$scratch/-dash.txt"
cd "$scratch"

# What the completion offers for the command line "$name ARGS...", whose
# last argument is the word being completed: one per line, sorted.
offered() {
  case $shell in
    bash)
      bash --norc --noprofile -c '
        source "$1"; shift
        completion=$(complete -p "$1")
        function=${completion#* -F }; function=${function%% *}
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        "$function"
        [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$dir/bash/$name" "$name" "$@" ;;
    zsh)
      zsh -f -c '
        file=$1; shift
        words=("$@"); CURRENT=$#; PREFIX=${words[CURRENT]}
        compadd() {
          while (( $# )) && [[ $1 != -- ]]; do shift; done
          shift
          local w
          for w in "$@"; do [[ $w == ${PREFIX}* ]] && print -r -- $w; done
          return 0
        }
        compset() { [[ $1 == -P && $PREFIX == *=* ]] && PREFIX=${PREFIX#*=}; return 0; }
        _files() { print -r -- "(files)"; }
        functions[_complete_it]=$(<$file)
        _complete_it' \
        _ "$dir/zsh/_$name" "$name" "$@" ;;
    fish)
      # A home of its own: fish writes its settings there.
      HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
        fish --no-config -c 'source $argv[1]; complete -C (string join " " -- $argv[2..])' \
        "$dir/fish/$name.fish" "$name" "$@" | cut -f1 ;;
  esac | sort
}

# Checks that "$name ARGS..." offers exactly the lines of WANT.
expect() {
  local want=$1; shift
  local got
  got=$(offered "$@")
  [ "$got" = "$(printf '%s\n' $want | sort)" ] ||
    fail "$shell: '$name $*' offers [$(echo $got)], not [$want]"
}

[ -f "$dir/bash/$name" ] && [ -f "$dir/zsh/_$name" ] && [ -f "$dir/fish/$name.fish" ] ||
  fail "no completions of $name in $dir"

expect "--checkpoint --checkpoint-every" --che
expect "text jsonl html" --format ""
expect "jsonl" --format j
case $shell in
  # bash splits "--format=j" at the '=' into three words; zsh and fish keep
  # one word.
  bash) expect "jsonl" --format = j ;;
  zsh) expect "jsonl" --format=j ;;
  fish) expect "--format=jsonl" --format=j ;;
esac
expect "" --jobs ""
if [ "$shell" = zsh ]; then
  files="(files)"
else
  files="setup-a.txt"
fi
expect "$files" -o set
expect "$files" --output set
expect "$files" --reference set
# After --, a word with a dash is a file name, not an option.
[ "$shell" = zsh ] && files="(files)" || files="-dash.txt"
[ "$shell" = fish ] || expect "$files" -- -d

# Every option and only those: what --help lists (option lines of --help
# start with two spaces and a dash: "  -j, --jobs N").
help=$("$@" "${run[@]}" "$program" --help) || fail "'$program --help' failed"
listed=$(printf '%s\n' "$help" | grep -E '^  -' |
         sed -E 's/^  ((-[A-Za-z], )?--?[A-Za-z][A-Za-z0-9-]*).*/\1/' | tr ',' '\n' | tr -d ' ' |
         sort -u)
[ -n "$listed" ] || fail "no options in the --help of $program"
# (From a folder with no files, which fish would offer beside the options.)
mkdir empty
all=$(cd empty && offered - | sort -u)
[ "$all" = "$listed" ] ||
  fail "$shell: '$name -' offers [$(echo $all)], --help lists [$(echo $listed)]"
echo "completion_test: $shell completes $name: its $(echo "$listed" | wc -l) options, --format's values, file names"
