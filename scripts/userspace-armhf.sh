#!/bin/sh
# Cross-builds the unit's user space (hmi_main, libsplashctl and the
# platform stand-ins they use) for armhf and runs all its tests under the
# user-mode emulator qemu-arm. Nothing is installed on this machine.
#
# Usage: userspace-armhf.sh WORKDIR
#   WORKDIR/sysroot  the armhf packages built against (fetch-armhf.sh -c),
#                    fetched once and reused while their versions hold
#   WORKDIR/qemu     qemu-user of this release's backports: Debian 12's
#                    own qemu-arm (7.2) refuses the clone flags with which
#                    Qt starts a process, so the end-to-end test can't run
#   WORKDIR/build    the armhf build tree
# Fails, naming the architecture, on a fetch, build or test failure, a
# build warning, or a program that is not 32-bit ARM EABI5 hard-float.
# With USERSPACE_BUILD_ONLY=1 it builds only what the unit runs (hmi_main,
# mcu_service, libsplashctl and its C caller, with the stand-ins they link)
# and runs no test: the unit twin puts them into the unit's image.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
work=$(mkdir -p "${1:?usage: userspace-armhf.sh WORKDIR}" && cd "$1" && pwd)

fail() {
	echo "userspace_armhf (armhf, under qemu-arm): $*" >&2
	exit 1
}
say() {
	echo "userspace_armhf: $*"
}

command -v arm-linux-gnueabihf-g++ > /dev/null ||
	fail "no arm-linux-gnueabihf-g++; install g++-arm-linux-gnueabihf"

# What the unit's user space builds against.
sysroot_packages="libc6-dev libstdc++-12-dev qtbase5-dev qtmultimedia5-dev
libgtest-dev android-liblog-dev"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
# shellcheck disable=SC2086 # a list of package names
sh "$here/fetch-armhf.sh" -c "$work/sysroot" $sysroot_packages ||
	fail "fetching the armhf sysroot failed"
sh "$here/fetch-armhf.sh" -a "$(dpkg --print-architecture)" "$work/qemu" \
	"qemu-user/$codename-backports" || fail "fetching qemu-user failed"
sysroot=$work/sysroot/root
qemu=$work/qemu/root/usr/bin/qemu-arm

build=$work/build
log=$work/build.log
targets=""
if [ "${USERSPACE_BUILD_ONLY:-}" = 1 ]; then
	targets="--target hmi_main mcu_service splashctl splashctl_c_caller"
fi
started=$(date +%s)
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-armhf.cmake" \
	-DARMHF_SYSROOT="$sysroot" -DARMHF_QEMU="$qemu" > "$log" 2>&1 &&
	cmake --build "$build" -j"$(nproc)" $targets >> "$log" 2>&1 ||
	{ cat "$log"; fail "the build failed (log in $log)"; }
if grep -n 'warning' "$log"; then
	fail "the build gave warnings (log in $log)"
fi
say "built in $(($(date +%s) - started)) s"
[ "${USERSPACE_BUILD_ONLY:-}" = 1 ] && exit 0

for program in hmi_main/hmi_main platform/mcu_service/mcu_service libsplashctl/libsplashctl.so; do
	kind=$(file -bL "$build/$program")
	case $kind in
	*"32-bit LSB"*", ARM, EABI5"*) ;;
	*) fail "$program is not a 32-bit ARM EABI5 program: $kind" ;;
	esac
	readelf -h "$build/$program" | grep -q 'hard-float ABI' ||
		fail "$program is not built for the hard-float ABI"
	say "$program: $kind, hard-float"
done

started=$(date +%s)
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" ||
	fail "tests failed or none were found (above)"
say "tests ran in $(($(date +%s) - started)) s"
