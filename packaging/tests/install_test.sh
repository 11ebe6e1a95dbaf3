#!/bin/sh
# Installs the build into a temporary DESTDIR, checks that every deliverable
# is there and that the component "host" holds the host tools alone (what
# a build of only isp and ispsim can install) (isp's bash completion, the man pages of isp and ispsim, which
# render with no warning, the guides, the library with its SONAME and
# pkg-config file), that the installed tools print the project's version,
# packs and verifies an image with the installed isp and flashes it with the
# installed ispsim.
# Usage: install_test.sh BUILD_FOLDER VERSION
set -eu
build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root="$tmp/root"

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$tmp/install.log"

fail() { echo "FAIL: $*"; exit 1; }
for file in usr/bin/isp usr/bin/ispsim usr/bin/hmi_main usr/bin/mcu_service \
	usr/include/splashctl.h usr/share/doc/headunit/README.md \
	usr/share/doc/headunit/docs/isp.md usr/share/doc/headunit/docs/ispsim.md \
	usr/share/bash-completion/completions/isp \
	usr/share/man/man1/isp.1 usr/share/man/man1/ispsim.1; do
	[ -f "$root/$file" ] || fail "$file is not installed"
done
# The component of the host tools: theirs and none of the unit's files.
DESTDIR="$tmp/host" cmake --install "$build" --prefix /usr --component host >"$tmp/host.log" ||
	fail "installing the component host failed: $(cat "$tmp/host.log")"
for file in usr/bin/isp usr/bin/ispsim usr/share/man/man1/ispsim.1 \
	usr/share/bash-completion/completions/isp usr/share/doc/headunit/README.md; do
	[ -f "$tmp/host/$file" ] || fail "the component host lacks $file"
done
unit_files=$(find "$tmp/host" -path '*/share/doc' -prune -o \( -name hmi_main -o \
	-name mcu_service -o -name 'libsplashctl*' -o -name splashctl.h \) -print)
[ -z "$unit_files" ] || fail "the component host holds the unit's $unit_files"

bash -n "$root/usr/share/bash-completion/completions/isp" ||
	fail "the installed bash completion is no valid bash"

# The man pages: groff with every warning on says nothing, man shows the
# page's name line, and the footer carries the project's version.
for tool in isp ispsim; do
	page="$root/usr/share/man/man1/$tool.1"
	LC_ALL=C.UTF-8 groff -ww -man -Tutf8 "$page" >/dev/null 2>"$tmp/groff.log" ||
		fail "groff can't render ${page#"$root"}: $(cat "$tmp/groff.log")"
	[ ! -s "$tmp/groff.log" ] || fail "groff warns about ${page#"$root"}: $(cat "$tmp/groff.log")"
	LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" >"$tmp/man.txt" 2>&1 ||
		fail "man -l ${page#"$root"} failed: $(cat "$tmp/man.txt")"
	grep -q "^ *$tool - " "$tmp/man.txt" || fail "man -l ${page#"$root"} shows no name line: $(head -5 "$tmp/man.txt")"
	grep -q "headunit $version" "$tmp/man.txt" || fail "${page#"$root"} does not carry the version $version"
done

# libsplashctl: the real file, its links, SONAME libsplashctl.so.1, and a
# pkg-config file of the same version for the prefix /usr.
library=$(find "$root/usr" -name "libsplashctl.so.$version")
[ -n "$library" ] || fail "no libsplashctl.so.$version: $(find "$root/usr" -name 'libsplashctl*')"
libdir=$(dirname "$library")
[ -L "$libdir/libsplashctl.so.1" ] && [ -L "$libdir/libsplashctl.so" ] ||
	fail "the links libsplashctl.so.1 and libsplashctl.so are missing: $(ls -l "$libdir")"
readelf -d "$library" | grep -q '(SONAME).*\[libsplashctl\.so\.1\]' ||
	fail "SONAME of $library: $(readelf -d "$library" | grep SONAME)"
pc="$libdir/pkgconfig/libsplashctl.pc"
[ -f "$pc" ] || fail "no ${pc#"$root"}"
grep -qx "Version: $version" "$pc" || fail "libsplashctl.pc is not of version $version: $(cat "$pc")"
grep -qx "prefix=/usr" "$pc" || fail "libsplashctl.pc is not for the prefix /usr: $(cat "$pc")"

# Both tools print the project's version, with no utility check.
for tool in isp ispsim; do
	printed=$("$root/usr/bin/$tool" --version) || fail "$tool --version ends with a failure"
	[ "$printed" = "$tool $version" ] || fail "$tool --version printed '$printed', expected '$tool $version'"
done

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
