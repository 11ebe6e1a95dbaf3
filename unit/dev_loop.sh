#!/bin/sh
# The application developer's loop: takes the current sources to a booted
# eMMC unit twin that runs the developer's own hmi_main, libsplashctl and
# kernel modules, and shows what hmi_main printed there.
#   1. isp and ispsim, built in BUILD
#   2. the kernel modules, in BUILD/unit/dev/kmod: reused while their
#      sources and the fetched kernel are the same
#   3. the armhf user space, in BUILD/armhf (the folder of the
#      userspace_armhf test): its build compiles only what changed
#   4. the unit's image (version "dev"), packed by isp
#   5. a fresh unit flashed with it by ispsim
#   6. one boot through the stock loader (fetched into BUILD/isp, as the
#      stock-loader tests fetch it): the unit's checks, then hmi_main's
#      standard output and error are sent to the results port, and the
#      unit powers off
#
# Usage: unit/dev_loop.sh [--shell] [BUILD]
#   BUILD    a configured build folder of this machine (default: build/
#            beside the sources)
#   --shell  boots interactively instead: the unit shows its checks'
#            results, then keeps running with hmi_main and mcu_service
#            started and a shell on this terminal until `poweroff`
# Each step prints a line with the seconds since the start, the builds show
# their own progress; the guest's console is kept in
# BUILD/unit/dev/console.log.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
me=dev_loop
. "$src/unit/lib.sh"
usage="usage: unit/dev_loop.sh [--shell] [BUILD]"
shell=""
if [ "${1:-}" = --shell ]; then
	shell=yes
	shift
fi
[ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
build=${1:-$src/build}
[ -f "$build/CMakeCache.txt" ] ||
	{ echo "$me: $build is no configured build folder; $usage" >&2; exit 2; }
build=$(cd "$build" && pwd)
work=$build/unit/dev
cache=$build/unit/armhf-cache
userspace=$build/armhf
isp=$build/isp/isp
ispsim=$build/ispsim/ispsim
mkdir -p "$work"

step "isp and ispsim"
cmake --build "$build" --target isp ispsim -j"$(nproc)" | grep -v 'Built target' || true
[ -x "$isp" ] && [ -x "$ispsim" ] || fail "building isp and ispsim failed"

step "the kernel modules"
sh "$src/unit/build_modules.sh" "$work/kmod" "$cache" || fail "building the kernel modules failed"

step "building the armhf user space"
sh "$src/unit/build_user_space.sh" "$userspace" || fail "building the armhf user space failed"

step "making the image"
# lz4: a larger root, made in a second instead of a minute
UNIT_ROOT_COMPRESSION=lz4 sh "$src/unit/make_unit_image.sh" "$work/kmod/build.env" dev \
	"$work/image" "$userspace" ||
	fail "making the image failed"
sizes=$(sh "$src/unit/pack_unit_image.sh" "$isp" emmc "$work/image") || fail "packing failed"
step "packed ($sizes), flashing a fresh eMMC unit"
rm -rf "$work/unit"
"$ispsim" --state "$work/unit" init --medium emmc --emmc-size 0x8000000 > /dev/null
quietly "$work/isp.log" "ispsim isp failed" \
	"$ispsim" --state "$work/unit" isp --storage "$work/image/fat"

step "the stock loader"
. "$src/unit/use_stock_loader.sh"
use_stock_loader "$build/isp/stock-loader-cache" "$work/stock-loader.log"

if [ -n "$shell" ]; then
	step "booting; the checks' results, then a shell on the unit (hmi_main and mcu_service running)"
	# shellcheck disable=SC2086 # options without spaces
	exec "$ispsim" --state "$work/unit" boot --interactive $boot_options
fi

step "booting (the console in $work/console.log)"
status=0
# shellcheck disable=SC2086 # options without spaces
echo 'sed "s/^/hmi_main: /" /tmp/hmi_main.log > /dev/hvc0; poweroff' |
	sh "$src/unit/boot_and_type.sh" "$ispsim" "$work/unit" "$work/console.log" --timeout 900 \
		$boot_options ||
	status=$?
sed -n '/^ispsim: results of the guest/,$p' "$work/console.log"
grep -q '^  hmi_main: ' "$work/console.log" ||
	echo "$me: hmi_main printed nothing (the console is in $work/console.log)"
step "done"
exit "$status"
