#!/bin/sh
# Installs the Debian 12 packages that building, testing and the demo need.
# Only what is missing is installed, so a prepared machine goes straight on.
set -eu

packages="cmake make g++ pkg-config googletest libgtest-dev u-boot-tools openssl
qtbase5-dev qtmultimedia5-dev android-liblog-dev
linux-image-amd64 linux-headers-amd64 busybox-static qemu-system-x86 cpio kmod
zlib1g-dev libssl-dev
python3
dpkg-dev
gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf libc6-dev-armhf-cross qemu-system-arm
fdisk libubootenv-tool
squashfs-tools mtd-utils
time strace
groff-base man-db"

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
