#!/usr/bin/env bash
# The manual page lints clean, names the project's version, and, like the bash completion, knows
# every option that the tool's help lists, so that an option added to the tool cannot be left
# out of either.
set -euo pipefail
tool=$1
source_dir=$2
version=$3
page=$source_dir/man/CanonicalCompare.1
completion=$source_dir/completion/CanonicalCompare.bash

lint=$(mandoc -Tlint -Wstyle "$page" 2>&1) || true
if [ -n "$lint" ]; then
    echo "mandoc -Tlint reports on the manual page:" >&2
    echo "$lint" >&2
    exit 1
fi

# The version in the footer and where --version is described, which prints none.
for place in '^\.TH .*"CanonicalCompare '"$version"'"' "^This page describes CanonicalCompare $version\.\$"; do
    if ! grep -qE -- "$place" "$page"; then
        echo "the manual page does not give version $version where it matches $place" >&2
        exit 1
    fi
done

help=$("$tool" --help 2>&1 || true)
options=$(grep -oE -- '(^| |\[ )--?[[:alnum:]][[:alnum:]-]*' <<<"$help" | grep -oE -- '--?[[:alnum:]-]+' | sort -u)
[ -n "$options" ] || { echo "no options found in the help text" >&2; exit 1; }

offered=$(bash -c '
    source "$1"
    for prefix in - --; do
        COMP_WORDS=(CanonicalCompare "$prefix"); COMP_CWORD=1
        _CanonicalCompare
        printf "%s\n" "${COMPREPLY[@]}"
    done' _ "$completion" | sort -u)

# The OPTIONS section alone: an option named elsewhere in the page is not documented.
section=$(awk '/^\.SH / { inside = ($2 == "OPTIONS") } inside' "$page")
failed=0
for option in $options; do
    # roff writes each minus of an option as \-
    if ! grep -qF -- "${option//-/\\-}" <<<"$section"; then
        echo "the manual page lacks $option" >&2
        failed=1
    fi
    if ! grep -qxF -- "$option" <<<"$offered"; then
        echo "the bash completion does not offer $option" >&2
        failed=1
    fi
done
exit $failed
