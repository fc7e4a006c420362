#!/usr/bin/env bash
# The README's examples, run as it says they were: in a scratch folder
# that links to the build and the examples, in a UTF-8 locale with
# NO_COLOR set, in the README's order, each command's output (standard
# output and standard error as they came) compared byte for byte with the
# lines that follow it. A block that shows the dialogue's prompts needs a
# terminal and is left out; so is a command whose program is missing.
# Output that ends with a line of "..." is compared up to it.
# Usage: readme_test.sh README BUILD_DIR EXAMPLES_DIR
set -u
readme=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ln -s "$2" "$dir/build"
ln -s "$3" "$dir/examples"

failures=0
ran=0
command=
expected=
in_block=false

check()
{
	local got
	[ -n "$command" ] || return
	case $expected in *"Enter filename for save"*) command=; return ;; esac
	if (cd "$dir" && command -v "${command%% *}" >/dev/null); then
		got=$(cd "$dir" && LC_ALL=C.UTF-8 NO_COLOR=1 setsid -w bash -c "$command" </dev/null 2>&1; echo .)
		ran=$((ran + 1))
		got=${got%.}
		case $expected in *$'\n...\n') expected=${expected%...$'\n'}; got=${got:0:${#expected}} ;; esac
		if [ "$got" != "$expected" ]; then
			printf 'FAIL %s\n--- the README\n%s--- the tool\n%s' "$command" "$expected" "$got"
			failures=$((failures + 1))
		fi
	fi
	command=
}

while IFS= read -r line; do
	case $line in
	'```'*)
		check
		if $in_block; then in_block=false; else in_block=true; fi
		;;
	'$ '*)
		if $in_block; then
			check
			command=${line#\$ }
			expected=
		fi
		;;
	*)
		[ -n "$command" ] && expected+="$line"$'\n'
		;;
	esac
done <"$readme"

echo "$ran examples run, $failures differ"
[ "$failures" -eq 0 ] && [ "$ran" -gt 0 ]
