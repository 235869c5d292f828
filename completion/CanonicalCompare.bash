# bash completion for CanonicalCompare
_CanonicalCompare() {
    local cur prev joined=''
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    # --option=VALUE is completed as --option VALUE: bash splits it at the =, a word of its own
    # before the value's. Where COMP_WORDBREAKS lacks the =, --memory=SIZE is one word, replaced
    # whole, so each offer keeps its --memory=.
    if [[ $cur == = ]]; then
        cur=''
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --memory=* ]]; then
        prev=${cur%%=*}
        joined=$prev=
        cur=${cur#*=}
    fi
    local options='-1 --input1 -2 --input2 -m --memory -T --temp-dir -d --differences --why
        -r --reference -q --qualities -n --names --as-sequenced --ignore-case --tags --read-groups
        --summary -t --threads -s --digest -Q --quiet -h --help -v --version'

    case $prev in
    -1 | --input1 | -2 | --input2 | -r | --reference | --summary)
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
        return
        ;;
    -d | --differences)
        COMPREPLY=($(compgen -W '-' -- "$cur") $(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
        return
        ;;
    -m | --memory)
        # A size needs its unit: offer K, M, G and T after a number.
        if [[ $cur =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
            COMPREPLY=("${cur}K" "${cur}M" "${cur}G" "${cur}T")
        else
            COMPREPLY=($(compgen -W '512M 1G 2G 4G 8G 16G' -- "$cur"))
        fi
        [ -z "$joined" ] || COMPREPLY=("${COMPREPLY[@]/#/$joined}")
        return
        ;;
    -t | --threads)
        # A count of threads: nothing to offer but the CPUs the shell may run on.
        COMPREPLY=($(compgen -W "$(nproc 2>/dev/null)" -- "$cur"))
        return
        ;;
    --tags)
        # The list may be left out: an option is offered as after any other.
        if [[ $cur != -* ]]; then
            # The name after the last comma is completed, the names before it kept.
            local before=''
            [[ $cur == *,* ]] && before=${cur%,*},
            COMPREPLY=($(compgen -P "$before" -W 'BC BZ CB CR CY MI OX QT QX RG RX' -- "${cur##*,}"))
            compopt -o nospace 2>/dev/null
            return
        fi
        ;;
    -T | --temp-dir)
        COMPREPLY=($(compgen -d -- "$cur"))
        compopt -o filenames 2>/dev/null
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # Any other word may be a further file of an input (-1 A B C).
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
}
complete -F _CanonicalCompare CanonicalCompare
