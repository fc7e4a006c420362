#!/usr/bin/env bash
# The bash completion, driven as bash drives it: COMP_WORDS, COMP_CWORD,
# COMP_LINE and COMP_POINT set, the function called, COMPREPLY read.
# Usage: completion_test.sh BASH_COMPLETION COMPLETION_FILE
set -u
source "$1"
source "$2"
# compopt acts only while readline runs a completion; here it does nothing.
compopt() { :; }

failures=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Completes the last word of the command line given (words split as bash
# splits them at its COMP_WORDBREAKS); prints the candidates sorted, one a
# line.
completions()
{
	COMP_LINE=$1
	COMP_POINT=${#COMP_LINE}
	COMP_WORDS=("${@:2}")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMPREPLY=()
	_sorvik
	[ ${#COMPREPLY[@]} -gt 0 ] && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# expect LABEL EXPECTED LINE WORD...
expect()
{
	local label=$1 expected=$2 got
	got=$(completions "${@:3}")
	if [ "$got" != "$expected" ]; then
		printf 'FAIL %s\n  expected: %s\n  got:      %s\n' "$label" "$expected" "$got" | tr '\n' ' '
		echo
		failures=$((failures + 1))
	fi
}

lines() { printf '%s\n' "$@" | LC_ALL=C sort; }

options=(-l --list -d --directory= -s --select= -x --exclude= --deleted -f --format= -c --card= -k --kind=
	--fresh --replace -n --dry-run -b --backup --backup= -S --suffix= -H --with-filename --no-filename -p --per-image --index --json --icons= --pictures
	--pictures= --picture-scale= --reader= --reader-timeout= -h --help -V --version)
expect "every option" "$(lines "${options[@]}")" "sorvik -" sorvik -
expect "a long option by its start" "--icons=" "sorvik --ic" sorvik --ic
expect "a long option that takes no value" "--json" "sorvik -l --js" sorvik -l --js

expect "-f values" "$(lines psx mcs raw psv)" "sorvik -f " sorvik -f ""
expect "--format= values by their start" "raw" "sorvik --format=r" sorvik --format = r
expect "--icons= values" "$(lines auto never always)" "sorvik --icons=" sorvik --icons = ""
expect "--icons values as a word of their own" "$(lines auto always)" "sorvik --icons a" sorvik --icons a
expect "--pictures= values" "$(lines gif png)" "sorvik -d out --pictures=" sorvik -d out --pictures = ""
expect "--reader= values" "$(lines auto arduino dexdrive)" "sorvik -l --reader=" sorvik -l --reader = ""
expect "-k values" "$(lines raw gme vmp vgs mcx)" "sorvik -c new.bin -k " sorvik -c new.bin -k ""
expect "--kind= values by their start" "mcx" "sorvik --kind=m" sorvik --kind = m
expect "no candidates for a selection's text" "" "sorvik -s " sorvik -s ""

# Every extension in lower and upper case, and one in mixed case; files
# of other names and folders beside them.
cd "$dir" || exit 1
mkdir images plain
extensions=(gme mcr mcd mc srm ddf ps psm bin vm1 vmc mci vgs mem vmp mcs psx psv)
wanted=()
for e in "${extensions[@]}"; do
	touch "images/lower.$e" "images/UPPER.${e^^}"
	wanted+=("images/lower.$e" "images/UPPER.${e^^}")
done
touch images/Mixed.Gme images/notes.txt images/rawsave images/card.gme.txt
mkdir images/sub
wanted+=(images/Mixed.Gme images/sub)
expect "images and saves by their extensions, and folders" "$(lines "${wanted[@]}")" \
	"sorvik -l images/" sorvik -l images/
expect "the same for the card of -c" "$(lines "${wanted[@]}")" "sorvik -c images/" sorvik -c images/
expect "a file name by its start" "images/lower.gme" "sorvik images/lower.g" sorvik images/lower.g

touch plain/notes.txt plain/rawsave
mkdir plain/sub
expect "every file where none matches" "$(lines plain/notes.txt plain/rawsave plain/sub)" \
	"sorvik plain/" sorvik plain/
expect "folders alone after -d" "images/sub" "sorvik -d images/" sorvik -d images/
expect "folders alone after --directory=" "images/sub" "sorvik --directory=images/" \
	sorvik --directory = images/

[ $failures -eq 0 ] || exit 1
echo "all completions as expected"
