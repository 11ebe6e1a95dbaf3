# Sourced by the shell tests of isp: the small example that they pack,
# boot loaders and four partitions of random bytes.

# pack_image's arguments after the output name, in the inputs' folder.
example_pack_args="xboot uboot xb1 0x10000 ub1 0x100000 env 0x80000 rootfs 0x4000000"

make_example_inputs() {  # folder, rootfs bytes
	mkdir -p "$1"
	head -c 30000 /dev/urandom > "$1/xboot"
	head -c 400000 /dev/urandom > "$1/uboot"
	head -c 20000 /dev/urandom > "$1/xb1"
	head -c 30000 /dev/urandom > "$1/ub1"
	head -c 4000 /dev/urandom > "$1/env"
	head -c "$2" /dev/urandom > "$1/rootfs"
}
