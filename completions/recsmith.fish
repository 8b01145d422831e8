# fish completion for recsmith.
#
# recsmith takes NAME without its .bin (it reads NAME.bin), so the first
# argument offers NAME for each NAME.bin, and the directories to go on into;
# the address after it is the user's to type.

# Prints NAME for each NAME.bin in the directory of the word being completed,
# and that directory's directories (ending in /), each with the directory
# part as typed.
function __recsmith_images
    set -l word (commandline -ct | string unescape)
    set -l typed (string match -r -- '^.*/' "$word")
    set -q typed[1]; or set typed ''
    set -l dir $typed
    # ~/ stands for the home directory, as it will when the line runs.
    string match -q -- '~/*' $dir; and set dir $HOME/(string sub -s 3 -- $dir)
    set -l paths $dir*
    # Hidden ones only where the name typed so far starts with a dot.
    string match -q -- '.*' (string replace -r -- '^.*/' '' "$word"); and set -a paths $dir.*
    for path in $paths
        set -l name (string sub -s (math (string length -- $dir) + 1) -- $path)
        if test -d $path
            contains -- $name . ..; or printf '%s%s/\n' $typed $name
        else if string match -qr -- '.\.bin$' $name
            printf '%s\n' $typed(string replace -r -- '\.bin$' '' $name)
        end
    end
end

complete -c recsmith -f
complete -c recsmith -n 'test (count (commandline -opc)) -eq 1' -a '(__recsmith_images)'
