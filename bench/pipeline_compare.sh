#!/usr/bin/env bash
# The exact answer with stock tools, as a user would script it: every read of a file is replaced by
# the smaller of itself and its reverse complement, the lines are sorted and digested, and the two
# files agree when their digests do. Same interface as the tool's answer: exit 0 when they agree.
#
# Usage: pipeline_compare.sh [-S SIZE] FILE1 FILE2
#   -S SIZE   sort's main memory buffer (sort -S); beyond it sort merges temporary files, which
#             go to $TMPDIR (else /tmp). Default: sort's own choice.
set -euo pipefail
export LC_ALL=C

usage() {
    echo "usage: $0 [-S SIZE] FILE1 FILE2" >&2
    exit 2
}

sort_options=()
while getopts 'S:' option; do
    case $option in
    S) sort_options=(-S "$OPTARG") ;;
    *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || usage

canonical_digest() {
    # The empty strings force a string comparison in awk. No -t dna beside -p, whatever seqkit's
    # warning says: it would switch on sequence validation, which the usual command does not do.
    # The forward strand comes in as a pipeline stage, which the shell reaps, so that GNU time
    # sees seqkit's peak memory; nobody waits for a process substitution, the reverse strand's.
    seqkit seq -s -w 0 "$1" | paste - <(seqkit seq -s -w 0 -r -p "$1") |
        awk '{ print ($1 "" < $2 "") ? $1 : $2 }' | sort ${sort_options[@]+"${sort_options[@]}"} | md5sum
}

first=$(canonical_digest "$1")
second=$(canonical_digest "$2")
[ "$first" = "$second" ]
