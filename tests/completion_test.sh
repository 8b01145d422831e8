#!/bin/sh
# The shells' own completion of recsmith's first argument, in a directory of
# a few files: NAME for each NAME.bin (never NAME.bin itself, nor other
# files) and the directories to go on into, whatever the quoting; nothing for
# the address. Each shell that is installed is driven as a user's would run
# it, and what it offers must be exactly the names of the table.
# The program is on PATH, as where the completions are installed with it:
# fish loads no completion for a command that it cannot find.
# usage: completion_test.sh COMPLETIONS-DIR PROGRAM
set -eu
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/home" "$work/images"
ln -s "$2" "$work/bin/recsmith"
PATH=$work/bin:$PATH
export PATH
touch "$work/home/h.bin"
cd "$work/images"
mkdir fw docs old.bin
touch rom.bin 'my image.bin' fw/app.bin notes.txt "it's:[1].bin" .hidden.bin
# Nothing of the user's own set-up comes in, nor is written to.
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export HOME XDG_CONFIG_HOME XDG_DATA_HOME
unset BASH_ENV ENV ZDOTDIR

# Each case: the line typed, up to the cursor; the word readline hands bash's
# completion function (its last word: after a colon, inside a quote); the
# names offered, with directories ending in /; and where bash's differ, as
# readline takes them to replace its word.
cases() {
  cat <<'EOF'
recsmith ;;docs/|fw/|it's:[1]|my image|old.bin/|rom
recsmith ro;ro;rom
recsmith my\ i;my\ i;my image
recsmith "my i;my i;my image
recsmith 'my i;my i;my image
recsmith f;f;fw/
recsmith fw/;fw/;fw/app
recsmith fw/a;fw/a;fw/app
recsmith o;o;old.bin/
recsmith it\'s:;;it's:[1];[1]
recsmith "it's:[;it's:[;it's:[1]
recsmith .;.;.hidden
recsmith ~/;~/;~/h
recsmith notes;notes;
recsmith rom ;;
recsmith rom 8;8;
EOF
}

# bash: the completion that the script registers, called as bash calls it
# (the line and the cursor, the command, readline's word), with
# bash-completion loaded as in an interactive shell.
offers_bash() {
  bash --norc --noprofile -c '
    . /usr/share/bash-completion/bash_completion
    . "$1/recsmith.bash"
    how=$(complete -p recsmith)
    f=${how#*-F }
    f=${f%% *}
    COMP_LINE=$2 COMP_POINT=${#2} COMP_TYPE=9 COMP_KEY=9
    "$f" recsmith "$3" ""
    for c in "${COMPREPLY[@]}"; do
      d=$c
      [[ $d == "~/"* ]] && d=$HOME/${d:2}
      [[ -d $d ]] && c+=/
      printf "%s\n" "$c"
    done' bash "$src" "$1" "$2"
}

# zsh: an interactive zsh -f with compinit, the line typed into it through a
# pseudo-terminal and a tab pressed (its function list kept, as compinit
# does, in a dump file of its own); compadd is wrapped to report each match
# it takes, with the directory part on the line and the / that it inserts.
offers_zsh() {
  TERM=vt100 zsh -f -c '
    setopt extendedglob
    zmodload zsh/zpty || exit 3
    zpty z zsh -f -i
    zpty -w z "PS1= PROMPT_EOL_MARK=; fpath=(${(q)1} \$fpath)"
    zpty -w z "autoload -Uz compinit && compinit -u -d ${(q)2}"
    zpty -w z "compadd() {
      local -a hits; local h w s
      builtin compadd -O hits \"\$@\"
      (( \${@[(I)-W]} )) && w=\${@[\${@[(I)-W]}+1]}
      for h in \$hits; do
        s=; [[ -n \${@[(r)-f]} && -d \$w\$h ]] && s=/
        print -rn -- \"<hit>\${(Q)IPREFIX}\$h\$s</hit>\"
      done
      builtin compadd \"\$@\"
    }"
    zpty -w z "print -rn -- \"<st\"\"art>\""
    zpty -r z out "*<start>*" || exit 4
    zpty -n -w z "$3"$'\''\t\x15'\''"print -r -- \"<en\"\"d>\""$'\''\n'\''
    zpty -r z out "*<end>*" || exit 5
    zpty -d z
    print -r -- ${(F)${(M)${(s:</hit>:)out}:#*<hit>*}##*<hit>}' zsh "$src" "$work/zcompdump" "$1"
}

# fish: its own completion of the line (complete -C), with the script found
# where fish looks for a command's completions.
offers_fish() {
  fish --no-config -c 'set -p fish_complete_path $argv[1]; complete -C $argv[2]' "$src" "$1"
}

shells=
if [ ! -f /usr/share/bash-completion/bash_completion ] || ! command -v bash >/dev/null; then
  echo "bash-completion not found (Debian package bash-completion): bash's completion is not tried"
else
  shells="$shells bash"
fi
for s in zsh fish; do
  if command -v $s >/dev/null; then
    shells="$shells $s"
  else
    echo "$s not found (Debian package $s): its completion is not tried"
  fi
done
if [ -z "$shells" ]; then
  echo "no shell to try the completions in (Debian packages bash-completion, zsh, fish): skipped"
  exit 77
fi

failed=0
for shell in $shells; do
  wrong=0
  while IFS=';' read -r line word want bashwant; do
    [ "$shell" = bash ] && [ -n "$bashwant" ] && want=$bashwant
    want=$(printf '%s\n' "$want" | tr '|' '\n')
    if ! got=$(offers_$shell "$line" "$word"); then
      echo "$shell: '$line' could not be completed"; wrong=1
      continue
    fi
    got=$(printf '%s\n' "$got" | LC_ALL=C sort)
    if [ "$got" != "$want" ]; then
      printf "%s: '%s' offers\n%s\ninstead of\n%s\n" "$shell" "$line" "$got" "$want"; wrong=1
    fi
  done <<EOF
$(cases)
EOF
  if [ $wrong = 0 ]; then
    echo "$shell completes NAME for NAME.bin, and directories"
  else
    failed=1
  fi
done
exit $failed
