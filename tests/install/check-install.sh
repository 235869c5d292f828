#!/usr/bin/env bash
# Installs the build into a scratch prefix: the tool with its manual page and bash completion
# where man and bash-completion look under the prefix, and the library, headers and CMake
# package, with which a consumer builds through find_package.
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
cmake -S "$here" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/c"
