#!/usr/bin/env bash
# Installs the build into a scratch prefix: the tool with its manual page and bash completion
# where man and bash-completion look under the prefix, and the library, headers and CMake
# package, with which a consumer builds through find_package, the headers' old names included.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/CanonicalCompare"
MANPATH=$prefix/share/man man -w CanonicalCompare | grep -qx "$prefix/share/man/man1/CanonicalCompare.1.gz"
bash -c 'source "$1" && complete -p CanonicalCompare' _ \
    "$prefix/share/bash-completion/completions/CanonicalCompare" >/dev/null
# The headers are all under include/drisk/ (their old names in drisk/compat/); nothing of the
# library lies at the top of include/, where another project's headers of the same names would be.
top=$(find "$prefix/include" -mindepth 1 -maxdepth 1 -printf '%f\n')
if [ "$top" != drisk ]; then
    echo "installed at the top of include/: $(tr '\n' ' ' <<<"$top")" >&2
    exit 1
fi
for name in DriskUtils LibraryFormat ReadLibrary SequenceCodes; do
    test -f "$prefix/include/drisk/$name.hpp"
done
for name in DriskUtils LibraryFormat ReadLibrary; do
    test -f "$prefix/include/drisk/compat/$name.hpp"
done
cmake -S "$here" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/c"
