#!/bin/sh
# Builds what the unit runs of its armhf user space (hmi_main, mcu_service,
# libsplashctl and its C caller) in USERSPACE, the folder of
# scripts/userspace-armhf.sh, and shows the build's progress as it goes:
# that script keeps the build's output in USERSPACE/build.log, which is
# followed here. A build that is up to date takes seconds. Stopped, the
# script stops the build too.
#
# Usage: build_user_space.sh USERSPACE
set -eu

here=$(cd "$(dirname "$0")" && pwd)
me=build_user_space
. "$here/lib.sh"
userspace=${1:?usage: build_user_space.sh USERSPACE}
log=$userspace/build.log
mkdir -p "$userspace"
rm -f "$log"
in_background env USERSPACE_BUILD_ONLY=1 sh "$here/../scripts/userspace-armhf.sh" "$userspace" > /dev/null
builder=$!
tail -F -n +1 --pid=$builder "$log" 2> /dev/null || true
wait $builder
