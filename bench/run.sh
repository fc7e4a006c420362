#!/usr/bin/env bash
# What the tool costs on two cards, beside cp copying the same image: a
# card of 15 one-block saves and a card of one 15-block save. For each,
# the system calls (strace -c -f around the program alone), the
# instructions (callgrind's total Ir) and the peak resident memory (the
# median of several plain runs), then the targets for the 15-save card.
# The same for the dialogue on a card of 15 one-block saves whose titles
# need CP932 beyond the full-width letters. Then a collection of 300 cards
# of 1 to 15 saves (2,400 in all) unpacked by one `sorvik -d DIR` into an
# empty folder, beside the floor (bench_floor: the least a program can do
# to write the same files, each whole or not there and none replaced) and,
# for reference, cp copying the 300 images into another: on the machine's
# disk and on a tmpfs, the tool and the floor timed by turns, and the
# median of the pairs' ratios; and the system calls, the tool's beside the
# floor's. The same times for a collection of 3,000 cards, and on it the
# JSON listing beside the plain one, by turns. On the tmpfs, the 300
# cards unpacked with --pictures beside plain -d, by turns. On each file
# system of the 300 cards, -d --index beside the same run without the
# page, by turns. Then collections of 300
# and 3,000 cards where names recur (one game's save on a tenth of the
# cards, one of a few dozen shared names on every card), and collections
# of 8,000 saves where one name has 250, 1,000 or 8,000 copies: the
# system calls a save, the user time a save, and a run into a folder that
# holds more names than a fixed table would. Then a single-save file
# listed beside its card, and the card mode: a raw card converted to .gme,
# and a .mcr built from 15 one-block .mcs files beside cp copying the
# card, and the raw card converted to the Vita's signed .vmp and to its
# encrypted MCX card, with their targets. Last, the card readers: a card
# of 14 saves read whole from the reader simulator (reader_sim, pacing
# bytes at the reader's speed), and one save written onto it, for the
# Arduino reader at 115200 baud and the Dex Drive at 38400, each timed by
# the simulator from the first frame command beside the wire time of the
# frames and STATUS polls exchanged.
#
#   bench/run.sh [-v] [TOOL]
#
# TOOL defaults to build/sorvik. The cards and the driver are built in
# the build directory ($SORVIK_BUILD, default build/). -v also shows, for
# the tool, each system call's count and the functions that cost most,
# and hyperfine's own report of each timing.
#
# The tool and cp run alike: through bench_drive, in a session whose
# controlling terminal is a pseudo-terminal of the benchmark's with the
# replies typed ahead, an environment of PATH and LC_ALL=C alone (no
# TERM), standard output a pipe, each run in a fresh scratch directory.
#
# The collection's runs are timed by hyperfine, with no shell, in an
# environment of PATH and LC_ALL=C alone, standard output a pipe, the
# cards and the folder written on the same file system. Before each run
# its folder is removed and made again, empty, and the file system synced,
# so that no run pays for the one before. The tool and the floor run by
# turns, one run each a pair, the first of a pair alternating, so that a
# build beside the benchmark slows both alike; the floor's files are
# checked to be the tool's, byte for byte. The disk's folder is in the
# scratch directory, or in the build or source tree when the scratch
# directory is on a tmpfs; the tmpfs is one mounted for the run when root
# may, else /tmp or /dev/shm when either is one with room, else that case
# is skipped and says why.
#
# Exit status: 0 when every target is met (or skipped, as said), 1 when
# one is missed, 2 when the benchmark itself could not run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SORVIK_BUILD:-$root/build}

# Targets for the card of 15 one-block saves.
max_calls=300
max_instruction_ratio=0.55
peak_runs=9

# The same card with titles that need CP932: instructions and peak
# memory beside cp's.
max_cp932_instruction_ratio=0.85

# Targets for the collections: the tool's time beside the floor's, on
# each file system (the median of the pairs' ratios), its system calls
# beside the floor's (at most this many more an image), and the system
# calls a save beyond the images' own reads (read, pread64).
max_floor_ratio=1.25
max_extra_calls_per_image=3
max_calls_per_save=9
floor_pairs=21
large_pairs=9
large_cards=3000
# --json beside -l on the large collection, by turns.
max_json_ratio=1.5
json_pairs=9
# -d --pictures beside plain -d on the 300 cards on a tmpfs, by turns.
max_pictures_ratio=1.6
pictures_pairs=21
# --index beside the same run without it, by turns: -d --pictures where
# the tool makes pictures, else plain -d (the report says which).
max_index_ratio=1.2
index_pairs=21
# The signed .psv beside the .mcs, each written by one sorvik -d.
max_psv_disk_ratio=1.2
max_psv_tmpfs_ratio=1.3
collection_runs=21
collection_warmup=2
collection_cards=300
tmpfs_size=1g
tmpfs_room_kib=262144

# Targets for collections where names recur, made at each size: the
# system calls a save beyond the images' reads, at most, and how far they
# may move from the smallest to the largest.
max_recurring_calls_per_save=9
max_recurring_spread=0.5
recurring_sizes=(300 3000)
# Collections of 8,000 saves where one name has this many copies: the
# user time a save, at most this many times from the least to the most,
# over this many runs (the mean: the kernel samples user time by ticks);
# and a run of the first into a folder already holding more names than
# a table of fixed room would take (49,152).
copies_sizes=(250 1000 8000)
max_copies_user_spread=1.5
copies_runs=21
crowded_names=50000
# The card mode's targets: the system calls of a raw card converted to
# .gme, and of a .mcr built from 15 one-block .mcs files, whose
# instructions are also fewer than cp's copying the card; each with room
# for the lock and the change check (an open, a flock, an fstat, a read
# of the card, a close). A run that changes nothing writes no file and
# makes at most max_unchanged_calls.
max_convert_calls=106
max_build_calls=156
max_unchanged_calls=80
# The raw card to MCX beside the raw card to .vmp: the median time of
# many runs, since callgrind's CPU lacks the SHA extensions that Nettle's
# SHA-256 takes where the machine has them; the instructions go to the
# log.
max_mcx_ratio=1.5
vita_runs=101

# The card readers: the simulator's busy time beside the wire time, for a
# full read (the 1,024 frames and the directory read again) and for a
# one-save write (its frames and their read-backs). The wire time at 10
# bits a byte: the Arduino reader's frame 3 + 130 bytes and the firmware's
# 5 ms (a write 132 + 1), the Dex Drive's 6 + 133 bytes and its 10 ms (a
# write 137 + 4), and its STATUS polls of 4 + 5 bytes.
max_reader_ratio=1.05
read_frames=1040
# A run on the simulator that takes longer is stuck: the Dex Drive's read
# takes some 50 s on the wire.
reader_probe_limit=15
reader_run_limit=300
timed_out=124
arduino_baud=115200 arduino_read_bytes=133 arduino_write_bytes=133 arduino_firmware=0.005 arduino_poll_bytes=0
dexdrive_baud=38400 dexdrive_read_bytes=139 dexdrive_write_bytes=141 dexdrive_firmware=0.010 dexdrive_poll_bytes=9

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

