#!/usr/bin/env bash
# What the tool costs on two cards, beside cp copying the same image: a
# card of 15 one-block saves and a card of one 15-block save. For each,
# the system calls (strace -c -f around the program alone), the
# instructions (callgrind's total Ir) and the peak resident memory (the
# median of several plain runs), then the targets for the 15-save card.
# Then a collection of 300 cards of 1 to 15 saves (2,400 in all) unpacked
# by one `sorvik -d DIR` into an empty folder, beside cp copying the 300
# images into another: the median time of several runs (hyperfine) on the
# machine's disk and on a tmpfs, and the system calls a save, with their
# targets. Last, collections of 300 and 3,000 cards where names recur (one
# game's save on a tenth of the cards, one of a few dozen shared names on
# every card): the system calls a save at each size, and their targets.
# Then a single-save file listed beside its card, and the card mode: a
# raw card converted to .gme, and a .mcr built from 15 one-block .mcs
# files beside cp copying the card, and the raw card converted to the
# Vita's signed .vmp and to its encrypted MCX card, with their targets.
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
# so that no run pays for the one before. The disk's folder is in the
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

# Targets for the collection: its time beside cp's, on each file system,
# and the system calls a save beyond the image's own reads (pread64).
max_disk_ratio=4
max_tmpfs_ratio=2
max_calls_per_save=9
# The signed .psv beside the .mcs, each written by one sorvik -d.
max_psv_disk_ratio=1.2
max_psv_tmpfs_ratio=1.3
collection_runs=21
collection_warmup=2
collection_cards=300
tmpfs_size=256m

# Targets for collections where names recur, made at each size: the
# system calls a save beyond the images' reads, at most, and how far they
# may move from the smallest to the largest.
max_recurring_calls_per_save=9
max_recurring_spread=0.5
recurring_sizes=(300 3000)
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
cmake --build "$build" --target bench_cards bench_collection bench_drive >/dev/null ||
	broken "cannot build bench_cards, bench_collection and bench_drive"
drive=$build/bench_drive

scratch=$(mktemp -d)
mounted=""   # the tmpfs mounted for the run
elsewhere=() # folders made outside the scratch directory
clean_up() {
	[ -z "$mounted" ] || umount "$mounted" || echo "bench: cannot unmount $mounted" >&2
	rm -rf "$scratch" "${elsewhere[@]}"
}
trap clean_up EXIT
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

# The collection's cards, and what the generator says of them.
make_collection() {
	cards=$scratch/cards
	mkdir "$cards"
	local said
	said=$("$build/bench_collection" "$cards") || broken "cannot make the collection's cards"
	read -r _ saves _ save_blocks _ clashes <<<"$said"
	[[ $saves =~ ^[0-9]+$ && $save_blocks =~ ^[0-9]+$ && $clashes =~ ^[0-9]+$ ]] ||
		broken "bench_collection said: $said"
	collection_bytes=$((saves * name_field + save_blocks * block_size))
	card_names=()
	local path
	for path in "$cards"/card-*.gme; do
		card_names+=("${path##*/}")
	done
	[ "${#card_names[@]}" -eq "$collection_cards" ] ||
		broken "bench_collection made ${#card_names[@]} cards, not $collection_cards"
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

# Room for the cards, and cp's copies or the tool's files, with some to
# spare.
has_room() {
	local free_kib cards_kib
	free_kib=$(df -Pk "$1" | awk 'NR == 2 { print $4 }')
	cards_kib=$(du -sk "$cards" | awk '{ print $1 }')
	[ "${free_kib:-0}" -ge $((3 * cards_kib)) ]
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

# time_runs FROM OUT NAME COMMAND...: runs the command in the folder FROM,
# each run writing into OUT, removed and made again, empty, before it. The
# median in seconds in $figure, the fastest and slowest in $time_range.
time_runs() {
	local from=$1 out=$2 name=$3 fresh csv=$scratch/times.csv log=$scratch/hyperfine.log
	shift 3
	quote_words sh -c 'rm -rf -- "$0" && mkdir -- "$0" && sync -f -- "$0"' "$out"
	fresh=$line
	quote_words "$@"
	if ! (cd "$from" && env -i PATH="$PATH" LC_ALL=C hyperfine -N --style basic --output=pipe \
		--warmup "$collection_warmup" --runs "$collection_runs" --prepare "$fresh" \
		--export-csv "$csv" --command-name "$name" "$line") >"$log" 2>&1; then
		cat "$log" >&2
		broken "hyperfine could not time $name into $out"
	fi
	if $verbose; then
		sed 's/^/    /' "$log"
	fi
	local times
	times=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) at[$i] = i }
		NR == 2 { printf "%s %.1f-%.1f", $at["median"], 1000 * $at["min"], 1000 * $at["max"] }' "$csv")
	figure=${times%% *}
	time_range=${times#* }
	[[ $figure =~ ^[0-9.]+$ ]] || broken "no median time for $name"
}

# What the last timed run left: for the tool, a file for each save, of
# the saves' bytes in all, and nothing else (no temporary file); for cp,
# the cards.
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
		broken "sorvik -d left $files files of $bytes bytes and $others other entries in $out," \
			"not $saves files of $collection_bytes bytes"
}

