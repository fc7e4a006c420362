#!/usr/bin/env bash
# What the tool costs on two cards, beside cp copying the same image: a
# card of 15 one-block saves and a card of one 15-block save. For each,
# the system calls (strace -c -f around the program alone), the
# instructions (callgrind's total Ir) and the peak resident memory (the
# median of several plain runs), then the targets for the 15-save card.
#
#   bench/run.sh [-v] [TOOL]
#
# TOOL defaults to build/sorvik. The cards and the driver are built in
# the build directory ($SORVIK_BUILD, default build/). -v also shows, for
# the tool, each system call's count and the functions that cost most.
#
# The tool and cp run alike: through bench_drive, in a session whose
# controlling terminal is a pseudo-terminal of the benchmark's with the
# replies typed ahead, an environment of PATH and LC_ALL=C alone (no
# TERM), standard output a pipe, each run in a fresh scratch directory.
#
# Exit status: 0 when the three targets are met, 1 when one is missed, 2
# when the benchmark itself could not run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SORVIK_BUILD:-$root/build}

# Targets for the card of 15 one-block saves.
max_calls=300
max_instruction_ratio=0.55
peak_runs=9

card_blocks=15
block_size=8192
name_field=54

verbose=false
if [ "${1:-}" = -v ]; then
	verbose=true
	shift
