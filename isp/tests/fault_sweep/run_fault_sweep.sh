#!/bin/sh
# The host's fault sweep, the build host's analogue of ispsim's power-cut
# sweep: every I/O call of a kind that isp makes is failed in turn, and
# every run is checked for what it leaves.
#
# For each command, run to a fresh target and over an earlier output (one
# made by the same command from another image), io_fault_shim.c first
# counts isp's calls of each kind, then fails the k-th call of a kind for
# every k (the first, second, quarter, middle, three quarters, last but one
# and last where there are more than 12): writes to files with EIO and with
# ENOSPC, copy_file_range, fsync and fdatasync, renames, and the making of
# temporary files and folders with EIO.  A SIGINT is delivered right after
# each successful rename, and a mkimage that fails (exit status 1, half an
# image written) stands in for each of isp's mkimage runs in turn.  Outputs
# larger than a step of the background flush have their syncs failed too,
# and folders are also replaced where the file system can't swap two names
# in one rename.
#
# Each run must end in one of these ways:
#   failed cleanly   a non-zero status, an "Error" message on standard
#                    output, and the target as it was before the run
#                    (absent, or the earlier output byte for byte);
#   succeeded whole  status 0 and the same bytes as a run without the fault
#                    (SOURCE_DATE_EPOCH is set; the encrypted update file's
#                    table region is random filler and is left out);
#   interrupted      stopped by the SIGINT with the earlier output (or
#                    nothing, for a fresh target) or the whole new one under
#                    the final name.
# A failed sync must always fail the run (the sync of a folder after the
# rename into it may leave the whole new output).  No run may leave a
# ".isp-*" name beside its output, nor anything in its TMPDIR, nor run for
# longer than 120 s.  Anything else is wrong: the sweep prints the figures
# by command and fault, lists the wrong runs, and fails when there is one,
# or when a kind of fault never reached isp.
#
# Usage: run_fault_sweep.sh ISP SHIM RESULTS
#   ISP      the isp executable
#   SHIM     the shim built from io_fault_shim.c
#   RESULTS  file for the list of every run and its ending
# The runs work in a folder under /dev/shm (a build folder's disk makes
# each run's syncs last seconds), or under FAULT_SWEEP_DIR.
set -eu
set -f  # the commands' words are split, never expanded

usage="usage: run_fault_sweep.sh ISP SHIM RESULTS"
isp=$(realpath "${1:?$usage}")
shim=$(realpath "${2:?$usage}")
results=${3:?$usage}
real_mkimage=$(command -v mkimage) || { echo "fault sweep: mkimage is missing" >&2; exit 1; }

