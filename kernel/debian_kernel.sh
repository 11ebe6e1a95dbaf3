# The Debian kernel that the QEMU tests boot (sourced, not run): the amd64
# kernel whose headers are installed, and the fetching of kernel packages
# into a cache folder. The sourcing script defines fail(), and sets
# kernel_src (the kernel/ folder) and cache (the cache folder).

# The amd64 kernel whose headers are installed (linux-headers-amd64);
# sets kver, kdir and pkgver, the headers' package version, which the
# fetched kernel images must have too.
find_host_kernel() {
	kver=""
	for build in /lib/modules/*/build; do
		[ -d "$build" ] && kver=$(basename "$(dirname "$build")")
	done
	[ -n "$kver" ] || fail "no kernel headers; install linux-headers-amd64"
	kdir=/lib/modules/$kver/build
	pkgver=$(dpkg-query -W -f='${Version}' "linux-headers-$kver") ||
		fail "linux-headers-$kver is not installed"
}

# Fetches Debian packages of architecture $1 into $cache/root with the
# project's fetch script (which reuses them while their versions hold).
fetch_kernel_packages() {
	fetch_arch=$1
	shift
	sh "$(dirname "$kernel_src")/scripts/fetch-armhf.sh" -a "$fetch_arch" "$cache" "$@" ||
		fail "cannot fetch $* for $fetch_arch (output above). Check the network; if Debian's archive has moved on to a newer kernel, update the kernel headers (apt-get install linux-headers-amd64) so that the versions match again."
	fetched_root=$cache/root
}
