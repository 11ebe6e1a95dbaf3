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
# and their ratio.  Arguments: label, command, baseline label, baseline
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
    printf '%-32s %7.3f s  (median of %d: %s)\n' "$label" "$a" "$runs" "${times[*]}"
    printf '%-32s %7.3f s  (median of %d: %s)\n' "$base_label" "$b" "$runs" "${base_times[*]}"
    printf '%-32s %7.2f    (target: %s)\n' "ratio" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" "$target"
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
