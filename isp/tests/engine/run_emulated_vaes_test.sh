#!/bin/sh
# The VAES cipher engine on a CPU that has VAES, when this machine's own
# CPU may not: the engine tests run under the user-mode emulator
# qemu-x86_64 with its "max" CPU, which offers VAES beside AVX2 (but no
# AVX-512). The emulator is fetched into the build folder, never installed.
#
# Usage: run_emulated_vaes_test.sh QEMU_DEST ISP_TESTS
#   QEMU_DEST  folder for the fetched qemu-user package (shared with the
#              armhf tests, which fetch the same package)
#   ISP_TESTS  the isp_tests executable
set -eu
dest=$1
tests=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() {
	echo "isp_cipher_engines_emulated_vaes: $*" >&2
	exit 1
}

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
sh "$here/../../../scripts/fetch-armhf.sh" -a "$(dpkg --print-architecture)" "$dest" \
	"qemu-user/$codename-backports" || fail "fetching qemu-user failed"
qemu="$dest/root/usr/bin/qemu-x86_64"
[ -x "$qemu" ] || fail "the fetched qemu-user has no $qemu"

# The emulated CPU must offer the engine, or the run below would test
# nothing of it.
listed=$("$qemu" -cpu max "$tests" --gtest_list_tests --gtest_filter='AesEngine.*') ||
	fail "isp_tests did not start under $qemu"
echo "$listed" | grep -q '/vaes_256 ' ||
	fail "the emulated CPU offers no vaes-256 engine; the engines listed were:
$listed"

# The engine's cases against OpenSSL, the check that the CPU offers the
# engines of its instructions (vaes-512 not among them), and the choice
# between them (the run that refuses a name starts isp natively, not here).
"$qemu" -cpu max "$tests" \
	--gtest_filter='AesEngine.*/vaes_256:AesEngines.TheCpuOffersTheEnginesOfItsInstructions:AesEngineChoice.*:-AesEngineChoice.ANameNotOfferedIsRefusedWithTheOfferedOnes' ||
	fail "the vaes-256 engine failed under the emulated CPU"