fi
[ $# -le 1 ] || { echo "usage: bench/run.sh [-v] [TOOL]" >&2; exit 2; }
tool=$(realpath "${1:-$root/build/sorvik}")

broken() {
	echo "bench: $*" >&2
	exit 2
}

for needed in strace valgrind callgrind_annotate cp cmake; do
	command -v "$needed" >/dev/null || broken "$needed is missing (Debian: strace, valgrind, coreutils, cmake)"
done
[ -x "$tool" ] || broken "no tool at $tool; build it with: cmake -B build && cmake --build build --target sorvik"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target bench_cards bench_drive >/dev/null || broken "cannot build bench_cards and bench_drive"
drive=$build/bench_drive

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 2' HUP INT TERM
"$build/bench_cards" "$scratch/many.gme" "$scratch/long.gme"

runs=0
replies=()

# A fresh directory for each run, so that every output is created anew.
fresh_directory() {
	runs=$((runs + 1))
	run_dir=$scratch/run$runs
	mkdir "$run_dir"
}

# Runs "$@" under the driver in a fresh directory; the driver's line in
# $drive_line. Extra driver options come before "--".
drive_in_fresh() {
	fresh_directory
	local options=()
	while [ "$1" != -- ]; do
		options+=("$1")
		shift
	done
	shift
	drive_line=$("$drive" "${options[@]}" -C "$run_dir" -o "$run_dir.out" -e "$run_dir.err" "${replies[@]}" -- "$@") ||
		broken "the driver failed on: $*"
}

# The run ended well and left what it should: for the tool, one file of
# the right size for each save and its closing line; for cp, the copy.
check_run() {
	local program=$1 image=$2 files=$3 size=$4
	if [ "${drive_line%% peak*}" != "status 0" ]; then
		cat "$run_dir.err" >&2
		broken "$program on ${image##*/} ended with ${drive_line%% peak*}"
	fi
	if [ "$program" = cp ]; then
		cmp -s "$image" "$run_dir/copy" || broken "cp did not copy ${image##*/}"
		return
	fi
	grep -q '^All blocks extracted successfully\.$' "$run_dir.out" || broken "the tool did not finish on ${image##*/}"
	local found
	found=$(find "$run_dir" -type f -size "${size}c" | wc -l)
	[ "$found" -eq "$files" ] || broken "the tool wrote $found files of $size bytes on ${image##*/}, not $files"
}

# Each measure sets $figure for "$@", one program and its arguments.
expect_figure() {
	[[ $figure =~ ^[0-9]+$ ]] || broken "no $1 for: $2"
}

count_calls() {
	drive_in_fresh -- strace -c -f -o "$scratch/calls" -- "$@"
	figure=$(awk '$NF == "total" { print $4 }' "$scratch/calls")
	expect_figure "count of system calls" "$*"
}

count_instructions() {
	drive_in_fresh -- valgrind --tool=callgrind --callgrind-out-file="$scratch/callgrind" \
		--log-file="$scratch/valgrind.log" "$@"
	figure=$(awk '$1 == "totals:" { print $2 }' "$scratch/callgrind" 2>/dev/null)
	expect_figure "count of instructions" "$*"
}

# Peak memory moves by a few pages from run to run: the median.
measure_peak() {
	local peaks=()
	for _ in $(seq "$peak_runs"); do
		drive_in_fresh -p -- "$@"
		figure=${drive_line##* }
		expect_figure "peak memory" "$*"
		peaks+=("$figure")
	done
	figure=$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n "$(((peak_runs + 1) / 2))p")
	peak_range="$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n '1p;$p' | paste -sd-)"
}

# measure PROGRAM IMAGE FILES SIZE: sets calls, instructions, peak.
measure() {
	local program=$1 image=$2 files=$3 size=$4 command
	if [ "$program" = cp ]; then
		command=(cp "$image" copy)
	else
		command=("$tool" "$image")
	fi
	count_calls "${command[@]}"
	check_run "$program" "$image" "$files" "$size"
	calls=$figure
	[ "$program" = cp ] || cp "$scratch/calls" "$scratch/calls.tool"
	count_instructions "${command[@]}"
	check_run "$program" "$image" "$files" "$size"
	instructions=$figure
	[ "$program" = cp ] || cp "$scratch/callgrind" "$scratch/callgrind.tool"
	measure_peak "${command[@]}"
	check_run "$program" "$image" "$files" "$size"
	peak=$figure
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

row() { printf '  %-12s %14s %14s %22s\n' "$@"; }

# bench_card TITLE IMAGE SAVES BLOCKS_EACH: prints the card's table and
# leaves the figures in tool_* and cp_*.
bench_card() {
	local title=$1 image=$2 count=$3 blocks=$4
	local size=$((name_field + block_size * blocks))
	replies=()
	for i in $(seq -w 1 "$count"); do
		replies+=(-r "save$i.psx")
	done
	measure tool "$image" "$count" "$size"
	tool_calls=$calls tool_instructions=$instructions tool_peak=$peak
	local tool_range=$peak_range
	measure cp "$image" 1 0
	cp_calls=$calls cp_instructions=$instructions cp_peak=$peak

	echo "$title"
	row "" "system calls" "instructions" "peak RSS (KiB)"
	row sorvik "$tool_calls" "$tool_instructions" "$tool_peak ($tool_range)"
	row cp "$cp_calls" "$cp_instructions" "$cp_peak ($peak_range)"
	row "sorvik / cp" "$(ratio "$tool_calls" "$cp_calls")" "$(ratio "$tool_instructions" "$cp_instructions")" \
		"$(ratio "$tool_peak" "$cp_peak")"
	if $verbose; then
		echo "  sorvik's system calls:"
		sed 's/^/    /' "$scratch/calls.tool"
		echo "  sorvik's instructions by function (self cost):"
		callgrind_annotate --inclusive=no "$scratch/callgrind.tool" 2>/dev/null |
			awk '/file:function/ { on = 1; next } on && /^ *[0-9]/ && shown++ < 25 { print "    " $0 }'
	fi
	echo
}

verdict() {
	local met=$1 what=$2
	if [ "$met" = 1 ]; then
		echo "  PASS  $what"
	else
		echo "  FAIL  $what"
		failed=true
	fi
}

echo "tool: $tool"
echo "cp:   $(command -v cp) ($(cp --version | sed -n 1p))"
echo "peak RSS: median of $peak_runs runs (min-max)"
echo
bench_card "card of 15 one-block saves" "$scratch/many.gme" "$card_blocks" 1
# The targets are the 15-save card's.
saves_calls=$tool_calls saves_instructions=$tool_instructions saves_peak=$tool_peak
saves_cp_instructions=$cp_instructions saves_cp_peak=$cp_peak
bench_card "one save of 15 blocks" "$scratch/long.gme" 1 "$card_blocks"

failed=false
echo "targets, card of 15 one-block saves:"
verdict "$((saves_calls <= max_calls))" "system calls: $saves_calls <= $max_calls"
verdict "$(awk -v a="$saves_instructions" -v b="$saves_cp_instructions" -v r="$max_instruction_ratio" 'BEGIN { print (a <= r * b) }')" \
	"instructions: $saves_instructions <= $max_instruction_ratio x cp's $saves_cp_instructions (ratio $(ratio "$saves_instructions" "$saves_cp_instructions"))"
verdict "$((saves_peak < saves_cp_peak))" "peak RSS: $saves_peak KiB < cp's $saves_cp_peak KiB"
if $failed; then
	exit 1
fi
