#!/bin/sh
# Fetches Debian packages of another architecture (armhf unless told
# otherwise) and unpacks them into a folder, installing nothing: apt runs
# on private package lists and an empty package status, so neither the
# machine's packages nor its apt and dpkg state change.
#
# Usage: fetch-armhf.sh [-c] [-a ARCH] DEST PACKAGE...
#   DEST     folder of its own for this set of packages; they are unpacked
#            into DEST/root, apt's private state is kept in DEST/apt
#   PACKAGE  NAME, NAME=VERSION or NAME/RELEASE (RELEASE may be this
#            release's backports, e.g. bookworm-backports)
#   -c       also fetch the packages these depend on: the closure that apt
#            computes for an empty system (recommendations left out)
#   -a ARCH  the packages' architecture (default armhf)
#
# DEST/root keeps the merged-/usr layout (bin, sbin and lib link to usr/...)
# and has no absolute symbolic links: each points inside DEST/root, never
# into this machine's /. DEST/root.list names the package files it holds;
# a later run whose packages resolve to the same files reuses DEST/root
# without fetching. The package lists are refreshed when a day old.
#
# Prints what it fetched (packages, size of the .debs and unpacked, time)
# on standard error; exits non-zero with a message when apt fails.
set -eu

started=$(date +%s)
usage="usage: fetch-armhf.sh [-c] [-a ARCH] DEST PACKAGE..."
closure=""
arch=armhf
while getopts ca: opt; do
	case $opt in
	c) closure=yes ;;
	a) arch=$OPTARG ;;
	*) echo "$usage" >&2; exit 2 ;;
	esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
dest=$(mkdir -p "$1" && cd "$1" && pwd)
shift

fail() {
	echo "fetch-armhf ($arch): $*" >&2
	exit 1
}

state=$dest/apt
root=$dest/root
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources.list.d"
[ -f "$state/status" ] || : > "$state/status"

private_apt() {
	apt-get -q -o APT::Architecture="$arch" -o APT::Architectures::="$arch" \
		-o Dir::State::Lists="$state/lists" \
		-o Dir::State::status="$state/status" \
		-o Dir::Cache="$state/cache" \
		-o Dir::Etc::SourceParts="$state/sources.list.d" \
		-o APT::Sandbox::User="$(id -un)" "$@"
}

# The private sources: this machine's enabled ones, and its release's
# backports from the same archive (apt picks nothing from backports unless
# a package names that release).
write_sources() {
	rm -f "$state/sources.list.d"/*
	for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
		[ -f "$f" ] && cp "$f" "$state/sources.list.d/"
	done
	codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
	[ -n "$codename" ] || return 0
	archive=$(private_apt --print-uris update 2>/dev/null |
		sed -n "s|^'\(.*\)/dists/$codename/InRelease'.*|\1|p" | head -n 1)
	[ -n "$archive" ] || return 0
	keyring=/usr/share/keyrings/debian-archive-keyring.gpg
	{
		echo "Types: deb"
		echo "URIs: $archive"
		echo "Suites: $codename-backports"
		echo "Components: main"
		[ -f "$keyring" ] && echo "Signed-By: $keyring"
	} > "$state/sources.list.d/fetch-armhf-backports.sources"
}

# Refreshes the lists when they are missing or a day old. A source that
# fails does not matter as long as the packages resolve afterwards.
lists_stamp=$state/lists.updated
if [ -z "$(find "$lists_stamp" -mmin -1440 2>/dev/null)" ]; then
	write_sources
	if private_apt update > "$state/update.log" 2>&1; then
		touch "$lists_stamp"
	elif ! ls "$state/lists"/*_Packages* > /dev/null 2>&1; then
		cat "$state/update.log" >&2
		fail "apt-get update failed (output above); check the network"
	fi
fi

# The package files the request resolves to, one name_version_arch.deb a
# line, sorted: the key of DEST/root.
if [ -n "$closure" ]; then
	resolve="install --no-install-recommends"
else
	resolve="download"
fi
# shellcheck disable=SC2086 # resolve is an apt-get command and its option
wanted=$(cd "$state" && private_apt -qq --print-uris $resolve "$@" 2> "$state/resolve.log" |
	awk '{ print $2 }' | sort) && [ -n "$wanted" ] || {
	cat "$state/resolve.log" >&2
	fail "apt cannot resolve $* (output above)"
}
if [ -f "$root.list" ] && [ "$(cat "$root.list")" = "$wanted" ]; then
	exit 0
fi

debs=$dest/debs
rm -rf "$root" "$root.list" "$debs"
mkdir -p "$debs" "$root/usr/bin" "$root/usr/sbin" "$root/usr/lib"
for dir in bin sbin lib; do
	ln -s "usr/$dir" "$root/$dir"
done

# apt-get download takes NAME=VERSION; the file name has the version with
# its epoch's colon written as %3a.
names=$(echo "$wanted" | sed 's/^\([^_]*\)_\([^_]*\)_[^_]*\.deb$/\1=\2/; s/%3a/:/g')
# shellcheck disable=SC2086 # names is a list of package names
(cd "$debs" && private_apt download $names) > "$state/download.log" 2>&1 || {
	cat "$state/download.log" >&2
	fail "apt-get download failed (output above); check the network"
}
count=$(echo "$wanted" | wc -l)
[ "$(ls "$debs" | wc -l)" -eq "$count" ] || fail "apt-get download did not bring all $count packages"

# tar, not dpkg-deb -x: dpkg-deb would replace the links bin, sbin and lib
# with folders.
for deb in "$debs"/*.deb; do
	dpkg-deb --fsys-tarfile "$deb" | tar -x --keep-directory-symlink -C "$root" ||
		fail "cannot unpack $(basename "$deb")"
done

# Absolute links point into this machine's /; make each relative to its
# own folder so it points into the root, wherever the root is.
find "$root" -type l -lname '/*' | while IFS= read -r link; do
	target=$(readlink "$link")
	ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
done

deb_mb=$(du -sm "$debs" | cut -f1)
rm -rf "$debs"
echo "$wanted" > "$root.list"
echo "fetch-armhf ($arch): $count packages, $deb_mb MB of .debs, $(du -sm "$root" | cut -f1) MB unpacked, $(($(date +%s) - started)) s" >&2
