#!/bin/sh
# Builds the kernel modules for the unit's armhf kernel into WORKDIR with
# kernel/build_modules.sh, as the kernel tests build them, leaving
# WORKDIR/build.env for make_unit_image.sh. A build stays in use while the
# sources under kernel/ (the modules and their build scripts), those of the
# modules' stand-ins and the kernel packages fetched into CACHEDIR are the
# same: then nothing is built.
#
# Usage: build_modules.sh WORKDIR CACHEDIR
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: build_modules.sh WORKDIR CACHEDIR"
# Kbuild takes the modules' folders by absolute path
work=$(mkdir -p "${1:?$usage}" && cd "$1" && pwd)
cache=$(mkdir -p "${2:?$usage}" && cd "$2" && pwd)

# What the modules are made from.
inputs() {
	find "$src/kernel" "$src/platform/i2c_coprocessor" "$src/platform/usb_host" -type f -print0 |
		LC_ALL=C sort -z | xargs -0 sha256sum
	cat "$cache/root.list" 2> /dev/null || true
}

stamp=$work.inputs
if [ -f "$work/build.env" ] && [ "$(cat "$stamp" 2> /dev/null)" = "$(inputs | sha256sum)" ]; then
	echo "build_modules: the modules in $work are up to date"
	exit 0
fi
rm -f "$stamp"
sh "$src/kernel/build_modules.sh" arm "$work" "$cache"
# taken after the build: its fetch may have brought another kernel
inputs | sha256sum > "$stamp"
