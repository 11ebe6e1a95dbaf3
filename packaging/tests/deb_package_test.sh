#!/bin/sh
# Makes the Debian package of the host tools with cpack and checks its
# dependencies and contents with dpkg-deb.
# Usage: deb_package_test.sh BUILD_FOLDER VERSION
set -eu
build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*"; exit 1; }
(cd "$build" && cpack -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1) ||
	fail "cpack failed: $(cat "$tmp/cpack.log")"
set -- "$tmp"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made $# packages, expected 1"
deb=$1

dpkg-deb --info "$deb" >"$tmp/info"
grep -q '^ Package: isp-host-tools$' "$tmp/info" || fail "package name: $(cat "$tmp/info")"
grep -qx " Version: $version" "$tmp/info" || fail "package version is not $version: $(cat "$tmp/info")"
[ "$(basename "$deb")" = "isp-host-tools_${version}_amd64.deb" ] || fail "package file name $deb"
depends=$(sed -n 's/^ Depends: //p' "$tmp/info")
# The utilities isp runs, and the libraries it links (found by dpkg-shlibdeps).
for needed in u-boot-tools coreutils libc6 libstdc++6 zlib1g libssl3; do
	echo "$depends" | grep -q "\\b$needed\\b" || fail "Depends lacks $needed: $depends"
done
# ispsim boot runs the unit in QEMU's ARM system emulator.
recommends=$(sed -n 's/^ Recommends: //p' "$tmp/info")
echo "$recommends" | grep -q '\bqemu-system-arm\b' || fail "Recommends lacks qemu-system-arm: '$recommends'"

dpkg-deb --contents "$deb" | awk '{print $NF}' >"$tmp/contents"
for tool in isp ispsim; do
	grep -qx "./usr/bin/$tool" "$tmp/contents" || fail "no /usr/bin/$tool in $(cat "$tmp/contents")"
done
grep -qx './usr/share/doc/headunit/README.md' "$tmp/contents" || fail "no README"
grep -qx './usr/share/bash-completion/completions/isp' "$tmp/contents" ||
	fail "no bash completion for isp in $(cat "$tmp/contents")"
for page in isp.1 ispsim.1; do
	grep -qx "./usr/share/man/man1/$page" "$tmp/contents" || fail "no man page $page in $(cat "$tmp/contents")"
done
grep -qx './usr/share/doc/headunit/docs/isp.md' "$tmp/contents" || fail "no guides in $(cat "$tmp/contents")"
# The unit's programs and libraries are no host tools (the guides about
# them come with the README).
if grep -v '^\./usr/share/doc/' "$tmp/contents" | grep -E 'hmi_main|mcu_service|splashctl'; then
	fail "the host package holds the unit's software"
fi
echo "$deb: Depends: $depends; Recommends: $recommends"
