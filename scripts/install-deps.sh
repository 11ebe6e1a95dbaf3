#!/bin/sh
# Installs the Debian 12 packages a build host needs, by what it is for:
#   install-deps.sh demo   the image tool's demo: building isp and ispsim
#                          (the compiler, CMake, libcrypto's and zlib's
#                          headers), mkimage, which isp runs, and sfdisk
#   install-deps.sh        everything: building, testing, the unit twin
# Only what is missing is installed, so a prepared machine goes straight on.
# No kernel image is installed: the kernels the tests boot are fetched into
# the build folder (scripts/fetch-armhf.sh), so /boot is never touched.
set -eu

demo_packages="cmake make g++ libssl-dev zlib1g-dev u-boot-tools fdisk"

all_packages="$demo_packages pkg-config googletest libgtest-dev openssl
qtbase5-dev qtmultimedia5-dev android-liblog-dev
linux-headers-amd64 busybox-static qemu-system-x86 cpio kmod
python3
dpkg-dev
gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf libc6-dev-armhf-cross qemu-system-arm
libubootenv-tool e2fsprogs
squashfs-tools mtd-utils xz-utils libxxhash-dev xxhash
time strace
groff-base man-db"

case ${1:-all} in
demo) packages=$demo_packages ;;
all) packages=$all_packages ;;
*) echo "usage: install-deps.sh [demo|all]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
	if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
		missing="$missing $p"
	fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
