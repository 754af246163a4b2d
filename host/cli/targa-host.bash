# bash completion for targa-host: the commands, each command's options, the
# words an option takes, and the files a command reads. Needs nothing but
# bash (the bash-completion package loads it from
# share/bash-completion/completions/targa-host when it is installed).

_targa_host()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # --opt=value arrives as three words: --opt, = and the value (as one
    # word where COMP_WORDBREAKS holds no =).
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    elif [[ $cur == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # The command is the first word that is not an option of the program's.
    local command= i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --plugin) ((i++)) ;;
        -*) ;;
        *)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done

    COMPREPLY=()
    case $prev in
    --to | --from)
        COMPREPLY=($(compgen -W "tga png pam ppm pgm" -- "$cur"))
        return
        ;;
    --depth)
        COMPREPLY=($(compgen -W "16 24 32" -- "$cur"))
        return
        ;;
    --mode)
        COMPREPLY=($(compgen -W "gray indexed rgb" -- "$cur"))
        return
        ;;
    -o | --output-dir)
        _targa_host_files "$cur" -d
        return
        ;;
    --plugin | --snapshot | --resources | --resource-block | --extract-resource-block)
        _targa_host_files "$cur" -f
        return
        ;;
    -j | --jobs | --channels | --script | --host-signature | --system-version | --format)
        return
        ;;
    esac

    local dialog="--snapshot --interactive --script --resources --host-signature --system-version"
    local options files=
    case $command in
    "") options="--plugin --help -h --version -V" ;;
    selectors) options="--help" ;;
    convert)
        options="--to --from -o --output-dir -j --jobs -q --quiet -n --no-clobber --force --depth
                 --resource-block --extract-resource-block --dry-run --interactive --help --"
        files='!*.@([tT][gG][aA]|[pP][nN][gG]|[pP][aA][mM]|[pP][pP][mM]|[pP][gG][mM]|[pP][bB][mM]|[pP][nN][mM])'
        ;;
    info)
        options="--check --json --one-line --format --help --"
        files='!*.[tT][gG][aA]'
        ;;
    about) options="$dialog --help" ;;
    options) options="--mode --channels --depth $dialog --help" ;;
    *) return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "selectors convert info about options" -- "$cur"))
    elif [[ -n $files ]]; then
        _targa_host_files "$cur" -d
        local names=("${COMPREPLY[@]}") name
        _targa_host_files "$cur" -f -X "$files"
        for name in "${COMPREPLY[@]}"; do
            [[ -d $name ]] || names+=("$name")
        done
        COMPREPLY=("${names[@]}")
    fi
}

# COMPREPLY: the names compgen ARGS... gives for the word, one a line (so
# names may hold spaces), with extended patterns for -X.
_targa_host_files()
{
    local cur=$1 IFS=$'\n' extglob
    shift
    extglob=$(shopt -p extglob)
    shopt -s extglob
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen "$@" -- "$cur"))
    eval "$extglob"
}
complete -F _targa_host targa-host
