// `ispsim boot`: the boot loader's last job on the unit, loading the kernel
// and the initramfs from their partitions and starting them, with QEMU's
// ARM board as the unit's CPU and the unit's flash attached as its disk.
#pragma once

#include "model/unit.h"

#include <cstdint>
#include <string>

// Who loads the kernel and the initramfs: QEMU, from the files this
// program reads out of its model of the flash, or the stock boot loader,
// from the eMMC's GPT (stock_loader_boot.h).
enum class boot_loader { builtin, stock };

struct boot_options {
    boot_loader loader = boot_loader::builtin;
    std::string kernel_part = "kernel";
    std::string initrd_part = "initrd";
    std::string root_part = "rootfs";
    std::string append;           // extra kernel arguments
    unsigned timeout_seconds = 600;  // 0: no limit
    std::string results;          // file of the guest's results port
    // The console reads this program's standard input, and the unit stays
    // up with a shell on it (kernel argument unit_shell=1) until it is
    // powered off.
    bool interactive = false;
};

// The ID bytes with which the kernel's NAND simulator takes a chip of this
// geometry as the unit's, or "" when it can't (boot then refuses the unit);
// the geometries it takes, for messages.
std::string nand_simulator_id(uint64_t chip_size, uint64_t block_size);
extern const char nand_simulator_geometries[];

// Boots the unit of folder `state`. Returns 0 when the guest wrote the
// line "boot: success" to its results port, 1 when it ended without it,
// QEMU failed, the stock loader started no kernel or the time ran out (also
// in an interactive boot); throws std::runtime_error when the unit can't be
// booted (built-in: a partition missing, an initramfs that is no ramdisk
// image; a NAND geometry QEMU's chip can't take; the stock loader missing
// or asked for a NAND unit).
int run_boot(unit &u, const std::string &state, const boot_options &options);
