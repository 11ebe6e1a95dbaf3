#!/bin/sh
# Installs the library alone into a temporary DESTDIR under the prefix /usr,
# checks its files, links (libsplashctl.so -> .so.1 -> .so.1.x.y) and
# SONAME, builds the C caller against the installed copy with the flags
# `pkg-config --cflags --libs libsplashctl` gives, and runs it against the
# platform IPC stand-in of the build.
# Usage: installed_library_test.sh LIBRARY_BUILD_FOLDER C_COMPILER
#        C_CALLER_SOURCE IPC_STANDIN_LIBRARY IPC_STANDIN_INCLUDE VERSION
set -eu
build=$1 cc=$2 caller=$3 ipc_library=$4 ipc_include=$5 version=$6
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root="$tmp/root"
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 ||
	fail "install failed: $(cat "$tmp/install.log")"

pc=$(find "$root/usr" -name libsplashctl.pc)
[ -n "$pc" ] || fail "no libsplashctl.pc in $(find "$root" -type f)"
libdir=$(dirname "$(dirname "$pc")")
[ -f "$root/usr/include/splashctl.h" ] || fail "no usr/include/splashctl.h"
[ -f "$libdir/libsplashctl.so.$version" ] && [ ! -L "$libdir/libsplashctl.so.$version" ] ||
	fail "no file libsplashctl.so.$version in $libdir: $(ls -l "$libdir")"
[ "$(readlink "$libdir/libsplashctl.so.1")" = "libsplashctl.so.$version" ] ||
	fail "libsplashctl.so.1 does not point at libsplashctl.so.$version: $(ls -l "$libdir")"
[ "$(readlink "$libdir/libsplashctl.so")" = libsplashctl.so.1 ] ||
	fail "libsplashctl.so does not point at libsplashctl.so.1: $(ls -l "$libdir")"
soname=$(readelf -d "$libdir/libsplashctl.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libsplashctl.so.1 ] || fail "SONAME is '$soname', expected libsplashctl.so.1"

# pkg-config as a build against an installed tree uses it: the .pc file
# names /usr, the sysroot folder is put in front of its paths.
export PKG_CONFIG_PATH="$(dirname "$pc")" PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR=/nonexistent
[ "$(pkg-config --modversion libsplashctl)" = "$version" ] ||
	fail "pkg-config version $(pkg-config --modversion libsplashctl), expected $version"
flags=$(pkg-config --cflags --libs libsplashctl) || fail "pkg-config can't read $pc: $(cat "$pc")"
case $flags in
	*"-I$root/usr/include"*"-L$libdir "*"-lsplashctl"*) ;;
	*) fail "pkg-config gives '$flags' for $(cat "$pc")" ;;
esac

# The C caller takes the header and the library from the installed copy
# only; the IPC stand-in plays the platform's IPC library.
ipc_dir=$(dirname "$ipc_library")
# shellcheck disable=SC2086 # the flags are words
"$cc" -o "$tmp/c_caller" "$caller" $flags -I"$ipc_include" -L"$ipc_dir" -lplatform_ipc \
	>"$tmp/cc.log" 2>&1 || fail "the C caller does not build: $(cat "$tmp/cc.log")"
export LD_LIBRARY_PATH="$libdir:$ipc_dir"
loaded=$(ldd "$tmp/c_caller" | sed -n 's/.*libsplashctl\.so\.1 => \([^ ]*\).*/\1/p')
[ "$loaded" = "$libdir/libsplashctl.so.1" ] ||
	fail "the C caller loads libsplashctl.so.1 from '$loaded', not from the installed copy"
"$tmp/c_caller" || fail "the C caller built against the installed library failed"
echo "installed $libdir/libsplashctl.so.$version (SONAME $soname); built with: $flags; the caller ran"