time_row() { printf '  %-12s %10s %18s\n' "$@"; }

# time_place WHERE FOLDER: the tool's and cp's medians in tool_time and
# cp_time, and their ranges, and the table's lines. The cards are copied
# into FOLDER first, so that all that the runs read and write is on its
# file system, where cp copies within one file system as it does best.
time_place() {
	local where=$1 folder=$2 from=${3:-}
	echo "  $where: $(fs_shown "$folder"), $folder${from:+, the images read from $(fs_shown "$from")}"
	if [ -z "$from" ]; then
		from=$folder/cards
		cp -R "$cards" "$from"
	fi
	time_runs "$from" "$folder/sorvik" "sorvik -d" "$tool" -d "$folder/sorvik" "${card_names[@]}"
	check_collection tool "$folder/sorvik"
	rm -rf "$folder/sorvik"
	tool_time=$figure tool_range=$time_range
	time_runs "$from" "$folder/cp" cp cp "${card_names[@]}" "$folder/cp"
	check_collection cp "$folder/cp"
	rm -rf "$folder/cp"
	cp_time=$figure cp_range=$time_range
	time_row "" "median" "fastest-slowest"
	time_row sorvik "$(ms "$tool_time")" "$tool_range"
	time_row cp "$(ms "$cp_time")" "$cp_range"
	time_row "sorvik / cp" "$(ratio "$tool_time" "$cp_time")"
	time_forms "$from" "$folder"
	rm -rf "$folder/cards"
}

# time_forms FROM FOLDER: sorvik -d -f mcs and -f psv, their medians in
# mcs_time and psv_time; each file is its save's .psx with another head.
time_forms() {
	local from=$1 folder=$2 form head
	for form in mcs psv; do
		head=$([ "$form" = mcs ] && echo 128 || echo 132)
		time_runs "$from" "$folder/$form" "sorvik -d -f $form" "$tool" -f "$form" -d "$folder/$form" "${card_names[@]}"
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
	collection_calls=$(awk '$NF == "total" { print $4 }' "$scratch/calls.collection")
	image_reads=$(awk '$NF == "pread64" { n = $4 } END { print n + 0 }' "$scratch/calls.collection")
	[[ $collection_calls =~ ^[0-9]+$ ]] || broken "no count of system calls for the collection"
	calls_per_save=$(awk -v a="$collection_calls" -v r="$image_reads" -v s="$saves" 'BEGIN { printf "%.2f", (a - r) / s }')
}

# The calls that count most, a save each, the images' reads left out.
calls_by_kind() {
	awk -v s="$saves" '$NF != "total" && $NF != "pread64" && $4 ~ /^[0-9]+$/ { print $4, $NF }' \
		"$scratch/calls.collection" | sort -rn | head -8 |
		awk -v s="$saves" '{ printf "%s%s %.2f", (NR > 1 ? ", " : ""), $2, $1 / s } END { print "" }'
}

ms() { awk -v t="$1" 'BEGIN { printf "%.1f", 1000 * t }'; }

# The collection's table, for each file system it ran on.
bench_collection() {
	make_collection
	find_disk
	find_tmpfs
	echo "$collection_cards cards, $saves saves in $save_blocks blocks ($clashes take a name an earlier save has):" \
		"one sorvik -d beside cp of the $collection_cards images"
	echo "  time: median of $collection_runs runs (fastest-slowest), ms, each into a fresh empty folder"
	if [ -n "$disk" ]; then
		time_place disk "$disk"
		disk_tool=$tool_time disk_cp=$cp_time disk_psv=$psv_time disk_mcs=$mcs_time
	else
		echo "  disk: skipped, $disk_note"
	fi
	if [ -n "$tmpfs" ]; then
		# The images are read from where they were made, so that cp, like
		# the tool, reads one file system and writes another; within one
		# tmpfs cp would copy in the kernel.
		time_place tmpfs "$tmpfs" "$cards"
		tmpfs_tool=$tool_time tmpfs_cp=$cp_time tmpfs_psv=$psv_time tmpfs_mcs=$mcs_time
	else
		echo "  tmpfs: skipped, $tmpfs_note"
	fi
	count_collection_calls
	echo "  system calls: $collection_calls, of which $image_reads are the images' reads (pread64);" \
		"$calls_per_save a save beyond them"
	echo "    a save: $(calls_by_kind)"
	if $verbose; then
		echo "  sorvik's system calls:"
		sed 's/^/    /' "$scratch/calls.collection"
	fi
	echo
}

