#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it into this machine with apt-get,
# runs the installed tool on the example pair and on a BAM of the same reads, finds its manual
# page and its licence, removes it again and checks that nothing of it is left. Exit status 77:
# skipped.
set -euo pipefail
build=$1
examples=$2
package=canonicalcompare

# Runs of this test on one machine (other builds of the project) take turns: each installs and
# removes the same package.
exec 9>/tmp/canonicalcompare-package-test.lock
flock 9

installed() {
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'
}
if installed; then
    echo "skipped: $package is installed on this machine and is not this test's to remove" >&2
    exit 77
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_get() {
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -qq -o DPkg::Lock::Timeout=600 "$@"
}

scratch=$(mktemp -d)
cleanup() {
    if installed; then
        apt_get remove -y "$package" >/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >/dev/null
deb=$(ls "$scratch"/package/${package}_*.deb)
# lintian's own advice against running as root is no finding about the package.
lintian --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1

apt_get install -y "$deb" >/dev/null
installed
tool=/usr/bin/CanonicalCompare
cd "$scratch"
"$tool" -1 "$examples/reads_1.fastq" -2 "$examples/reads_2.fastq.gz" 2>/dev/null
samtools import -0 "$examples/reads_1.fastq" -o reads.bam 2>/dev/null
"$tool" -1 "$examples/reads_2.fastq.gz" -2 reads.bam 2>/dev/null
# A read that the BAM lacks is an answer of 1.
head -n 4 "$examples/reads_1.fastq" > one.fastq
if "$tool" -1 one.fastq -2 reads.bam 2>/dev/null; then
    echo "the installed tool took a one-read file for the BAM of all the reads" >&2
    exit 1
fi
test "$(man -w CanonicalCompare)" = /usr/share/man/man1/CanonicalCompare.1.gz
# The package states its licence, MIT, in words that are those of the source's LICENSE.
copyright=/usr/share/doc/$package/copyright
grep -qx 'License: MIT' "$copyright"
licence=$(cd "$(dirname "$0")/../.." && pwd)/LICENSE
# The text is the indented body of the last "License: MIT", a lone "." its blank line.
text=$(awk '/^License: MIT$/ { text = ""; next }
            /^ / { line = substr($0, 2); text = text (line == "." ? "" : line) "\n" }
            END { printf "%s", text }' "$copyright")
if ! diff <(printf '%s\n' "$text") <(sed -n '/^Permission/,$p' "$licence") >&2; then
    echo "the licence text in $copyright is not that of LICENSE" >&2
    exit 1
fi
bash -c 'source /usr/share/bash-completion/completions/CanonicalCompare &&
         complete -p CanonicalCompare' >/dev/null

owned=$(dpkg-query -L "$package" | grep -v '^/\.$')
apt_get remove -y "$package" >/dev/null
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed'; then
    echo "after removal dpkg still knows $package: $(dpkg-query -W -f='${Status}' "$package")" >&2
    exit 1
fi
left=0
while read -r path; do
    # Directories that other packages share stay; the package's own ones must go.
    if [ -e "$path" ] && ! { [ -d "$path" ] && [ -n "$(ls -A "$path")" ]; }; then
        echo "left behind after removal: $path" >&2
        left=1
    fi
done <<<"$owned"
test -e /usr/share/doc/$package && { echo "left behind: /usr/share/doc/$package" >&2; left=1; }
exit $left