base=${FAULT_SWEEP_DIR:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=$(dirname "$results")
work=$(mktemp -d "$base/isp-fault-sweep.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
: > "$results"

export SOURCE_DATE_EPOCH=1700000000
key=00112233445566778899aabbccddeeff

# ---- the fixture --------------------------------------------------------------
# Three sets of inputs and their images: "a" gives the new outputs, "b" the
# earlier ones that the runs replace, and "large", whose rootfs is larger
# than one step of isp's background flush (32 MiB), the outputs during
# which the flush's fdatasync runs too.  The others are small, so that the
# runs are quick.
. "$(dirname "$0")/../support/example_inputs.sh"
pack_args=$example_pack_args
mkdir -p "$work/out" "$work/tmp" "$work/empty" "$work/bin" "$work/earlier" "$work/new"
for set in a:$((5 << 20)) b:$((3 << 20)) large:$((33 << 20)); do
	make_example_inputs "$work/in_${set%:*}" "${set#*:}"
	(cd "$work/in_${set%:*}" && "$isp" pack_image ISPBOOOT.BIN $pack_args > /dev/null) ||
		{ echo "fault sweep: the fixture's image ${set%:*} can't be packed" >&2; exit 1; }
done

# A mkimage first on isp's search path: it counts its runs and, at the run
# MKIMAGE_FAILS_AT, writes half of its image and fails.
cat > "$work/bin/mkimage" <<EOF
#!/bin/sh
counter="$work/mkimage.count"
n=\$((\$(cat "\$counter" 2>/dev/null || echo 0) + 1))
echo "\$n" > "\$counter"
"$real_mkimage" "\$@" || exit
[ "\$n" = "\${MKIMAGE_FAILS_AT:-0}" ] || exit 0
for image; do :; done
truncate -s \$((\$(stat -c %s "\$image") / 2)) "\$image"
exit 1
EOF
chmod +x "$work/bin/mkimage"
stand_in_path="$work/bin:$PATH"

# ---- the commands ---------------------------------------------------------------
# name, input set, targets, comparison, faults, command words (run in the
# inputs' folder, the output folder being ../out).  The faults are "all",
# "sync" alone (the large image, for the background flush), or
# "no-exchange": a folder replaced where the file system refuses to swap
# two names in one rename (renameat2's RENAME_EXCHANGE), so that isp moves
# the earlier output aside and the new one in, with the renames, their
# temporary and their syncs failed and a SIGINT after each rename.
commands() {
	cat <<EOF
pack_image a fresh,over bytes all pack_image ../out/ISPBOOOT.BIN $pack_args
pack_image,33MiB large fresh,over bytes sync pack_image ../out/ISPBOOOT.BIN $pack_args
unpack_image a fresh bytes all unpack_image ISPBOOOT.BIN ../out/unpacked
unpack_image--force a over bytes all unpack_image ISPBOOOT.BIN ../out/unpacked --force
extract4update,plain a fresh,over bytes all extract4update aes_none ISPBOOOT.BIN ../out/UPDATE.BIN rootfs env
extract4update,plain,33MiB large fresh,over bytes sync extract4update aes_none ISPBOOOT.BIN ../out/UPDATE.BIN rootfs env
extract4update,key a fresh,over masked all extract4update $key ISPBOOOT.BIN ../out/UPDATE.BIN rootfs env
extract4update,key,33MiB large fresh,over masked sync extract4update $key ISPBOOOT.BIN ../out/UPDATE.BIN rootfs env
extract4tftpupdate a fresh,over bytes all extract4tftpupdate aes_none ISPBOOOT.BIN ../out/tftp rootfs env
gen_files_for_boot_from_storage a fresh,over bytes all gen_files_for_boot_from_storage ISPBOOOT.BIN ../out/sd
unpack_image--force,no-exchange a over bytes no-exchange unpack_image ISPBOOOT.BIN ../out/unpacked --force
extract4tftpupdate,no-exchange a over bytes no-exchange extract4tftpupdate aes_none ISPBOOOT.BIN ../out/tftp rootfs env
gen_files_for_boot_from_storage,no-exchange a over bytes no-exchange gen_files_for_boot_from_storage ISPBOOOT.BIN ../out/sd
EOF
}

# Runs the command in the inputs of set $1 with ISP_FAULT=$2 (the shim is
# not loaded when it is empty) and MKIMAGE_FAILS_AT=$3; sets $status (124:
# still running after $run_limit seconds) and leaves standard output in
# $work/stdout and the shim's report in $work/report.
run_limit=120
run_isp() {  # set, fault setting, failing mkimage run
	rm -f "$work/report" "$work/mkimage.count"
	status=0
	preload=
	[ -z "$2" ] || preload=$shim
	(cd "$work/in_$1" && PATH="$stand_in_path" TMPDIR="$work/tmp" MKIMAGE_FAILS_AT="$3" \
		ISP_FAULT="$2" ISP_FAULT_REPORT="$work/report" \
		ISP_FAULT_REFUSE_EXCHANGE="$refuse_exchange" \
		timeout -k 5 "$run_limit" env LD_PRELOAD="$preload" \
		"$isp" $words < /dev/null > "$work/stdout" 2> "$work/stderr") || status=$?
}

# The output folder as it is before a run: empty, or holding the earlier
# output.
prepare_target() {  # fresh or over
	rm -rf "$work/out" "$work/tmp"
	mkdir "$work/out" "$work/tmp"
	[ "$1" = fresh ] || cp -a "$work/earlier/$name/." "$work/out/"
}

# The same names and bytes in both folders; "masked" leaves the update
# file's table region (bytes 0x880 to 0x4000) out.
same_output() {  # folder, expected folder
	if [ "$comparison" = masked ]; then
		[ "$(ls -A "$1")" = "$(ls -A "$2")" ] || return 1
		for file in "$2"/*; do
			[ -e "$file" ] || continue
			cmp -s -n $((0x880)) "$file" "$1/${file##*/}" &&
				cmp -s -i $((0x4000)) "$file" "$1/${file##*/}" || return 1
		done
		return 0
	fi
	diff -r --no-dereference "$1" "$2" > /dev/null 2>&1
}

# Why the run left a temporary behind, or nothing.
leftover() {
	found=$(ls -A "$work/out" | grep '^\.isp-' | head -1) || true
	[ -z "$found" ] || { echo "left $found beside the output"; return; }
	found=$(ls -A "$work/tmp" | head -1)
	[ -z "$found" ] || echo "left $found in TMPDIR"
}

# Sets $ending (and $why when it is wrong) for a run with a fault.
judge_fault() {  # fault kind
	why=$(leftover)
	prior=$work/empty
	[ "$target" = fresh ] || prior=$work/earlier/$name
	if [ -n "$why" ]; then
		ending=wrong
	elif [ "$status" -eq 0 ]; then
		ending="succeeded whole"
		if [ "$1" = sync ] && [ "$reached" = yes ]; then
			ending=wrong why="a failed sync, and status 0"
		elif ! same_output "$work/out" "$work/new/$name"; then
			ending=wrong why="status 0, and an output unlike the run without the fault"
		fi
	elif [ "$status" -eq 124 ]; then
		ending=wrong why="still running after $run_limit seconds"
	elif [ "$status" -gt 128 ] && [ "$status" -lt 255 ]; then
		ending=wrong why="killed by signal $((status - 128))"
	elif ! grep -q Error "$work/stdout"; then
		ending=wrong why="status $status without an Error message"
	elif same_output "$work/out" "$prior"; then
		ending="failed cleanly"
	elif [ "$1" = sync ] && same_output "$work/out" "$work/new/$name"; then
		ending="failed, new whole"  # the sync of its folder, after the rename
	else
		ending=wrong why="status $status, and the final name changed ($(ls -A "$work/out" | tr '\n' ' '))"
	fi
	[ "$reached" = yes ] || [ "$ending" = wrong ] || ending="not reached"
}

# Sets $ending (and $why) for a run stopped by SIGINT after a rename.
judge_interrupt() {
	why=$(leftover)
	prior=$work/empty
	[ "$target" = fresh ] || prior=$work/earlier/$name
	if [ -n "$why" ]; then
		ending=wrong
	elif [ "$status" -eq 124 ]; then
		ending=wrong why="still running after $run_limit seconds"
	elif [ "$reached" != yes ]; then
		judge_fault interrupt
	elif same_output "$work/out" "$prior"; then
		ending="interrupted, as before"
	elif same_output "$work/out" "$work/new/$name"; then
		ending="interrupted, new whole"
	else
		ending=wrong why="neither the earlier nor the whole new output ($(ls -A "$work/out" | tr '\n' ' '))"
	fi
}

# One line per run: the command, target, fault, k, the call that failed
# and the ending; a wrong one says what happened, the fault (the shim's
# report, or the failing mkimage run) and isp's first Error message.
record() {  # fault, k
	call=-
	[ ! -s "$work/report" ] || call=$(awk 'NR == 1 { print $4 }' "$work/report")
	[ "${1%%:*}" != mkimage ] || call=mkimage
	line="$name $target $1 $2 $call $ending"
	if [ "$ending" = wrong ]; then
		cause="the fault was not reached"
		[ ! -s "$work/report" ] || cause=$(head -1 "$work/report")
		[ "${1%%:*}" != mkimage ] || cause="mkimage run $2 exited 1 with half its image"
		line="$line: $why; $cause; $(grep -m1 Error "$work/stdout" || echo "no Error message")"
	fi
	echo "$line" >> "$results"
}

# k for N calls: every one up to 12, else a spread that holds the first two
# and the last two.
picks() {  # N
	if [ "$1" -le 12 ]; then
		seq 1 "$1"
	else
		printf '%s\n' 1 2 $(($1 / 4)) $(($1 / 2)) $((3 * $1 / 4)) $(($1 - 1)) "$1" | sort -nu
	fi
}

# Makes the earlier output (from set b) and the new one (from the row's
# set) of the command, without the shim.
make_outputs() {
	for set in b "$inputs"; do
		prepare_target fresh
		run_isp "$set" "" 0
		[ "$status" -eq 0 ] || { cat "$work/stdout"; echo "fault sweep: $name fails without a fault" >&2; exit 1; }
		folder=$work/new/$name
		[ "$set" != b ] || folder=$work/earlier/$name
		mv "$work/out" "$folder"
	done
}

# Counts isp's calls of each kind into $work/counts, and mkimage's runs
# into $mkimage_runs; the shim must not change a byte of the output.
count_calls() {
	prepare_target "$target"
	run_isp "$inputs" count 0
	if [ "$status" -ne 0 ] || ! same_output "$work/out" "$work/new/$name"; then
		cat "$work/stdout"
		echo "fault sweep: $name to a $target target gives other bytes with the shim loaded" >&2
		exit 1
	fi
	[ -s "$work/report" ] || { echo "fault sweep: the shim $shim was not loaded into isp" >&2; exit 1; }
	cp "$work/report" "$work/counts"
	mkimage_runs=$(cat "$work/mkimage.count" 2>/dev/null || echo 0)
	echo "$name $target calls: $(tr '\n' ' ' < "$work/counts")mkimage $mkimage_runs" >> "$results"
}

calls_of() {  # kind
	sed -n "s/^$1 //p" "$work/counts"
}

sweep_faults() {  # kinds and errnos (kind:ERRNO)
	for fault; do
		kind=${fault%:*}
		for k in $(picks "$(calls_of "$kind")"); do
			prepare_target "$target"
			run_isp "$inputs" "$kind:$k:${fault#*:}" 0
			reached=no
			! grep -q '^injected' "$work/report" 2>/dev/null || reached=yes
			judge_fault "$kind"
			record "$fault" "$k"
		done
	done
}

sweep_interrupts() {
	for k in $(seq 1 "$(calls_of rename)"); do
		prepare_target "$target"
		run_isp "$inputs" "interrupt:$k" 0
		reached=no
		! grep -q '^interrupted' "$work/report" 2>/dev/null || reached=yes
		judge_interrupt
		record SIGINT "$k"
	done
}

sweep_failing_mkimage() {
	for k in $(seq 1 "$mkimage_runs"); do
		prepare_target "$target"
		run_isp "$inputs" "" "$k"
		reached=yes
		judge_fault mkimage
		record mkimage:exit1 "$k"
	done
}

started=$(date +%s)
commands > "$work/commands"
while read -r name inputs targets comparison faults words; do
	refuse_exchange=
	[ "$faults" != no-exchange ] || refuse_exchange=1
	make_outputs
	for target in $(echo "$targets" | tr , ' '); do
		count_calls
		case $faults in
		all)
			sweep_faults write:EIO write:ENOSPC copy:EIO sync:EIO rename:EIO temp:EIO
			sweep_interrupts
			sweep_failing_mkimage
			;;
		sync)
			sweep_faults sync:EIO
			;;
		no-exchange)
			sweep_faults rename:EIO temp:EIO sync:EIO
			sweep_interrupts
			;;
		esac
	done
	rm -rf "$work/earlier/$name" "$work/new/$name"
