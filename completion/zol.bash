# bash completion for the ZOL programs: dbfimport, dbbrowse, sprform, formc,
# dbtool, keyview and uidemo. Installed once under each program's name, so that
# bash-completion loads it whichever program is completed first.
#
# Options and dbtool's commands are read from the programs' own --help (the
# lines "  -x, --long ..." and the list under "Subcommands:"), so the
# completion follows the programs. File arguments are completed by kind:
# tables (.dbf), forms (.CFO), form descriptions (.toml), databases (.cdb).

# _zol_help_options CMD...: the option names that `CMD... --help` lists.
_zol_help_options()
{
    "$@" --help 2>/dev/null | sed -nE 's/^  (-[^ ].*)$/\1/p' | sed -E 's/   .*//' |
        grep -oE '(^|[ ,|])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[ ,|]//'
}

# _zol_help_commands CMD: the commands that `CMD --help` lists.
_zol_help_commands()
{
    "$1" --help 2>/dev/null | sed -n '/^Subcommands:$/,/^$/p' | sed -nE 's/^  ([a-z][a-z0-9-]*).*/\1/p'
}

# _zol_files EXT...: file names with one of the extensions (any letter case),
# and directories.
_zol_files()
{
    local IFS='|'
    _filedir "@($*)"
}

_zol_dbfimport()
{
    local cur prev words cword
    _init_completion || return
    case $prev in
        --key) return ;;  # a field name of the table
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_zol_help_options "$1")" -- "$cur"))
        return
    fi
    # The three arguments after the options: table, form, database.
    local i n=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --key) ((i++)) ;;
            -*) ;;
            *) ((n++)) ;;
        esac
    done
    case $n in
        0) _zol_files dbf DBF ;;
        1) _zol_files cfo CFO ;;
        2) _zol_files cdb CDB ;;
    esac
}

_zol_formc()
{
    local cur prev words cword
    _init_completion || return
    case $prev in
        -o | --output) _filedir ; return ;;
        --title) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_zol_help_options "$1")" -- "$cur"))
        return
    fi
    local w
    for w in "${words[@]}"; do
        case $w in
            --decompile) _zol_files cfo CFO ; return ;;
            --from-dbf) _zol_files dbf DBF ; return ;;
        esac
    done
    _zol_files toml
}

_zol_dbtool()
{
    local cur prev words cword
    _init_completion || return
    local i command=
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} != -* ]] && { command=${words[i]}; break; }
    done
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$(_zol_help_options "$1")" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_zol_help_commands "$1")" -- "$cur"))
        fi
        return
    fi
    case $prev in
        --form) _zol_files cfo CFO ; return ;;
        --*=* | --encoding) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_zol_help_options "$1" "$command")" -- "$cur"))
        return
    fi
    # The database comes first; what follows it (find's values) is free text,
    # but for export's output file.
    local n=0
    for ((i = i + 1; i < cword; i++)); do
        case ${words[i]} in
            --form | --encoding) ((i++)) ;;
            -*) ;;
            *) ((n++)) ;;
        esac
    done
    ((n == 0)) && _zol_files cdb CDB
    ((n == 1)) && [[ $command == export ]] && _filedir
}

_zol_dbbrowse()
{
    local cur prev words cword
    _init_completion || return
    case $prev in
        --form) _zol_files cfo CFO ; return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_zol_help_options "$1")" -- "$cur"))
        return
    fi
    _zol_files cdb CDB
}

# Programs without arguments: their options only.
_zol_options_only()
{
    local cur prev words cword
    _init_completion || return
    COMPREPLY=($(compgen -W "$(_zol_help_options "$1")" -- "$cur"))
}

complete -F _zol_dbfimport dbfimport
complete -F _zol_dbbrowse dbbrowse
complete -F _zol_formc formc
complete -F _zol_dbtool dbtool
complete -F _zol_options_only sprform keyview uidemo
