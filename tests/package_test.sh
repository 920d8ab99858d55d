#!/usr/bin/env bash
# The packages that `make package` wrote into BUILD_DIR, unpacked (never
# installed) and run:
#
#   package_test.sh BUILD_DIR SOURCE_DIR [MPIEXEC]
#
# VERSION is the build tree's program's (--version).
# - thistle-search_VERSION_*.deb depends on the C and C++ runtime and not
#   on Open MPI; thistle-search-mpi_VERSION_*.deb on thistle-search of the
#   same version, on Open MPI's library and on openmpi-bin (mpirun);
# - no file is in both;
# - unpacked together (dpkg-deb -x), the programs give on the packaged
#   setup the output of the build tree's program (and the recorded one),
#   print the build tree's --version, the man page of thistle-search-mpi
#   (a link to the other) opens, and the completions are in the shells'
#   folders for packages;
# - the .tar.gz holds the same programs, which give the same output.
# With MPIEXEC, the unpacked MPI program runs as a job of two processes too.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) mpiexec=${3:-}

fail() { echo "package_test: $*" >&2; exit 1; }

version=$("$build/thistle-search" --version | sed -n '1s/^thistle-search \([^ ]*\) .*/\1/p')
[ -n "$version" ] || fail "no version from $build/thistle-search --version"

plain=$(ls "$build"/thistle-search_"$version"_*.deb 2> /dev/null) ||
  fail "no thistle-search package in $build (make package writes it)"
mpi=$(ls "$build"/thistle-search-mpi_"$version"_*.deb 2> /dev/null) ||
  fail "no thistle-search-mpi package in $build"
tarball=$build/thistle-search-$version-Linux.tar.gz
[ -f "$tarball" ] || fail "no $tarball"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/thistle-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The dependencies: dpkg-deb -I shows them, -f gives the field alone.
for deb in "$plain" "$mpi"; do
  echo "package_test: $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
done
depends=$(dpkg-deb -f "$plain" Depends)
for want in libc6 libstdc++6; do
  [[ ", $depends" == *", $want "* ]] || fail "thistle-search does not depend on $want: $depends"
done
[[ $depends != *mpi* ]] || fail "thistle-search depends on MPI: $depends"
depends=$(dpkg-deb -f "$mpi" Depends)
for want in "thistle-search (= $version)" openmpi-bin libopenmpi; do
  [[ $depends == *"$want"* ]] || fail "thistle-search-mpi does not depend on $want: $depends"
done

# No file in both packages (directories are shared).
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
both=$(comm -12 <(files "$plain") <(files "$mpi"))
[ -z "$both" ] || fail "files in both packages: $both"

root=$scratch/root
dpkg-deb -x "$plain" "$root"
dpkg-deb -x "$mpi" "$root"
for f in usr/bin/thistle-search usr/bin/thistle-search-mpi \
         usr/share/man/man1/thistle-search.1 usr/share/man/man1/thistle-search-mpi.1 \
         usr/share/doc/thistle-search/setup_voids.txt usr/share/doc/thistle-search/docs/manual.md; do
  [ -f "$root/$f" ] || fail "the packages have no /$f"
done
for program in thistle-search thistle-search-mpi; do
  for f in usr/share/bash-completion/completions/$program \
           usr/share/zsh/vendor-completions/_$program \
           usr/share/fish/vendor_completions.d/$program.fish; do
    [ -f "$root/$f" ] || fail "the packages have no /$f"
  done
done

setup=$root/usr/share/doc/thistle-search/setup_voids.txt
cd "$scratch"
"$build/thistle-search" --no-progress "$setup" > want.txt
cmp want.txt "$source/tests/golden/default_setup.txt" ||
  fail "the build tree's program does not give the recorded output"
"$root/usr/bin/thistle-search" --no-progress "$setup" > got.txt ||
  fail "the packaged program failed on the packaged setup"
cmp got.txt want.txt || fail "the packaged program's output differs from the build tree's"
[ "$("$root/usr/bin/thistle-search" --version)" = "$("$build/thistle-search" --version)" ] ||
  fail "the packaged program's --version differs from the build tree's"

# The MPI program's page is a link (.so) to the main one: it opens once
# both are unpacked side by side.
page=$(MANPATH=$root/usr/share/man MANWIDTH=80 man -P cat thistle-search-mpi 2> /dev/null) ||
  fail "man thistle-search-mpi does not open"
[[ $page == *"--rank-timeout"* ]] || fail "man thistle-search-mpi is not the program's page"

if [ -n "$mpiexec" ]; then
  run=("$mpiexec")
  [ "$(id -u)" -ne 0 ] || run+=(--allow-run-as-root)
  "${run[@]}" --oversubscribe -np 2 "$root/usr/bin/thistle-search-mpi" --no-progress "$setup" \
    > mpi.txt || fail "the packaged MPI program failed"
  cmp mpi.txt want.txt || fail "the packaged MPI program's output differs from the build tree's"
fi

mkdir unpacked
tar -xzf "$tarball" -C unpacked
top=unpacked/thistle-search-$version-Linux
"$top/bin/thistle-search" --no-progress "$top/share/doc/thistle-search/setup_voids.txt" > tgz.txt ||
  fail "the program of the .tar.gz failed"
cmp tgz.txt want.txt || fail "the .tar.gz program's output differs from the build tree's"
[ -f "$top/bin/thistle-search-mpi" ] || fail "the .tar.gz has no thistle-search-mpi"
[ -f "$top/share/zsh/site-functions/_thistle-search" ] ||
  fail "the .tar.gz has no zsh completion in share/zsh/site-functions"
echo "package_test: both packages and the .tar.gz unpack and give the build tree's output"
