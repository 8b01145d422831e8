# bash completion for recsmith                             -*- shell-script -*-
#
# recsmith takes NAME without its .bin (it reads NAME.bin), so the first
# argument offers NAME for each NAME.bin, and the directories to go on into;
# the address after it is the user's to type.

# Reads a line up to the cursor as the shell will, running nothing: sets
# _recsmith_count to the number of the last word (0 is the command),
# _recsmith_word to that word unquoted and _recsmith_raw to it as typed.
_recsmith_parse()
{
    local line=$1 c q='' word='' i n=0 start=-1
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $q == "'" ]]; then
            if [[ $c == "'" ]]; then q=; else word+=$c; fi
        elif [[ $q == '"' ]]; then
            if [[ $c == '"' ]]; then
                q=
            elif [[ $c == \\ && ${line:i+1:1} == [\$\`\"\\] ]]; then
                word+=${line:i+1:1}
                ((i++))
            else
                word+=$c
            fi
        elif [[ $c == [[:blank:]] ]]; then
            if ((start >= 0)); then
                ((n++))
                word='' start=-1
            fi
        else
            ((start >= 0)) || start=$i
            case $c in
                \\) word+=${line:i+1:1}; ((i++)) ;;
                "'" | '"') q=$c ;;
                *) word+=$c ;;
            esac
        fi
    done
    _recsmith_count=$n
    _recsmith_word=$word
    _recsmith_raw=''
    ((start < 0)) || _recsmith_raw=${line:start}
}

# Completes the first argument: NAME for each NAME.bin, and directories.
_recsmith()
{
    local _recsmith_count _recsmith_word _recsmith_raw
    _recsmith_parse "${COMP_LINE:0:COMP_POINT}"
    COMPREPLY=()
    ((_recsmith_count == 1)) || return 0

    local word=$_recsmith_word raw=$_recsmith_raw home='' path f skip=0
    # ~/ stands for the home directory, as it will when the line runs.
    # shellcheck disable=SC2088
    if [[ $word == '~/'* ]]; then
        home=$HOME
        word=$home${word:1}
    fi
    # Readline replaces its own last word, which may start later than ours
    # (after a colon, or an opening quote): that much less of each name
    # goes back.
    if [[ $raw == *"$2" ]]; then
        _recsmith_parse "${raw:0:${#raw}-${#2}}"
        skip=${#_recsmith_word}
    fi

    local restore
    restore=$(shopt -p nullglob failglob nocasematch)
    shopt -s nullglob
    shopt -u failglob nocasematch
    for path in "$word"*; do
        if [[ -d $path ]]; then
            f=$path
        elif [[ ${path##*/} == ?*.bin ]]; then
            f=${path%.bin}
        else
            continue
        fi
        [[ $home ]] && f="~${f:${#home}}"
        COMPREPLY+=("${f:skip}")
    done
    eval "$restore"
    # Quoted, and ended by a / (directories) or a space, as file names are.
    compopt -o filenames 2>/dev/null
    return 0
}
complete -F _recsmith recsmith