# The system calls a save on collections where names recur, at each size,
# in recurring_calls.
bench_recurring() {
	local n said path
	recurring_calls=()
	echo "collections where names recur: one game's save on a tenth of the cards, one of a few dozen" \
		"names shared by every card; one sorvik -d into an empty folder"
	for n in "${recurring_sizes[@]}"; do
		cards=$scratch/recurring-$n
		mkdir "$cards"
		said=$("$build/bench_collection" -n "$n" -r "$cards") || broken "cannot make $n cards where names recur"
		read -r _ saves _ save_blocks _ clashes <<<"$said"
		collection_bytes=$((saves * name_field + save_blocks * block_size))
		card_names=()
		for path in "$cards"/card-*.gme; do
			card_names+=("${path##*/}")
		done
		count_collection_calls
		recurring_calls+=("$calls_per_save")
		echo "  $n cards, $saves saves ($clashes take a name an earlier save has):" \
			"$calls_per_save system calls a save beyond the images' reads"
		echo "    a save: $(calls_by_kind)"
		rm -rf "$cards"
	done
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
	local collection_runs=$vita_runs # time_runs' count of runs
	for kind in vmp mcx; do
		local card=new.$kind size=131200 options=()
		if [ "$kind" = mcx ]; then
			card=new.bin size=131232 options=(-k mcx)
		fi
		time_runs "$scratch" "$out" "sorvik -c $card" "$tool" -c "$out/$card" "${options[@]}" "$raw"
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

# time_verdict WHERE MAX SAID: the tool's median there against MAX times
# cp's.
time_verdict() {
	local where=$1 max=$2 said=$3
	local folder=${!where} note=${where}_note tool_t=${where}_tool cp_t=${where}_cp
	if [ -z "$folder" ]; then
		echo "  SKIP  time $said: ${!note}"
		return
	fi
	verdict "$(awk -v a="${!tool_t}" -v b="${!cp_t}" -v r="$max" 'BEGIN { print (a <= r * b) }')" \
		"time $said: $(ms "${!tool_t}") ms <= $max x cp's $(ms "${!cp_t}") ms (ratio $(ratio "${!tool_t}" "${!cp_t}"))"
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

echo "tool: $tool"
echo "cp:   $(command -v cp) ($(cp --version | sed -n 1p))"
echo "peak RSS: median of $peak_runs runs (min-max)"
echo
bench_card "card of 15 one-block saves" "$scratch/many.gme" "$card_blocks" 1
# The targets are the 15-save card's.
saves_calls=$tool_calls saves_instructions=$tool_instructions saves_peak=$tool_peak
saves_cp_instructions=$cp_instructions saves_cp_peak=$cp_peak
bench_card "one save of 15 blocks" "$scratch/long.gme" 1 "$card_blocks"
bench_collection
plain_calls_per_save=$calls_per_save
bench_recurring
bench_source
bench_card_mode

failed=false
echo "targets, card of 15 one-block saves:"
verdict "$((saves_calls <= max_calls))" "system calls: $saves_calls <= $max_calls"
verdict "$(awk -v a="$saves_instructions" -v b="$saves_cp_instructions" -v r="$max_instruction_ratio" 'BEGIN { print (a <= r * b) }')" \
	"instructions: $saves_instructions <= $max_instruction_ratio x cp's $saves_cp_instructions (ratio $(ratio "$saves_instructions" "$saves_cp_instructions"))"
verdict "$((saves_peak < saves_cp_peak))" "peak RSS: $saves_peak KiB < cp's $saves_cp_peak KiB"
echo "targets, $collection_cards cards unpacked by one sorvik -d:"
time_verdict disk "$max_disk_ratio" "on the disk"
time_verdict tmpfs "$max_tmpfs_ratio" "on a tmpfs"
verdict "$(awk -v a="$plain_calls_per_save" -v m="$max_calls_per_save" 'BEGIN { print (a <= m) }')" \
	"system calls: $plain_calls_per_save a save beyond the images' reads <= $max_calls_per_save"
psv_verdict disk "$max_psv_disk_ratio" "on the disk"
psv_verdict tmpfs "$max_psv_tmpfs_ratio" "on a tmpfs"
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
if $failed; then
	exit 1
fi