for needed in strace valgrind callgrind_annotate cp cmake hyperfine; do
	command -v "$needed" >/dev/null ||
		broken "$needed is missing (Debian: strace, valgrind, coreutils, cmake, hyperfine)"
done
[ -x "$tool" ] || broken "no tool at $tool; build it with: cmake -B build && cmake --build build --target sorvik"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target bench_cards bench_collection bench_drive bench_floor >/dev/null ||
	broken "cannot build bench_cards, bench_collection, bench_drive and bench_floor"
drive=$build/bench_drive
floor=$build/bench_floor

scratch=$(mktemp -d)
mounted=""   # the tmpfs mounted for the run
elsewhere=() # folders made outside the scratch directory
sim_pid=""   # the reader simulator while it serves
clean_up() {
	[ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
	[ -z "$mounted" ] || umount "$mounted" || echo "bench: cannot unmount $mounted" >&2
	rm -rf "$scratch" "${elsewhere[@]}"
}
trap clean_up EXIT
trap 'exit 2' HUP INT TERM
"$build/bench_cards" "$scratch/many.gme" "$scratch/long.gme" "$scratch/cp932.gme"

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

# make_collection NAME CARDS [OPTION]...: a collection's cards made by
# bench_collection with the options, in $cards (the scratch directory's
# NAME), their names in card_names, and what the generator says of them.
make_collection() {
	local name=$1 count=$2 said path
	shift 2
	cards=$scratch/$name
	mkdir "$cards"
	said=$("$build/bench_collection" "$@" "$cards") || broken "cannot make the cards of $name"
	read -r _ saves _ save_blocks _ clashes <<<"$said"
	[[ $saves =~ ^[0-9]+$ && $save_blocks =~ ^[0-9]+$ && $clashes =~ ^[0-9]+$ ]] ||
		broken "bench_collection said: $said"
	collection_bytes=$((saves * name_field + save_blocks * block_size))
	card_names=()
	for path in "$cards"/card-*.gme; do
		card_names+=("${path##*/}")
	done
	[ "${#card_names[@]}" -eq "$count" ] || broken "bench_collection made ${#card_names[@]} cards, not $count"
}

# The type of the file system that holds the path, and where it comes
# from; df names the one mounted on top where two share a mount point.
fs_type() { df --output=fstype "$1" 2>/dev/null | sed -n 2p; }
fs_shown() { df --output=fstype,source "$1" | awk 'NR == 2 { print $1 " on " $2 }'; }

in_memory() {
	case $(fs_type "$1") in
	tmpfs | ramfs) return 0 ;;
	*) return 1 ;;
	esac
}

# A folder on the machine's disk in $disk, or none and why in $disk_note:
# the scratch directory is on a tmpfs where /tmp is one.
find_disk() {
	disk="" disk_note=""
	if ! in_memory "$scratch"; then
		disk=$scratch/disk
		mkdir "$disk"
		return
	fi
	local place
	for place in "$build" "$root"; do
		if ! in_memory "$place" && disk=$(mktemp -d "$place/bench-disk.XXXXXX" 2>/dev/null); then
			elsewhere+=("$disk")
			return
		fi
		disk=""
	done
	disk_note="the scratch directory, $build and $root are all in memory"
}

# Room for the collection's cards, and cp's copies or the tool's files,
# with some to spare; the large collection asks for its own.
has_room() {
	local free_kib
	free_kib=$(df -Pk "$1" | awk 'NR == 2 { print $4 }')
	[ "${free_kib:-0}" -ge "$tmpfs_room_kib" ]
}

# A folder on a tmpfs in $tmpfs, or none and why in $tmpfs_note: one
# mounted for the run when root may, else the scratch directory when /tmp
# is a tmpfs, else /dev/shm when it is one; either with room.
find_tmpfs() {
	tmpfs="" tmpfs_note=""
	if [ "$(id -u)" -eq 0 ] && mkdir "$scratch/tmpfs" &&
		mount -t tmpfs -o "size=$tmpfs_size,mode=0700" sorvik-bench "$scratch/tmpfs" 2>/dev/null; then
		mounted=$scratch/tmpfs
		tmpfs=$mounted
		return
	fi
	if [ "$(fs_type "$scratch")" = tmpfs ] && has_room "$scratch"; then
		tmpfs=$scratch/in-memory
		mkdir "$tmpfs"
		return
	fi
	if [ "$(fs_type /dev/shm)" = tmpfs ] && has_room /dev/shm &&
		tmpfs=$(mktemp -d /dev/shm/sorvik-bench.XXXXXX 2>/dev/null); then
		elsewhere+=("$tmpfs")
		return
	fi
	tmpfs=""
	tmpfs_note="none could be mounted (not root, or not allowed), and neither /tmp nor /dev/shm is one with room"
}

# The words quoted for hyperfine, which splits a command as a shell does,
# in $line.
quote_words() {
	line=""
	local word
	for word in "$@"; do
		line+="${line:+ }'${word//\'/\'\\\'\'}'"
	done
}

# The command that empties the folder OUT before a run, quoted for
# hyperfine, in $line: removed, made again and the file system synced,
# so that no run pays for the one before.
quote_fresh() {
	quote_words sh -c 'rm -rf -- "$0" && mkdir -- "$0" && sync -f -- "$0"' "$1"
}

# time_runs FROM OUT NAME RUNS COMMAND...: runs the command RUNS times in
# the folder FROM, each run writing into OUT, emptied before it. The
# median in seconds in $figure, the fastest and slowest in $time_range,
# the mean user time in $user_figure.
time_runs() {
	local from=$1 out=$2 name=$3 runs=$4 fresh csv=$scratch/times.csv log=$scratch/hyperfine.log
	shift 4
	quote_fresh "$out"
	fresh=$line
	quote_words "$@"
	if ! (cd "$from" && env -i PATH="$PATH" LC_ALL=C hyperfine -N --style basic --output=pipe \
		--warmup "$collection_warmup" --runs "$runs" --prepare "$fresh" \
		--export-csv "$csv" --command-name "$name" "$line") >"$log" 2>&1; then
		cat "$log" >&2
		broken "hyperfine could not time $name into $out"
	fi
	if $verbose; then
		sed 's/^/    /' "$log"
	fi
	local times
	times=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) at[$i] = i }
		NR == 2 { printf "%s %.1f-%.1f %s", $at["median"], 1000 * $at["min"], 1000 * $at["max"], $at["user"] }' "$csv")
	read -r figure time_range user_figure <<<"$times"
	[[ $figure =~ ^[0-9.]+$ && $user_figure =~ ^[0-9.e-]+$ ]] || broken "no median time for $name"
}

