#!/usr/bin/env bash
# What the bash completion offers after each kind of option, in a directory of known names.
set -euo pipefail
completion=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir runs
touch reads.fq other.bam

# Each case: the words typed so far (the last one being completed) | the offers, sorted.
cases=(
    "CanonicalCompare --te|--temp-dir"
    "CanonicalCompare --in|--input1 --input2"
    "CanonicalCompare --su|--summary"
    "CanonicalCompare -1 re|reads.fq"
    "CanonicalCompare -1 reads.fq -2 |other.bam reads.fq runs"
    # An input's further files.
    "CanonicalCompare -1 reads.fq |other.bam reads.fq runs"
    "CanonicalCompare -1 reads.fq -2 other.bam r|reads.fq runs"
    "CanonicalCompare --reference o|other.bam"
    "CanonicalCompare -d |- other.bam reads.fq runs"
    "CanonicalCompare --differences r|reads.fq runs"
    "CanonicalCompare -m 4|4G 4K 4M 4T"
    "CanonicalCompare --memory |16G 1G 2G 4G 512M 8G"
    "CanonicalCompare -m 1.5|1.5G 1.5K 1.5M 1.5T"
    # --memory=: bash makes the = a word of its own, and the value the next one.
    "CanonicalCompare --memory =|16G 1G 2G 4G 512M 8G"
    "CanonicalCompare --memory = |16G 1G 2G 4G 512M 8G"
    "CanonicalCompare --memory = 4|4G 4K 4M 4T"
    "CanonicalCompare -1 reads.fq --memory = 8|8G 8K 8M 8T"
    # Where COMP_WORDBREAKS lacks the =, the word is one and each offer keeps its option.
    "CanonicalCompare --memory=|--memory=16G --memory=1G --memory=2G --memory=4G --memory=512M --memory=8G"
    "CanonicalCompare --memory=4|--memory=4G --memory=4K --memory=4M --memory=4T"
    "CanonicalCompare -T |runs"
    "CanonicalCompare --temp-dir r|runs"
    "CanonicalCompare --summary |other.bam reads.fq runs"
    "CanonicalCompare --thr|--threads"
    "CanonicalCompare -t |$(nproc)"
    "CanonicalCompare --dig|--digest"
    "CanonicalCompare -s -1 |other.bam reads.fq runs"
    "CanonicalCompare --ta|--tags"
    "CanonicalCompare --re|--read-groups --reference"
    "CanonicalCompare --tags |BC BZ CB CR CY MI OX QT QX RG RX"
    "CanonicalCompare --tags Q|QT QX"
    "CanonicalCompare --tags BC,R|BC,RG BC,RX"
    # The list may be left out, and an option follow.
    "CanonicalCompare --tags --na|--names"
    "CanonicalCompare --tags = B|BC BZ"
)

failed=0
for case in "${cases[@]}"; do
    line=${case%%|*}
    expected=${case#*|}
    read -r -a words <<<"$line"
    # A line that ends in a space completes a new, empty word.
    [ "${line: -1}" = " " ] && words+=("")
    got=$(bash -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _CanonicalCompare
        printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "${words[@]}" | sort | xargs)
    if [ "$got" != "$expected" ]; then
        echo "completing '$line': expected '$expected', got '$got'" >&2
        failed=1
    fi
done
exit $failed
