#!/bin/sh
# Configures the sources with HEADUNIT_HOST_TOOLS_ONLY=ON in a temporary
# folder, as ./demo.sh does on a machine with the demo's packages only:
# neither GoogleTest nor Qt may be looked for, isp and ispsim are targets
# and no test program or unit program is, and all that installs belongs to
# the component host.
# Usage: host_tools_only_test.sh CMAKE SOURCE_DIR
set -eu
cmake=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" -S "$src" -B "$tmp" -DHEADUNIT_HOST_TOOLS_ONLY=ON >"$tmp/configure.log" 2>&1 ||
	fail "configuring for the host tools only failed: $(cat "$tmp/configure.log")"
searched=$(grep -E '^(GTest|Qt5[A-Za-z]*)_DIR' "$tmp/CMakeCache.txt" || true)
[ -z "$searched" ] || fail "the host tools' build looked for GoogleTest or Qt: $searched"

"$cmake" --build "$tmp" --target help >"$tmp/targets"
for target in isp ispsim; do
	grep -qx "\.\.\. $target" "$tmp/targets" || fail "no target $target: $(cat "$tmp/targets")"
done
for target in isp_tests ispsim_tests hmi_main mcu_service splashctl; do
	! grep -qx "\.\.\. $target" "$tmp/targets" || fail "the host tools' build has the target $target"
done
components=$(find "$tmp" -name cmake_install.cmake -exec \
	sed -n 's/.*CMAKE_INSTALL_COMPONENT STREQUAL "\([^"]*\)".*/\1/p' {} + | sort -u)
[ "$components" = host ] || fail "installs components '$components', expected host alone"
echo "host tools only: targets isp and ispsim, no GoogleTest or Qt, component host"
