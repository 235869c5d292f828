#!/usr/bin/env bash
# Builds the task scheduler's library (Threading Building Blocks) with ThreadSanitizer from
# Debian's own source package, of the version the machine's libtbb-dev comes from, and prints
# the prefix it is installed under. Without it the sanitizer cannot see the scheduler hand a task
# to a worker and takes every task's first touch of what the spawning thread wrote for a race.
# The build is kept in the given folder, one for each version and compiler, so that only the
# first run pays for it. Every user must be able to read that folder, as they can the build
# tree: a test runs the tool as nobody, which would otherwise load the system's uninstrumented
# library and report the scheduler's hand-overs as races.
set -euo pipefail
mkdir -p "$1"
cache=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}

package=$(dpkg-query -W -f='${source:Package}' libtbb-dev)
version=$(dpkg-query -W -f='${source:Version}' libtbb-dev)
compiler=$(g++ -dumpfullversion)
prefix=$cache/$package-$version-thread-checked-gcc-$compiler
if [ -f "$prefix/lib/cmake/TBB/TBBConfig.cmake" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "$cache/.build-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "building $package $version with ThreadSanitizer (once, kept in $prefix)" >&2

# Source lists of the machine's own Debian mirrors, in an apt state of their own: the system's
# lists, cache and locks stay untouched, and no privileges are needed.
apt_dir=$work/apt
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
for list in /etc/apt/sources.list.d/*.sources; do
  [ -f "$list" ] && sed 's/^Types:.*/Types: deb-src/' "$list" >"$apt_dir/sources/$(basename "$list")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources/sources.list"
fi
apt_options=(-o Dir::Etc::SourceList="$apt_dir/sources/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/sources" -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root -qq)
touch "$apt_dir/sources/sources.list"
apt-get "${apt_options[@]}" update
(cd "$work" && apt-get "${apt_options[@]}" source "$package=$version" >/dev/null)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*")

# The library alone (the tool links no other part of it), with Debian's patches, which
# `apt-get source` has applied; its own TBB_SANITIZE adds the flag to compiling and linking.
cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBB_SANITIZE=thread \
  -DTBB_TEST=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF -DTBB4PY_BUILD=OFF \
  -DCMAKE_INSTALL_PREFIX="$work/prefix" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >/dev/null
# Whole or not at all, even with two runs building at once: the CMake package is relocatable.
mv -T "$work/prefix" "$prefix" 2>/dev/null || [ -f "$prefix/lib/cmake/TBB/TBBConfig.cmake" ]
echo "$prefix"
