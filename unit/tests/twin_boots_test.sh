#!/bin/sh
# The unit twin's boot checks (twin_boots.sh) against a stand-in ispsim that
# prints a console, leaves chosen results and ends with a chosen status, in
# both ways of running: UNIT_TWIN_SHOW=1 (./demo.sh --unit, the console
# shown as it comes) and the tests' (the console kept in a log). A boot that
# must fail passes only when ispsim failed it; the console is printed once
# when shown, and otherwise only when the boot fails.
#
# Usage: twin_boots_test.sh WORKDIR
set -eu

here=$(cd "$(dirname "$0")" && pwd)
unit=$(dirname "$here")
work=${1:?usage: twin_boots_test.sh WORKDIR}
rm -rf "$work"
mkdir -p "$work"

# ispsim --state DIR boot ...: the console (and $STANDIN_RESULTS.console,
# when there is one), then DIR/boot/results.log from $STANDIN_RESULTS, then
# the status $STANDIN_STATUS
cat > "$work/ispsim" << 'STANDIN'
#!/bin/sh
mkdir -p "$2/boot"
cp "$STANDIN_RESULTS" "$2/boot/results.log"
echo "stand-in console line"
[ ! -f "$STANDIN_RESULTS.console" ] || cat "$STANDIN_RESULTS.console"
if [ "$STANDIN_STATUS" -eq 0 ]; then
	echo "ispsim: the guest reported success after 9.5 s"
else
	echo "ispsim: the guest ended without reporting success after 4.5 s"
fi
exit "$STANDIN_STATUS"
STANDIN
chmod +x "$work/ispsim"

# the results of a boot of each kind
passes=$(. "$here/twin_boots.sh" && echo "$twin_passes")
printf '%s\n' "unit: version v1" "$passes" "unit: kernel, initramfs and root of version v1" \
	"boot: success" > "$work/v1.txt"
sed 's/v1/v2/' "$work/v1.txt" > "$work/v2.txt"
# a check beyond those the twin looks for failed
{ cat "$work/v1.txt" && echo "FAIL extra: an added check failed"; } > "$work/v1-failed-check.txt"
echo "boot: the kernel (v2), initramfs (v2) and root (v1) are of different versions; update them together again" \
	> "$work/mixed.txt"
echo "boot: the root file system is damaged (/dev/vda9 does not match its digest); update it again" \
	> "$work/damaged.txt"
# booted through the stock loader
cp "$work/v1.txt" "$work/v1-stock.txt"
echo "U-Boot 2023.01 (a stand-in)" > "$work/v1-stock.txt.console"
# the stock loader gave up
: > "$work/loader-failed.txt"
echo "ispsim: the stock loader started no kernel: no partition named kernel" \
	> "$work/loader-failed.txt.console"
# ... but a kernel started after all
: > "$work/loader-failed-booted.txt"
printf '%s\n' "[    0.000000] Booting Linux on physical CPU 0x0" \
	"ispsim: the stock loader started no kernel: no partition named kernel" \
	> "$work/loader-failed-booted.txt.console"

# Runs a boot check with the stock loader's banner expected.
with_banner() {
	loader_banner="U-Boot 20"
	"$@"
}

failures=0
# One boot through twin_boots.sh: CALL with RESULTS and ispsim's STATUS must
# end in WANT ("passes" or the failure's message).
run_case() {
	call=$1 results=$2 boot_status=$3 want=$4 show=$5
	out=$work/case.out
	status=0
	(
		ispsim=$work/ispsim boot_timeout=1
		me="unit twin (test)"
		. "$unit/lib.sh"
		UNIT_TWIN_SHOW=$show STANDIN_RESULTS=$work/$results STANDIN_STATUS=$boot_status
		export UNIT_TWIN_SHOW STANDIN_RESULTS STANDIN_STATUS
		. "$here/twin_boots.sh"
		# a STATE in the call is a folder in WORKDIR
		cd "$work"
		# shellcheck disable=SC2086 # the call's words
		$call
	) > "$out" 2>&1 || status=$?
	consoles=$(grep -c '^stand-in console line' "$out" || true)
	if [ "$want" = passes ]; then
		wanted_consoles=$show
		[ "$status" -eq 0 ]
	else
		wanted_consoles=1
		[ "$status" -eq 1 ] && grep -q "^unit twin (test): boot 1: $want" "$out"
	fi && [ "$consoles" -eq "$wanted_consoles" ] && return
	echo "FAIL: $call with $results, ispsim status $boot_status, UNIT_TWIN_SHOW=$show:" \
		"wanted $want and $wanted_consoles console(s); got status $status and $consoles:"
	sed 's/^/  | /' "$out"
	failures=$((failures + 1))
}

# call | results | ispsim's status | outcome
while IFS='|' read -r call results boot_status want; do
	for show in 0 1; do
		run_case "$call" "$results" "$boot_status" "$want" "$show"
	done
done << 'CASES'
boot_expect v1|v1.txt|0|passes
boot_expect v1|v1.txt|1|ispsim boot did not report success
boot_expect v1|v1-failed-check.txt|0|a check failed
boot_expect v1|v2.txt|0|the guest did not report 'unit: version v1'
boot_mixed v2 v1|mixed.txt|1|passes
boot_mixed v2 v1|mixed.txt|0|ispsim boot reported success
boot_mixed v2 v1|v1.txt|0|the guest did not report the versions mixed
boot_damaged|damaged.txt|1|passes
boot_damaged|damaged.txt|0|the boot did not end by itself without success
boot_damaged|v1.txt|0|the guest did not report its root damaged
with_banner boot_expect v1|v1-stock.txt|0|passes
with_banner boot_expect v1|v1.txt|0|the loader's banner (U-Boot 20) is not in the console
boot_loader_fails unit no partition named kernel|loader-failed.txt|1|passes
boot_loader_fails unit no partition named kernel|loader-failed.txt|0|ispsim boot reported success
boot_loader_fails unit no partition named kernel|v1.txt|1|ispsim did not report the loader's failure 'no partition named kernel'
boot_loader_fails unit no partition named kernel|loader-failed-booted.txt|1|a kernel started
CASES
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "every boot check ended as it must, with the console shown or kept"
