# The unit twin's boots and what each must show, sourced by
# run_unit_twin.sh (and by its test, with a stand-in ispsim). The sourcing
# script sets ispsim, work and boot_timeout and has sourced unit/lib.sh; it
# may set boot_options (more options of ispsim boot: --loader u-boot) and
# loader_banner (the start of a line that a passing boot's console holds).
# UNIT_TWIN_SHOW=1 shows the guest's console as it comes; otherwise it is
# kept in WORKDIR/boot-*.log and shown only on a failure.

# The lines the guest writes to its results port on a boot that passes,
# the version's line and the boot's end aside.
twin_passes="PASS module i2c_coprocessor
PASS module kx_usb_host
PASS module tallis
PASS module chgmode
PASS iacp
PASS bc_switch
PASS release
PASS mcu_service
PASS hmi_ready
PASS heartbeat
PASS runtime_dir
PASS splash"

boot_count=0
# Boots the unit (of STATE, default WORKDIR/unit): the console in $log, the
# guest's results in $results and the status of ispsim boot in $status.
boot_unit() {  # DESCRIPTION [STATE]
	state=${2:-$work/unit}
	boot_count=$((boot_count + 1))
	log=$work/boot-$boot_count.log
	step "booting ($1)"
	status=0
	# shellcheck disable=SC2086 # options without spaces
	if [ "${UNIT_TWIN_SHOW:-}" = 1 ]; then
		# a pipeline's status is tee's: ispsim's goes through a file
		{
			boot_status=0
			"$ispsim" --state "$state" boot --timeout "$boot_timeout" ${boot_options:-} 2>&1 ||
				boot_status=$?
			echo "$boot_status" > "$log.status"
		} | tee "$log"
		status=$(cat "$log.status")
	else
		"$ispsim" --state "$state" boot --timeout "$boot_timeout" ${boot_options:-} \
			> "$log" 2>&1 || status=$?
	fi
	results=$work/results-$boot_count.txt
	tr -d '\r' < "$state/boot/results.log" > "$results" || true
	print_stages
}

# The boot's stages in one line: ispsim's (seconds from QEMU's start), the
# guest's (its uptime at each stage's end) and the boot's seconds.
print_stages() {
	seconds=$(sed -n 's/^ispsim: the guest .* after \([0-9.]*\) s$/\1/p' "$log")
	stages=$(sed -n 's/^ispsim: stage: //p; s/^  stage: //p' "$log" | paste -sd, - |
		sed 's/,/, /g')
	# a boot the loader ended has neither
	[ -z "$stages$seconds" ] || echo "  stages: ${stages:-none}; the boot ${seconds:-?} s"
}

# Notes the seconds of a boot that passed every check, for the median.
full_boot_seconds=""
note_full_boot() {
	full_boot_seconds="$full_boot_seconds ${seconds:-}"
}

# Prints the median of the boots that passed every check.
print_boot_median() {
	[ -n "$full_boot_seconds" ] || return 0
	# shellcheck disable=SC2086 # a list of numbers
	sorted=$(printf '%s\n' $full_boot_seconds | sort -n)
	count=$(echo "$sorted" | wc -l)
	median=$(echo "$sorted" | sed -n "$(((count + 1) / 2))p")
	echo "boot time of the $count boots that passed every check: median $median s ($(echo "$sorted" | paste -sd, - | sed 's/,/, /g') s)"
}

# Fails the boot, with its console unless the run has shown it already.
boot_failed() {
	[ "${UNIT_TWIN_SHOW:-}" = 1 ] || cat "$log"
	fail "boot $boot_count: $*"
}

# Boots the unit and checks that the guest ran VERSION and passed every
# check, the kernel modules' and the user space's.
boot_expect() {
	boot_unit "$1 expected"
	printf '%s\n' "unit: version $1" "$twin_passes" \
		"unit: kernel, initramfs and root of version $1" "boot: success" > "$work/wanted.txt"
	while read -r want; do
		grep -q "^$want" "$results" || boot_failed "the guest did not report '$want'"
	done < "$work/wanted.txt"
	grep -q '^FAIL' "$results" && boot_failed "a check failed"
	grep -q "reported success" "$log" && [ "$status" -eq 0 ] ||
		boot_failed "ispsim boot did not report success"
	[ -z "${loader_banner:-}" ] || grep -q "^$loader_banner" "$log" ||
		boot_failed "the loader's banner ($loader_banner) is not in the console"
	note_full_boot
	[ "${UNIT_TWIN_SHOW:-}" = 1 ] || grep '^ispsim: the guest reported success' "$log"
}

# Boots the unit whose kernel is of another version than its root: the
# initramfs must say so and end the boot without running the root.
boot_mixed() {
	boot_unit "a kernel and root of different versions expected"
	grep -q "^boot: the kernel ($1), initramfs ($1) and root ($2) are of different versions" \
		"$results" || boot_failed "the guest did not report the versions mixed"
	grep -q '^unit: version' "$results" && boot_failed "the guest ran the root of another version"
	[ "$status" -ne 0 ] || boot_failed "ispsim boot reported success"
	grep '^boot: ' "$results"
}

# Boots the unit whose root an update left half-written: the initramfs must
# say so and end the boot, neither running the root nor waiting for the
# time-out.
boot_damaged() {
	boot_unit "a damaged root expected"
	grep -q '^boot: the root file system is damaged' "$results" ||
		boot_failed "the guest did not report its root damaged"
	grep -q '^unit: version' "$results" && boot_failed "the guest ran the damaged root"
	grep -q '^ispsim: the guest ended without reporting success' "$log" &&
		[ "$status" -ne 0 ] || boot_failed "the boot did not end by itself without success"
	grep '^boot: ' "$results"
}

# Boots the unit of STATE, whose flash the stock loader can't boot: ispsim
# must fail the boot with the loader's own line LINE and no kernel started.
boot_loader_fails() {  # STATE LINE...
	boot_unit "the loader's failure expected" "$1"
	shift
	grep -q "^ispsim: the stock loader started no kernel: $*" "$log" ||
		boot_failed "ispsim did not report the loader's failure '$*'"
	grep -q 'Booting Linux' "$log" && boot_failed "a kernel started"
	[ "$status" -ne 0 ] || boot_failed "ispsim boot reported success"
	grep '^ispsim: the stock loader started no kernel' "$log"
}
