# Helpers shared by the isp benches (sourced, not run).  Every bench prints
# medians of $RUNS runs (at least 5), measured in the same run as its
# baseline, the peak memory of one run and the number of processes it
# started.

runs=${RUNS:-5}
[ "$runs" -ge 5 ] || { echo "RUNS must be at least 5" >&2; exit 2; }

# The isp executable: $ISP, or build/isp/isp, built when missing.
find_isp() {
	local root=$1
	local isp=${ISP:-$root/build/isp/isp}
	if [ ! -x "$isp" ]; then
		cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
		cmake --build "$root/build" --target isp -j"$(nproc)" > /dev/null
	fi
	echo "$(cd "$(dirname "$isp")" && pwd)/$(basename "$isp")"
}

seconds() {  # command...: its wall-clock time
	local start=$EPOCHREALTIME
	"$@" > /dev/null 2>&1
	awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}

median() {  # numbers...
	printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# Times `runs` runs of two commands, alternating, and prints both medians
# (also left in $median_a and $median_b) and their ratio.  Arguments: label, command, baseline label, baseline
# command, target text.  Dirty pages are written out before each timed run
# (not timed): mkimage syncs its output, which would otherwise also wait for
# what the run before left unwritten.
compare() {
	local label=$1 command=$2 base_label=$3 base_command=$4 target=$5
	local times=() base_times=()
	for _ in $(seq "$runs"); do
		sync
		times+=("$(seconds eval "$command")")
		sync
		base_times+=("$(seconds eval "$base_command")")
	done
	local a b
	a=$(median "${times[@]}")
	b=$(median "${base_times[@]}")
	median_a=$a median_b=$b
	printf '%-32s %7.3f s  (median of %d: %s)\n' "$label" "$a" "$runs" "${times[*]}"
	printf '%-32s %7.3f s  (median of %d: %s)\n' "$base_label" "$b" "$runs" "${base_times[*]}"
	printf '%-32s %7.2f    (target: %s)\n' "ratio" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" "$target"
}

# Times `runs` runs of one command (dirty pages written out before each, not
# timed) and sets $median and $times.
time_runs() {
	local list=()
	for _ in $(seq "$runs"); do
		sync
		list+=("$(seconds eval "$1")")
	done
	median=$(median "${list[@]}")
	times="${list[*]}"
}

# The disk's own time to take `mib` MiB (dd with conv=fdatasync in the
# bench's folder): isp syncs its outputs, so on a disk slower than its work
# no run that keeps its output safe is faster.  Prints it against isp's
# median.
disk_write_bound() {  # mib, isp's median
	time_runs "dd if=/dev/zero of=disk_write.bin bs=1M count=$1 conv=fdatasync"
	rm -f disk_write.bin
	printf '%-32s %7.3f s  (median of %d: %s)\n' "disk: dd of $1 MiB, synced" "$median" "$runs" "$times"
	printf '%-32s %7.2f\n' "ratio to the disk's write time" "$(ratio "$2" "$median")"
}

ratio() {  # a b: a / b with two decimals
	awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

# The machine the figures were taken on: CPU, the flags that choose the
# digest and cipher engines, cores and load.
print_machine() {
	local flags
	flags=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' |
		grep -xE 'aes|avx2|avx512f|avx512bw|vaes|sha_ni' | tr '\n' ' ')
	echo "CPU: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
	echo "CPU flags used: ${flags:-none}"
	echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# User and system seconds of one run of the command.
cpu_seconds() {
	/usr/bin/time -f '%U user + %S sys' -o "$work/.cpu" sh -c "$1" > /dev/null 2>&1
	cat "$work/.cpu"
}

# Bytes that one run of the command reads from files (read and pread64)
# and copies in the kernel (copy_file_range), per byte of its input.
bytes_read_per_input_byte() {  # command, input bytes
	strace -f -qq -e trace=read,pread64,copy_file_range -e signal=none -o "$work/.reads" \
		sh -c "exec $1" > /dev/null 2>&1
	awk -v input="$2" '/= [0-9]+$/ { if ($0 ~ /copy_file_range/) c += $NF; else r += $NF }
		END { printf "%.3f read + %.3f copied in the kernel", r / input, c / input }' "$work/.reads"
}

# Peak resident memory of one run of the command, in MiB.
peak_memory() {
	/usr/bin/time -f %M -o "$work/.peak" sh -c "$1" > /dev/null 2>&1
	awk '{ printf "%.1f MiB", $1 / 1024 }' "$work/.peak"
}

# Processes that one run of the command started: its successful execve
# calls, less the run's own.
process_count() {
	strace -f -qq -e trace=execve -e signal=none -o "$work/.execs" sh -c "exec $1" > /dev/null 2>&1
	echo $(( $(grep -c '= 0$' "$work/.execs") - 1 ))
}