# time_once FROM OUT COMMAND...: one run of the command in the folder
# FROM, writing into OUT, emptied before it; no folder for an OUT of "".
# Its time and user time in seconds in $run_time and $run_user.
time_once() {
	local from=$1 out=$2 csv=$scratch/once.csv log=$scratch/once.log prepare=()
	shift 2
	if [ -n "$out" ]; then
		quote_fresh "$out"
		prepare=(--prepare "$line")
	fi
	quote_words "$@"
	if ! (cd "$from" && env -i PATH="$PATH" LC_ALL=C hyperfine -N --style none --output=pipe --runs 1 \
		"${prepare[@]}" --export-csv "$csv" --command-name run "$line") >"$log" 2>&1; then
		cat "$log" >&2
		broken "hyperfine could not time ${1##*/}${out:+ into $out}"
	fi
	read -r run_time run_user < <(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) at[$i] = i }
		NR == 2 { print $at["mean"], $at["user"] }' "$csv")
	[[ $run_time =~ ^[0-9.e-]+$ && $run_user =~ ^[0-9.e-]+$ ]] || broken "no time for ${1##*/}"
}

# The middle of the values, and their span in ms.
median() {
	printf '%s\n' "$@" | sort -g |
		awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
span_ms() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "%.1f-%.1f", 1000 * a, 1000 * b }'; }
span() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "%.3f-%.3f", a, b }'; }

# time_pairs FROM PAIRS: the commands in the arrays pair_a and pair_b,
# writing into pair_a_out and pair_b_out ("" for none), run by turns in
# the folder FROM: one untimed pair, then PAIRS pairs, the first of each
# alternating, so that neither always runs on what the other left in the
# caches and a build beside the benchmark slows both alike. The medians
# in a_time and b_time, their spans in a_range and b_range, and the
# median of the pairs' ratios (a to b) in pair_ratio, their span in
# ratio_range.
time_pairs() {
	local from=$1 count=$2 i a b as=() bs=() ratios=()
	for ((i = 0; i <= count; i++)); do
		if ((i % 2 == 0)); then
			time_once "$from" "$pair_a_out" "${pair_a[@]}"
			a=$run_time
			time_once "$from" "$pair_b_out" "${pair_b[@]}"
			b=$run_time
		else
			time_once "$from" "$pair_b_out" "${pair_b[@]}"
			b=$run_time
			time_once "$from" "$pair_a_out" "${pair_a[@]}"
			a=$run_time
		fi
		((i > 0)) || continue
		as+=("$a") bs+=("$b")
		ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
		if $verbose; then
			echo "    pair $i: $(ms "$a") ms, $(ms "$b") ms"
		fi
	done
	a_time=$(median "${as[@]}") b_time=$(median "${bs[@]}")
	a_range=$(span_ms "${as[@]}") b_range=$(span_ms "${bs[@]}")
	pair_ratio=$(printf '%.3f' "$(median "${ratios[@]}")") ratio_range=$(span "${ratios[@]}")
}

