#!/bin/sh
# Installs the build into a temporary DESTDIR, checks that every deliverable
# is there, packs and verifies an image with the installed isp and flashes
# it with the installed ispsim.
# Usage: install_test.sh BUILD_FOLDER
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root="$tmp/root"

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$tmp/install.log"

fail() { echo "FAIL: $*"; exit 1; }
for file in usr/bin/isp usr/bin/ispsim usr/bin/hmi_main usr/bin/mcu_service \
            usr/include/splashctl.h usr/share/doc/headunit/README.md; do
  [ -f "$root/$file" ] || fail "$file is not installed"
done
find "$root/usr" -name 'libsplashctl.so*' | grep -q . || fail "libsplashctl is not installed"

# The installed isp packs an image and finds it intact.
mkdir "$tmp/work"
cd "$tmp/work"
head -c 20000 /dev/urandom >xboot
head -c 300000 /dev/urandom >uboot
head -c 4000 /dev/urandom >env
head -c 70000 /dev/urandom >rootfs
cp xboot xboot1
cp uboot uboot1
"$root/usr/bin/isp" pack_image ISPBOOOT.BIN xboot uboot xboot1 0x10000 \
    uboot1 0x100000 env 0x80000 rootfs 0x100000 >pack.log ||
  fail "the installed isp can't pack: $(tail -3 pack.log)"
"$root/usr/bin/isp" verify ISPBOOOT.BIN >verify.log ||
  fail "the image packed by the installed isp does not verify: $(cat verify.log)"
# The installed ispsim programs a modelled NAND unit from it.
mkdir fat
mv ISPBOOOT.BIN fat/
"$root/usr/bin/ispsim" --state unit init --medium nand --nand-size 0x2000000 >init.log ||
  fail "the installed ispsim can't make a unit: $(cat init.log)"
"$root/usr/bin/ispsim" --state unit isp --storage fat >isp.log 2>&1 ||
  fail "the installed ispsim did not program the image: $(tail -5 isp.log)"
echo "installed, packed with $root/usr/bin/isp and flashed with $root/usr/bin/ispsim"
