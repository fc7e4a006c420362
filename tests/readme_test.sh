#!/usr/bin/env bash
# The examples of the README and of each page in docs/, run as they say
# they were: each page's in a scratch folder of its own that links to the
# build and the examples, in a UTF-8 locale with NO_COLOR set, in the
# page's order, each command's output (standard output and standard error
# as they came) compared byte for byte with the lines that follow it. A
# block that shows the dialogue's prompts needs a terminal and is left
# out; so is a command one of whose programs is missing. Output that ends with a
# line of "..." is compared up to it.
# Usage: readme_test.sh BUILD_DIR EXAMPLES_DIR PAGE...
set -u
build=$1
examples=$2
shift 2
dir=
trap '[ -z "$dir" ] || rm -rf "$dir"' EXIT

failures=0
ran=0

# Whether each program of the command's pipeline is here: the first word
# after each |, where it names a program (a | inside a quoted jq filter
# does not).
programs_here()
{
	local part word
	local IFS='|'
	for part in $command; do
		word=${part# }
		word=${word%% *}
		case $word in
		build/* | [a-z]*) (cd "$dir" && command -v "$word" >/dev/null) || return 1 ;;
		esac
	done
}

check()
{
	local got
	[ -n "$command" ] || return
	case $expected in *"Enter filename for save"*) command=; return ;; esac
	if programs_here; then
		got=$(cd "$dir" && LC_ALL=C.UTF-8 NO_COLOR=1 setsid -w bash -c "$command" </dev/null 2>&1; echo .)
		ran=$((ran + 1))
		got=${got%.}
		case $expected in *$'\n...\n') expected=${expected%...$'\n'}; got=${got:0:${#expected}} ;; esac
		if [ "$got" != "$expected" ]; then
			printf 'FAIL %s: %s\n--- the page\n%s--- the tool\n%s' "${page##*/}" "$command" "$expected" "$got"
			failures=$((failures + 1))
		fi
	fi
	command=
}

for page in "$@"; do
	[ -z "$dir" ] || rm -rf "$dir"
	dir=$(mktemp -d)
	ln -s "$build" "$dir/build"
	ln -s "$examples" "$dir/examples"
	command=
	expected=
	in_block=false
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
	done <"$page"
	check
done

echo "$ran examples run, $failures differ"
[ "$failures" -eq 0 ] && [ "$ran" -gt 0 ]