# What the last timed run left: for the tool or the floor, a file for
# each save, of the saves' bytes in all, and nothing else (no temporary
# file); for cp, the cards.
check_collection() {
	local program=$1 out=$2
	if [ "$program" = cp ]; then
		diff -rq "$cards" "$out" >/dev/null || broken "cp did not copy the cards into $out"
		return
	fi
	local files others bytes
	files=$(find "$out" -mindepth 1 -type f | wc -l)
	others=$(find "$out" -mindepth 1 ! -type f | wc -l)
	bytes=$(find "$out" -mindepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
	[ "$files" -eq "$saves" ] && [ "$others" -eq 0 ] && [ "$bytes" -eq "$collection_bytes" ] ||
		broken "$program left $files files of $bytes bytes and $others other entries in $out," \
			"not $saves files of $collection_bytes bytes"
}

time_row() { printf '  %-12s %10s %18s\n' "$@"; }

# against_floor FROM FOLDER PAIRS: sorvik -d and the floor by turns, into
# FOLDER/sorvik and FOLDER/floor; the tool's median in tool_time, the
# floor's in floor_time, the median of the pairs' ratios in floor_ratio,
# with their spans. The floor's files must be the tool's.
against_floor() {
	local from=$1 folder=$2 count=$3
	pair_a=("$tool" -d "$folder/sorvik" "${card_names[@]}") pair_a_out=$folder/sorvik
	pair_b=("$floor" "$folder/floor" "${card_names[@]}") pair_b_out=$folder/floor
	time_pairs "$from" "$count"
	check_collection tool "$folder/sorvik"
	check_collection floor "$folder/floor"
	diff -r "$folder/sorvik" "$folder/floor" >/dev/null ||
		broken "the floor's files in $folder/floor are not the tool's in $folder/sorvik"
	rm -rf "$folder/sorvik" "$folder/floor"
	tool_time=$a_time tool_range=$a_range floor_time=$b_time floor_range=$b_range
	floor_ratio=$pair_ratio floor_ratio_range=$ratio_range
}

floor_rows() {
	time_row "" "median" "fastest-slowest"
	time_row sorvik "$(ms "$tool_time")" "$tool_range"
	time_row floor "$(ms "$floor_time")" "$floor_range"
	time_row "sorvik/floor" "$floor_ratio" "$floor_ratio_range (each pair's ratio)"
}

# time_place WHERE FOLDER [FROM]: the tool beside the floor, by turns,
# then cp; the figures in tool_time, floor_time, floor_ratio and cp_time,
# and the table's lines. Without FROM the cards are copied into FOLDER
# first, so that all that the runs read and write is on its file system,
# where cp copies within one file system as it does best.
time_place() {
	local where=$1 folder=$2 from=${3:-}
	echo "  $where: $(fs_shown "$folder"), $folder${from:+, the images read from $(fs_shown "$from")}"
	if [ -z "$from" ]; then
		from=$folder/cards
		cp -R "$cards" "$from"
	fi
	against_floor "$from" "$folder" "$floor_pairs"
	time_runs "$from" "$folder/cp" cp "$collection_runs" cp "${card_names[@]}" "$folder/cp"
	check_collection cp "$folder/cp"
	rm -rf "$folder/cp"
	cp_time=$figure cp_range=$time_range
	floor_rows
	time_row cp "$(ms "$cp_time")" "$cp_range"
	time_row "sorvik / cp" "$(ratio "$tool_time" "$cp_time")"
	time_forms "$from" "$folder"
	time_index "$from" "$folder"
	rm -rf "$folder/cards"
}

# time_index FROM FOLDER: sorvik -d --index beside the same run without
# it, by turns, each with --pictures where the tool makes them, else
# plain; the median of the pairs' ratios in index_ratio, the run it was
# timed beside in index_base.
time_index() {
	local from=$1 folder=$2 pictures=()
	if (cd "$from" && "$tool" -d "$folder/try" --pictures "${card_names[0]}") >/dev/null 2>&1; then
		pictures=(--pictures)
	fi
	rm -rf "$folder/try"
	index_base="sorvik -d${pictures[*]:+ ${pictures[*]}}"
	pair_a=("$tool" -d "$folder/index" "${pictures[@]}" --index "${card_names[@]}") pair_a_out=$folder/index
	pair_b=("$tool" -d "$folder/plain" "${pictures[@]}" "${card_names[@]}") pair_b_out=$folder/plain
	time_pairs "$from" "$index_pairs"
	[ -s "$folder/index/index.html" ] || broken "sorvik -d --index wrote no page in $folder/index"
	rm -rf "$folder/index" "$folder/plain"
	index_ratio=$pair_ratio
	time_row "--index" "$(ms "$a_time")" "$a_range"
	time_row "${index_base#sorvik }" "$(ms "$b_time")" "$b_range"
	time_row "index ratio" "$index_ratio" "$ratio_range (each pair's ratio)"
}

# time_forms FROM FOLDER: sorvik -d -f mcs and -f psv, their medians in
# mcs_time and psv_time; each file is its save's .psx with another head.
time_forms() {
	local from=$1 folder=$2 form head
	for form in mcs psv; do
		head=$([ "$form" = mcs ] && echo 128 || echo 132)
		time_runs "$from" "$folder/$form" "sorvik -d -f $form" "$collection_runs" \
			"$tool" -f "$form" -d "$folder/$form" "${card_names[@]}"
		local files bytes
		files=$(find "$folder/$form" -mindepth 1 -type f | wc -l)
		bytes=$(find "$folder/$form" -mindepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
		[ "$files" -eq "$saves" ] && [ "$bytes" -eq $((collection_bytes + saves * (head - name_field))) ] ||
			broken "sorvik -d -f $form left $files files of $bytes bytes in $folder/$form"
		rm -rf "${folder:?}/$form"
		printf -v "${form}_time" %s "$figure"
		time_row "-f $form" "$(ms "$figure")" "$time_range"
	done
	time_row "psv / mcs" "$(ratio "$psv_time" "$mcs_time")"
}

# time_pictures FROM FOLDER: sorvik -d --pictures beside plain sorvik -d,
# by turns; the median of the pairs' ratios in pictures_ratio. The run
# with pictures leaves the plain run's files, and a GIF beside each.
time_pictures() {
	local from=$1 folder=$2 gifs
	pair_a=("$tool" -d "$folder/pictures" --pictures "${card_names[@]}") pair_a_out=$folder/pictures
	pair_b=("$tool" -d "$folder/plain" "${card_names[@]}") pair_b_out=$folder/plain
	time_pairs "$from" "$pictures_pairs"
	gifs=$(find "$folder/pictures" -mindepth 1 -name '*.gif' | wc -l)
	[ "$gifs" -eq "$saves" ] || broken "sorvik -d --pictures left $gifs pictures in $folder/pictures, not $saves"
	find "$folder/pictures" -mindepth 1 -name '*.gif' -delete
	diff -r "$folder/pictures" "$folder/plain" >/dev/null ||
		broken "sorvik -d --pictures did not write the plain run's files"
	rm -rf "$folder/pictures" "$folder/plain"
	pictures_ratio=$pair_ratio
	time_row "--pictures" "$(ms "$a_time")" "$a_range"
	time_row "plain -d" "$(ms "$b_time")" "$b_range"
	time_row "pictures/plain" "$pair_ratio" "$ratio_range (each pair's ratio)"
}

# The system calls in the strace -c table FILE: all of them in $figure,
# the images' reads (read, pread64) in $reads, and the rest a save in
# $per_save.
calls_of() {
	figure=$(awk '$NF == "total" { print $4 }' "$1")
	reads=$(awk '($NF == "read" || $NF == "pread64") && $4 ~ /^[0-9]+$/ { n += $4 } END { print n + 0 }' "$1")
	[[ $figure =~ ^[0-9]+$ ]] || broken "no count of system calls in ${1##*/}"
	per_save=$(awk -v a="$figure" -v r="$reads" -v s="$saves" 'BEGIN { printf "%.2f", (a - r) / s }')
}

# The system calls of one run into an empty folder: all of them in
# collection_calls, the images' reads in image_reads, and the rest a save
# in calls_per_save.
count_collection_calls() {
	local out=$scratch/calls-out
	mkdir "$out"
	drive_in_fresh -- strace -c -f -o "$scratch/calls.collection" -- "$tool" -d "$out" "${card_names[@]/#/$cards/}"
	if [ "${drive_line%% peak*}" != "status 0" ]; then
		cat "$run_dir.err" >&2
		broken "sorvik -d on the collection ended with ${drive_line%% peak*}"
	fi
	local told unchanged
	told=$(grep -c ': save [0-9]*, [0-9]* blocks: ' "$run_dir.out" || true)
	unchanged=$(grep -c ' blocks: unchanged ' "$run_dir.out" || true)
	[ "$told" -eq "$saves" ] && [ "$unchanged" -eq 0 ] ||
		broken "sorvik -d told of $told saves ($unchanged unchanged), not $saves written"
	check_collection tool "$out"
	rm -rf "$out"
	calls_of "$scratch/calls.collection"
	collection_calls=$figure image_reads=$reads calls_per_save=$per_save
}

# The floor's system calls on the collection into an empty folder, in
# floor_calls.
count_floor_calls() {
	local out=$scratch/floor-out
	drive_in_fresh -- strace -c -f -o "$scratch/calls.floor" -- "$floor" "$out" "${card_names[@]/#/$cards/}"
	if [ "${drive_line%% peak*}" != "status 0" ]; then
		cat "$run_dir.err" >&2
		broken "the floor on the collection ended with ${drive_line%% peak*}"
	fi
	check_collection floor "$out"
	rm -rf "$out"
	calls_of "$scratch/calls.floor"
	floor_calls=$figure
}

# The system calls a save of one run into a folder that already holds
# crowded_names other files, more than a table of fixed room would take,
# in crowded_calls.
count_crowded_calls() {
	local out=$scratch/crowded files
	mkdir "$out"
	(cd "$out" && seq -f 'other-%05g' "$crowded_names" | xargs touch) || broken "cannot fill $out"
	drive_in_fresh -- strace -c -f -o "$scratch/calls.crowded" -- "$tool" -d "$out" "${card_names[@]/#/$cards/}"
	if [ "${drive_line%% peak*}" != "status 0" ]; then
		cat "$run_dir.err" >&2
		broken "sorvik -d into a crowded folder ended with ${drive_line%% peak*}"
	fi
	files=$(find "$out" -mindepth 1 -type f | wc -l)
	[ "$files" -eq $((saves + crowded_names)) ] || broken "sorvik -d left $files files in $out, not $((saves + crowded_names))"
	rm -rf "$out"
	calls_of "$scratch/calls.crowded"
	crowded_calls=$per_save
}

# The calls that count most, a save each, the images' reads left out.
calls_by_kind() {
	awk -v s="$saves" '$NF != "total" && $NF != "pread64" && $NF != "read" && $4 ~ /^[0-9]+$/ { print $4, $NF }' \
		"$scratch/calls.collection" | sort -rn | head -8 |
		awk -v s="$saves" '{ printf "%s%s %.2f", (NR > 1 ? ", " : ""), $2, $1 / s } END { print "" }'
}

ms() { awk -v t="$1" 'BEGIN { printf "%.1f", 1000 * t }'; }

# The collection's table, for each file system it ran on.
bench_collection() {
	make_collection cards "$collection_cards"
	echo "$collection_cards cards, $saves saves in $save_blocks blocks ($clashes take a name an earlier save has):" \
		"one sorvik -d beside the floor, and cp of the $collection_cards images"
	echo "  time: median of $floor_pairs runs by turns with the floor, and of $collection_runs runs of cp" \
		"(fastest-slowest), ms, each into a fresh empty folder"
	if [ -n "$disk" ]; then
		time_place disk "$disk"
		disk_ratio=$floor_ratio disk_psv=$psv_time disk_mcs=$mcs_time
	else
		echo "  disk: skipped, $disk_note"
	fi
	if [ -n "$tmpfs" ]; then
		# The images are read from where they were made, so that cp, like
		# the tool, reads one file system and writes another; within one
		# tmpfs cp would copy in the kernel.
		time_place tmpfs "$tmpfs" "$cards"
		tmpfs_ratio=$floor_ratio tmpfs_psv=$psv_time tmpfs_mcs=$mcs_time
		time_pictures "$cards" "$tmpfs"
		tmpfs_index=$index_ratio tmpfs_index_base=$index_base
	else
		echo "  tmpfs: skipped, $tmpfs_note"
	fi
	count_collection_calls
	count_floor_calls
	echo "  system calls: $collection_calls, of which $image_reads are the images' reads (read, pread64);" \
		"$calls_per_save a save beyond them; the floor's $floor_calls"
	echo "    a save: $(calls_by_kind)"
	if $verbose; then
		echo "  sorvik's system calls:"
		sed 's/^/    /' "$scratch/calls.collection"
		echo "  the floor's system calls:"
		sed 's/^/    /' "$scratch/calls.floor"
	fi
	rm -rf "$cards"
	echo
}

# A large collection: sorvik -d beside the floor on each file system,
# then --json beside -l. The images are read from where they were made.
bench_large() {
	make_collection large "$large_cards" -n "$large_cards"
	echo "$large_cards cards, $saves saves in $save_blocks blocks ($clashes take a name an earlier save has):" \
		"one sorvik -d beside the floor"
	echo "  time: median of $large_pairs runs each by turns (fastest-slowest), ms, each into a fresh empty folder"
	large_disk_ratio="" large_tmpfs_ratio="" large_tmpfs_note=$tmpfs_note
	if [ -n "$disk" ]; then
		echo "  disk: $(fs_shown "$disk"), $disk"
		against_floor "$cards" "$disk" "$large_pairs"
		floor_rows
		large_disk_ratio=$floor_ratio
	fi
	# Both runs' files are in the tmpfs at once.
	if [ -n "$tmpfs" ] && [ "$(df -Pk "$tmpfs" | awk 'NR == 2 { print $4 }')" -ge $((3 * collection_bytes / 1024)) ]; then
		echo "  tmpfs: $(fs_shown "$tmpfs"), $tmpfs"
		against_floor "$cards" "$tmpfs" "$large_pairs"
		floor_rows
		large_tmpfs_ratio=$floor_ratio
	elif [ -n "$tmpfs" ]; then
		large_tmpfs_note="$tmpfs has no room for two runs' files"
	fi
	pair_a=("$tool" -l --json "${card_names[@]}") pair_a_out=""
	pair_b=("$tool" -l "${card_names[@]}") pair_b_out=""
	time_pairs "$cards" "$json_pairs"
	json_ratio=$pair_ratio
	echo "  sorvik -l --json beside sorvik -l, median of $json_pairs runs each by turns:" \
		"$(ms "$a_time") ms ($a_range), $(ms "$b_time") ms ($b_range), ratio $json_ratio ($ratio_range)"
	rm -rf "$cards"
	echo
}

# The system calls a save on collections where names recur, at each size,
# in recurring_calls.
bench_recurring() {
	local n
	recurring_calls=()
	echo "collections where names recur: one game's save on a tenth of the cards, one of a few dozen" \
		"names shared by every card; one sorvik -d into an empty folder"
	for n in "${recurring_sizes[@]}"; do
		make_collection "recurring-$n" "$n" -n "$n" -r
		count_collection_calls
		recurring_calls+=("$calls_per_save")
		echo "  $n cards, $saves saves ($clashes take a name an earlier save has):" \
			"$calls_per_save system calls a save beyond the images' reads"
		echo "    a save: $(calls_by_kind)"
		rm -rf "$cards"
	done
	echo
}

# Collections of 8,000 saves where one name has more and more copies: the
# mean user time a save of sorvik -d into an empty folder in copies_user
# (microseconds), the collections run by turns so that a build beside
# the benchmark slows them alike; the system calls a save in
# copies_calls, and for the first, those of a run into a crowded folder
# in crowded_calls.
bench_copies() {
	local n round out=${tmpfs:-$scratch}/copies
	local -A user
	copies_user=() copies_calls=()
	echo "collections of 8000 one-block saves where one name has N copies and each other save a name of its own:" \
		"one sorvik -d into an empty folder; the user time the mean of $copies_runs runs each by turns," \
		"in $(fs_type "${out%/*}")"
	for n in "${copies_sizes[@]}"; do
		make_collection "copies-$n" 800 -c "$n"
		user[$n]=0
	done
	for ((round = 0; round <= copies_runs; round++)); do
		for n in "${copies_sizes[@]}"; do
			time_once "$scratch/copies-$n" "$out" "$tool" -d "$out" "${card_names[@]}"
			((round > 0)) || continue
			user[$n]=$(awk -v a="${user[$n]}" -v b="$run_user" 'BEGIN { print a + b }')
		done
	done
	# Each collection has the same saves and bytes; the last run's files.
	check_collection tool "$out"
	for n in "${copies_sizes[@]}"; do
		cards=$scratch/copies-$n
		copies_user+=("$(awk -v u="${user[$n]}" -v r="$copies_runs" -v s="$saves" 'BEGIN { printf "%.2f", 1e6 * u / r / s }')")
		count_collection_calls
		copies_calls+=("$calls_per_save")
		echo "  $n copies: user time ${copies_user[-1]} us a save;" \
			"$calls_per_save system calls a save beyond the images' reads"
		if [ "$n" = "${copies_sizes[0]}" ]; then
			count_crowded_calls
			echo "  $n copies into a folder that holds $crowded_names other files:" \
				"$crowded_calls system calls a save beyond the images' reads"
		fi
	done
	rm -rf "$out" "$scratch"/copies-*
	echo
}

# The card mode's figures: a raw card converted to .gme, and a .mcr built
# from 15 one-block .mcs files, beside cp copying the raw card.
bench_card_mode() {
	local raw=$scratch/many.mcr saves=$scratch/many-mcs
	replies=()
	rm -rf "$saves" "$raw"
	"$tool" -c "$raw" "$scratch/many.gme" >/dev/null || broken "the tool did not convert many.gme"
	"$tool" -d "$saves" -f mcs "$scratch/many.gme" >/dev/null || broken "the tool did not unpack many.gme"
	count_calls "$tool" -c new.gme "$raw"
	[ -s "$run_dir/new.gme" ] || broken "the tool wrote no new.gme"
	convert_calls=$figure
	local mcs=("$saves"/*.mcs)
	count_calls "$tool" -c new.mcr "${mcs[@]}"
	[ -s "$run_dir/new.mcr" ] || broken "the tool wrote no card of the .mcs files"
	build_calls=$figure
	count_instructions "$tool" -c new.mcr "${mcs[@]}"
	build_instructions=$figure
	count_instructions cp "$raw" copy
	build_cp_instructions=$figure
	# The conversion again: the card it made is already the card.
	local again=$scratch/again.gme
	rm -f "$again"
	"$tool" -c "$again" "$raw" >/dev/null || broken "the tool did not convert many.mcr"
	count_calls "$tool" -c "$again" "$raw"
	unchanged_calls=$figure
	drive_in_fresh -- strace -f -o "$scratch/writes" \
		-e trace=write,writev,pwrite64,pwritev,pwritev2,link,linkat,rename,renameat,renameat2,unlink,unlinkat,ftruncate \
		-- "$tool" -c "$again" "$raw"
	grep -q ': unchanged, ' "$run_dir.out" || broken "the conversion run again did not leave the card unchanged"
	unchanged_writes=$(grep -Evc '^[0-9]+ +(write|writev)\((1|2),|^[0-9]+ +\+\+\+ exited|resumed>' "$scratch/writes" || true)
	bench_vita "$raw"
}

# bench_vita RAW: the raw card converted to .vmp and to MCX, each into a
# folder made again, empty, before each run; their medians in vmp_time and
# mcx_time, their instructions in vmp_instructions and mcx_instructions.
bench_vita() {
	local raw=$1 out=$scratch/vita kind
	for kind in vmp mcx; do
		local card=new.$kind size=131200 options=()
		if [ "$kind" = mcx ]; then
			card=new.bin size=131232 options=(-k mcx)
		fi
		time_runs "$scratch" "$out" "sorvik -c $card" "$vita_runs" "$tool" -c "$out/$card" "${options[@]}" "$raw"
		[ "$(stat -c %s "$out/$card" 2>/dev/null)" = "$size" ] || broken "the tool wrote no $size-byte $card"
		printf -v "${kind}_time" %s "$figure"
		printf -v "${kind}_range" %s "$time_range"
		count_instructions "$tool" -c "$card" "${options[@]}" "$raw"
		printf -v "${kind}_instructions" %s "$figure"
	done
	rm -rf "$out"
	echo "the raw card converted to the Vita's kinds: median of $vita_runs runs (fastest-slowest), ms"
	printf '  %-12s %10s %18s %14s\n' "" "median" "fastest-slowest" "instructions"
	printf '  %-12s %10s %18s %14s\n' ".vmp" "$(ms "$vmp_time")" "$vmp_range" "$vmp_instructions"
	printf '  %-12s %10s %18s %14s\n' "MCX" "$(ms "$mcx_time")" "$mcx_range" "$mcx_instructions"
	printf '  %-12s %10s %18s %14s\n' "MCX / .vmp" "$(ratio "$mcx_time" "$vmp_time")" "" \
		"$(ratio "$mcx_instructions" "$vmp_instructions")"
	echo
}

# floor_verdict RATIO SAID NOTE: the median of the pairs' ratios against
# max_floor_ratio; a case not run (no RATIO) is skipped for NOTE.
floor_verdict() {
	local figure=$1 said=$2 note=$3
	if [ -z "$figure" ]; then
		echo "  SKIP  time $said: $note"
		return
	fi
	verdict "$(awk -v a="$figure" -v m="$max_floor_ratio" 'BEGIN { print (a <= m) }')" \
		"time $said: $figure x the floor's (the median of the pairs' ratios) <= $max_floor_ratio"
}

# psv_verdict WHERE MAX SAID: -f psv's median there against MAX times
# -f mcs's.
psv_verdict() {
	local where=$1 max=$2 said=$3
	local folder=${!where} note=${where}_note psv_t=${where}_psv mcs_t=${where}_mcs
	if [ -z "$folder" ]; then
		echo "  SKIP  -f psv $said: ${!note}"
		return
	fi
	verdict "$(awk -v a="${!psv_t}" -v b="${!mcs_t}" -v r="$max" 'BEGIN { print (a <= r * b) }')" \
		"-f psv $said: $(ms "${!psv_t}") ms <= $max x -f mcs's $(ms "${!mcs_t}") ms (ratio $(ratio "${!psv_t}" "${!mcs_t}"))"
}

# A single-save file listed beside the card that holds it: the 15-block
# save as an .mcs, and the card of that one save.
bench_source() {
	local save_dir=$scratch/source
	"$tool" -f mcs -d "$save_dir" "$scratch/long.gme" >/dev/null || broken "cannot write the long card's save as .mcs"
	local source
	source=$(find "$save_dir" -type f)
	count_calls "$tool" -l "$source"
	source_calls=$figure
	count_calls "$tool" -l "$scratch/long.gme"
	card_list_calls=$figure
	echo "sorvik -l, system calls: the 15-block save as an .mcs $source_calls, its card $card_list_calls"
	echo
}

# start_sim CARD OUT OPTION...: the reader simulator serving CARD with
# the options, writing the card as it ends into OUT where OUT is not
# empty, its port in $port; it serves until stop_sim closes its
# standard input.
start_sim() {
	local card=$1 out=$2 fifo=$scratch/sim.in
	shift 2
	rm -f "$fifo" "$scratch/sim.port"
	mkfifo "$fifo"
	"$build/reader_sim" "$@" ${out:+--out="$out"} "$card" <"$fifo" >"$scratch/sim.port" 2>"$scratch/sim.err" &
	sim_pid=$!
	exec {sim_in}>"$fifo"
	for _ in $(seq 100); do
		[ ! -s "$scratch/sim.port" ] || break
		sleep 0.05
	done
	port=$(sed -n 1p "$scratch/sim.port")
	[ -c "$port" ] || broken "the reader simulator gave no port"
}

# on_reader LIMIT ARGUMENT...: the tool run on the simulator's port in a
# fresh directory, for LIMIT seconds at most; its status in reader_status.
# The simulator's standard input is not the tool's to hold open.
on_reader() {
	local limit=$1
	shift
	fresh_directory
	reader_status=0
	(cd "$run_dir" && timeout "$limit" "$tool" "$@" {sim_in}>&-) >"$run_dir.out" 2>"$run_dir.err" ||
		reader_status=$?
}

# stop_sim: the simulator's figures in sim_reads, sim_writes, sim_busy,
# sim_polls (STATUS polls in the busy time), and of the write window
# sim_write_seconds, sim_write_reads, sim_write_polls.
stop_sim() {
	exec {sim_in}>&-
	wait "$sim_pid" || broken "the reader simulator failed: $(cat "$scratch/sim.err")"
	sim_pid=""
	read -r _ sim_reads _ sim_writes _ sim_busy _ sim_polls _ sim_write_seconds _ sim_write_reads _ sim_write_polls \
		<"$scratch/sim.err"
	[[ $sim_reads =~ ^[0-9]+$ && $sim_writes =~ ^[0-9]+$ ]] ||
		broken "the reader simulator said: $(cat "$scratch/sim.err")"
}

# wire PROTOCOL READS WRITES POLLS: the seconds those take on the wire.
wire() {
	local baud=${1}_baud read=${1}_read_bytes write=${1}_write_bytes firmware=${1}_firmware poll=${1}_poll_bytes
	awk -v b="${!baud}" -v r="${!read}" -v w="${!write}" -v f="${!firmware}" -v p="${!poll}" \
		-v nr="$2" -v nw="$3" -v np="$4" \
		'BEGIN { t = 10 / b; printf "%.6f", nr * (r * t + f) + nw * (w * t + f) + np * p * t }'
}

# reader_note: why the readers' figures cannot be had, if they cannot:
# the tool takes no --reader, reader_sim is not built, or sorvik -l on
# an unpaced simulator reads no frame of it.
find_reader() {
	reader_note=""
	if ! "$tool" --help 2>&1 | grep -q -- '--reader='; then
		reader_note="the tool has no reader"
		return
	fi
	if ! cmake --build "$build" --target reader_sim >/dev/null 2>&1; then
		reader_note="reader_sim cannot be built (the tests' packages are missing)"
		return
	fi
	start_sim "$1" "" --no-pace
	on_reader "$reader_probe_limit" -l "$port"
	stop_sim
	# A tool without a reader reads the port as a file, and waits.
	if [ "$sim_reads" -eq 0 ] && [ "$reader_status" -eq "$timed_out" ]; then
		reader_note="the tool has no reader (sorvik -l on the simulator read no frame)"
	elif [ "$reader_status" -ne 0 ]; then
		broken "sorvik -l on the simulator ended with status $reader_status: $(cat "$run_dir.err")"
	fi
}

# The card readers, each with a card of 14 one-block saves: read whole
# into a file, then one more save written onto it. The figures in
# reader_read_ratio_PROTOCOL and reader_write_ratio_PROTOCOL.
bench_readers() {
	local saves=$scratch/reader-saves card=$scratch/reader.mcr whole=$scratch/reader-whole.mcr protocol mcs
	rm -rf "$saves"
	"$tool" -d "$saves" -f mcs "$scratch/many.gme" >/dev/null || broken "the tool did not unpack many.gme"
	mcs=("$saves"/*.mcs)
	[ "${#mcs[@]}" -eq 15 ] || broken "many.gme gave ${#mcs[@]} .mcs files, not 15"
	"$tool" -c "$card" "${mcs[@]:0:14}" >/dev/null || broken "the tool did not build the card of 14 saves"
	"$tool" -c "$whole" "${mcs[@]}" >/dev/null || broken "the tool did not build the card of 15 saves"
	find_reader "$card"
	if [ -n "$reader_note" ]; then
		echo "card readers: skipped: $reader_note"
		echo
		return
	fi
	echo "card readers: a card of 14 one-block saves read whole (sorvik -c FILE PORT), then one save written" \
		"(sorvik -c PORT SAVE), beside the wire time at 10 bits a byte"
	for protocol in arduino dexdrive; do
		start_sim "$card" "$scratch/served.mcr" "--$protocol"
		on_reader "$reader_run_limit" -c dump.mcr "$port"
		stop_sim
		[ "$reader_status" -eq 0 ] || broken "the tool did not read the $protocol: $(cat "$run_dir.err")"
		cmp -s "$card" "$run_dir/dump.mcr" || broken "the card read from the $protocol is not the card served"
		local read_wire read_ratio
		read_wire=$(wire "$protocol" "$read_frames" 0 "$sim_polls")
		read_ratio=$(ratio "$sim_busy" "$read_wire")
		printf -v "reader_read_ratio_$protocol" %s "$read_ratio"
		echo "  $protocol, read: $sim_reads frames, $sim_polls STATUS polls in ${sim_busy} s;" \
			"the wire time of $read_frames frames and the polls $read_wire s; ratio $read_ratio"

		start_sim "$card" "$scratch/served.mcr" "--$protocol"
		on_reader "$reader_run_limit" -c "$port" "${mcs[14]}"
		stop_sim
		[ "$reader_status" -eq 0 ] || broken "the tool did not write onto the $protocol: $(cat "$run_dir.err")"
		cmp -s "$whole" "$scratch/served.mcr" || broken "the card written on the $protocol is not the card of 15 saves"
		local write_wire write_ratio
		write_wire=$(wire "$protocol" "$sim_writes" "$sim_writes" "$sim_write_polls")
		write_ratio=$(ratio "$sim_write_seconds" "$write_wire")
		printf -v "reader_write_ratio_$protocol" %s "$write_ratio"
		echo "  $protocol, one save written: $sim_writes frames written, $sim_write_reads read back," \
			"$sim_write_polls STATUS polls in $sim_write_seconds s; the wire time of the frames and" \
			"their read-backs $write_wire s; ratio $write_ratio"
	done
	echo
}

# reader_verdict WHAT PROTOCOL: a reader's ratio against max_reader_ratio.
reader_verdict() {
	local figure=reader_${1}_ratio_$2
	if [ -n "$reader_note" ]; then
		echo "  SKIP  $2, $1: $reader_note"
		return
	fi
	verdict "$(awk -v a="${!figure}" -v m="$max_reader_ratio" 'BEGIN { print (a <= m) }')" \
		"$2, $1: ${!figure} x the wire time <= $max_reader_ratio"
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
bench_card "card of 15 one-block saves, titles in CP932" "$scratch/cp932.gme" "$card_blocks" 1
cp932_instructions=$tool_instructions cp932_peak=$tool_peak
cp932_cp_instructions=$cp_instructions cp932_cp_peak=$cp_peak
find_disk
find_tmpfs
bench_collection
plain_calls=$collection_calls plain_calls_per_save=$calls_per_save
bench_large
bench_recurring
bench_copies
bench_source
bench_card_mode
bench_readers

failed=false
echo "targets, card of 15 one-block saves:"
verdict "$((saves_calls <= max_calls))" "system calls: $saves_calls <= $max_calls"
verdict "$(awk -v a="$saves_instructions" -v b="$saves_cp_instructions" -v r="$max_instruction_ratio" 'BEGIN { print (a <= r * b) }')" \
	"instructions: $saves_instructions <= $max_instruction_ratio x cp's $saves_cp_instructions (ratio $(ratio "$saves_instructions" "$saves_cp_instructions"))"
verdict "$((saves_peak < saves_cp_peak))" "peak RSS: $saves_peak KiB < cp's $saves_cp_peak KiB"
echo "targets, card of 15 one-block saves whose titles need CP932:"
verdict "$(awk -v a="$cp932_instructions" -v b="$cp932_cp_instructions" -v r="$max_cp932_instruction_ratio" 'BEGIN { print (a <= r * b) }')" \
	"instructions: $cp932_instructions <= $max_cp932_instruction_ratio x cp's $cp932_cp_instructions (ratio $(ratio "$cp932_instructions" "$cp932_cp_instructions"))"
verdict "$((cp932_peak <= cp932_cp_peak))" "peak RSS: $cp932_peak KiB <= cp's $cp932_cp_peak KiB"
echo "targets, collections unpacked by one sorvik -d, beside the floor:"
floor_verdict "${disk_ratio:-}" "$collection_cards cards on the disk" "$disk_note"
floor_verdict "${tmpfs_ratio:-}" "$collection_cards cards on a tmpfs" "$tmpfs_note"
floor_verdict "$large_disk_ratio" "$large_cards cards on the disk" "$disk_note"
floor_verdict "$large_tmpfs_ratio" "$large_cards cards on a tmpfs" "$large_tmpfs_note"
most_calls=$((floor_calls + max_extra_calls_per_image * collection_cards))
verdict "$((plain_calls <= most_calls))" \
	"system calls, $collection_cards cards: $plain_calls <= the floor's $floor_calls + $max_extra_calls_per_image an image ($most_calls)"
verdict "$(awk -v a="$plain_calls_per_save" -v m="$max_calls_per_save" 'BEGIN { print (a <= m) }')" \
	"system calls: $plain_calls_per_save a save beyond the images' reads <= $max_calls_per_save"
if [ -n "$tmpfs" ]; then
	verdict "$(awk -v a="$tmpfs_index" -v m="$max_index_ratio" 'BEGIN { print (a <= m) }')" \
		"--index on a tmpfs: $tmpfs_index x $tmpfs_index_base's (the median of the pairs' ratios) <= $max_index_ratio"
else
	echo "  SKIP  --index on a tmpfs: $tmpfs_note"
fi
psv_verdict disk "$max_psv_disk_ratio" "on the disk"
psv_verdict tmpfs "$max_psv_tmpfs_ratio" "on a tmpfs"
if [ -n "${pictures_ratio:-}" ]; then
	verdict "$(awk -v a="$pictures_ratio" -v m="$max_pictures_ratio" 'BEGIN { print (a <= m) }')" \
		"time -d --pictures, $collection_cards cards on a tmpfs: $pictures_ratio x plain -d's (the median of the pairs' ratios) <= $max_pictures_ratio"
else
	echo "  SKIP  time -d --pictures on a tmpfs: $tmpfs_note"
fi
echo "targets, the JSON listing, $large_cards cards:"
verdict "$(awk -v a="$json_ratio" -v m="$max_json_ratio" 'BEGIN { print (a <= m) }')" \
	"time: sorvik -l --json $json_ratio x sorvik -l's (the median of the pairs' ratios) <= $max_json_ratio"
echo "targets, a single-save source:"
verdict "$((source_calls < card_list_calls))" "sorvik -l system calls: $source_calls for an .mcs < $card_list_calls for its card"
echo "targets, collections where names recur (${recurring_sizes[*]} cards):"
most=$(printf '%s\n' "${recurring_calls[@]}" | sort -n | tail -1)
spread=$(awk -v a="${recurring_calls[0]}" -v b="${recurring_calls[${#recurring_calls[@]} - 1]}" \
	'BEGIN { d = b - a; printf "%.2f", d < 0 ? -d : d }')
verdict "$(awk -v a="$most" -v m="$max_recurring_calls_per_save" 'BEGIN { print (a <= m) }')" \
	"system calls: at most $most a save beyond the images' reads <= $max_recurring_calls_per_save"
verdict "$(awk -v a="$spread" -v m="$max_recurring_spread" 'BEGIN { print (a <= m) }')" \
	"system calls: ${recurring_calls[*]} a save, within $spread <= $max_recurring_spread of each other"
echo "targets, one name of ${copies_sizes[*]} copies among 8000 saves:"
user_spread=$(printf '%s\n' "${copies_user[@]}" | sort -g | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "%.2f", b / a }')
verdict "$(awk -v a="$user_spread" -v m="$max_copies_user_spread" 'BEGIN { print (a <= m) }')" \
	"user time: ${copies_user[*]} us a save, the most $user_spread x the least <= $max_copies_user_spread"
most=$(printf '%s\n' "${copies_calls[@]}" "$crowded_calls" | sort -g | tail -1)
verdict "$(awk -v a="$most" -v m="$max_recurring_calls_per_save" 'BEGIN { print (a <= m) }')" \
	"system calls: ${copies_calls[*]} a save, $crowded_calls into a folder of $crowded_names other files; at most $most <= $max_recurring_calls_per_save"
echo "targets, the card mode:"
verdict "$((convert_calls <= max_convert_calls))" "system calls, raw card to .gme: $convert_calls <= $max_convert_calls"
verdict "$((build_calls <= max_build_calls))" \
	"system calls, .mcr of 15 one-block .mcs files: $build_calls <= $max_build_calls"
verdict "$((build_instructions < build_cp_instructions))" \
	"instructions, the same: $build_instructions < cp's $build_cp_instructions copying the card (ratio $(ratio "$build_instructions" "$build_cp_instructions"))"
verdict "$((unchanged_writes == 0))" "a run that changes nothing: $unchanged_writes writes, links or renames of a file (none)"
verdict "$((unchanged_calls <= max_unchanged_calls))" \
	"system calls, a run that changes nothing: $unchanged_calls <= $max_unchanged_calls"
verdict "$(awk -v a="$mcx_time" -v b="$vmp_time" -v r="$max_mcx_ratio" 'BEGIN { print (a <= r * b) }')" \
	"time, raw card to MCX: $(ms "$mcx_time") ms <= $max_mcx_ratio x to .vmp's $(ms "$vmp_time") ms (ratio $(ratio "$mcx_time" "$vmp_time"))"
echo "targets, the card readers, from the first frame command:"
for protocol in arduino dexdrive; do
	reader_verdict read "$protocol"
	reader_verdict write "$protocol"
done
if $failed; then
	exit 1
fi
