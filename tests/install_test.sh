#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed program
# on the installed shipped setup, from another directory: its output must be
# the recorded one, and the man page, the manual and the shell completions
# must be where man, a reader and the shells look for them.
#
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION [LAUNCHER...]
#
# VERSION is the project's (CMakeLists.txt), which --version must print.
set -euo pipefail
cmake=$1 build=$2 source=$3 want=$4; shift 4

prefix=$(mktemp -d "${TMPDIR:-/tmp}/thistle-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 ||
  { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

program=$prefix/bin/thistle-search
docs=$prefix/share/doc/thistle-search
for f in "$program" "$prefix/share/man/man1/thistle-search.1" "$docs/README.md" \
         "$docs/docs/manual.md" "$docs/docs/checkpoint-format.md" "$docs/setup_voids.txt" \
         "$prefix/share/bash-completion/completions/thistle-search" \
         "$prefix/share/zsh/site-functions/_thistle-search" \
         "$prefix/share/fish/vendor_completions.d/thistle-search.fish"; do
  [ -f "$f" ] || fail "the install has no ${f#"$prefix"/}"
done
# zsh's folder for packages is the packages' alone.
[ ! -e "$prefix/share/zsh/vendor-completions" ] ||
  fail "the install has share/zsh/vendor-completions, which only the packages use"

cd "$prefix"
"$@" "$program" --no-progress "$docs/setup_voids.txt" > out.txt ||
  fail "the installed program failed on the installed setup"
cmp out.txt "$source/tests/golden/default_setup.txt" ||
  fail "the installed program's output differs from tests/golden/default_setup.txt"
version=$("$@" "$program" --version)
case $version in
  "thistle-search $want ("*) ;;
  *) fail "the installed program's --version says '$version', not version $want" ;;
esac
echo "install_test: installed into a temporary prefix; $version gives the recorded output"
