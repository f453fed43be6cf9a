# SPDX-License-Identifier: GPL-2.0-or-later
# bash completion for v64sim: its long options as v64sim --help lists them,
# file names for --save, --report and --stretch-log, the formats of
# --report-format, and after -- the program and its own arguments,
# completed as for that program.
_v64sim()
{
    local cur prev words cword
    _init_completion || return

    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _command_offset $((i + 1))
            return
        fi
    done
    case $prev in
        --save | --report | --stretch-log)
            _filedir
            return
            ;;
        --report-format)
            COMPREPLY=($(compgen -W 'text json' -- "$cur"))
            return
            ;;
        --port | --late | --late-byte | --stop-after | --bios-ports | --bios-memory)
            return
            ;;
    esac
    # --late-byte takes two numbers.
    [[ $cword -ge 3 && ${words[cword - 2]} == --late-byte ]] && return
    COMPREPLY=($(compgen -W '$(_parse_help "$1") --' -- "$cur"))
}
complete -F _v64sim v64sim