done < "$work/commands"
seconds=$(($(date +%s) - started))

# ---- the figures ------------------------------------------------------------------
# Per command, target and fault: isp's calls of that kind in a run without
# a fault, the runs, and how they ended.  The sweep fails, too, when a
# fault never reached isp (a shim or fixture that no longer reaches it
# would pass every run), or when no run failed the background flush's
# fdatasync.
awk -v seconds="$seconds" '
/ calls: / {
	for (i = 4; i < NF; i += 2)
		calls[$1 " " $2, $i] = $(i + 1)
	next
}
{
	run = $1 " " $2
	kind = $3
	sub(/:.*/, "", kind)
	if (kind == "SIGINT")
		kind = "rename"
	ending = $0
	sub(/^[^ ]+ [^ ]+ [^ ]+ [^ ]+ [^ ]+ /, "", ending)
	sub(/:.*/, "", ending)
	key = run SUBSEP $3
	if (!(key in runs)) {
		order[++keys] = key
		n[key] = calls[run, kind]
	}
	runs[key]++
	count[key, ending]++
	all[ending]++
	total++
	if (ending != "not reached")
		reached[$3]++
	failed_call[$5]++
}
END {
	last = split("failed cleanly|failed, new whole|succeeded whole|interrupted, as before|" \
	             "interrupted, new whole|not reached|wrong", endings, "|")
	printf "%-48s %-13s %5s %4s %6s %8s %9s %10s %7s %9s %5s\n", "command, target", "fault",
	       "calls", "runs", "failed", "fail:new", "succeeded", "int:before", "int:new",
	       "unreached", "WRONG"
	for (i = 1; i <= keys; i++) {
		split(order[i], part, SUBSEP)
		printf "%-48s %-13s %5d %4d", part[1], part[2], n[order[i]], runs[order[i]]
		printf " %6d %8d %9d %10d %7d %9d %5d\n", count[order[i], endings[1]],
		       count[order[i], endings[2]], count[order[i], endings[3]],
		       count[order[i], endings[4]], count[order[i], endings[5]],
		       count[order[i], endings[6]], count[order[i], endings[7]]
	}
	printf "\n%d runs in %d s:", total, seconds
	for (e = 1; e <= last; e++)
		printf " %s %d%s", endings[e], all[endings[e]], e < last ? "," : "\n"
	printf "Calls failed:"
	for (call in failed_call)
		if (call != "-")
			printf " %s %d", call, failed_call[call]
	printf "\n"
	status = 0
	split("write:EIO write:ENOSPC copy:EIO sync:EIO rename:EIO temp:EIO SIGINT mkimage:exit1",
	      faults, " ")
	for (f = 1; f in faults; f++)
		if (!reached[faults[f]]) {
			printf "fault sweep: no %s fault reached isp\n", faults[f]
			status = 1
		}
	if (!failed_call["fdatasync"]) {
		print "fault sweep: no run failed the background flush (fdatasync)"
		status = 1
	}
	exit status
}' "$results" || covered=no
if grep -q ' wrong: ' "$results"; then
	echo
	echo "Wrong endings (command, target, fault, k, call: what happened; the fault; isp's message):"
	grep ' wrong: ' "$results"
	exit 1
fi
[ "${covered:-yes}" = yes ]
