// `ispsim boot --loader u-boot`: the unit's eMMC booted through the stock
// boot loader (U-Boot for QEMU's virt board, Debian's u-boot-qemu), which
// reads the GPT the ISP script wrote, loads the kernel and the initramfs by
// partition name and starts them, run unattended by a bootcmd in an
// environment image on the board's second flash bank.
#pragma once

#include "guest_console.h"

#include <string>
#include <vector>

// The loader's image: $ISPSIM_U_BOOT, else the package's place. Throws
// std::runtime_error, naming the package and the project's fetch, when
// there is none.
std::string stock_loader_image();

// The environment whose bootcmd loads the partitions `kernel_part` and
// `initrd_part` of the virtio disk and boots them with `bootargs`; on a
// failure the loader powers off, its own line the last before that.
// Throws std::runtime_error for a partition name the loader's shell would
// split or expand.
std::string stock_loader_environment(const std::string &kernel_part,
                                     const std::string &initrd_part,
                                     const std::string &bootargs);

// Writes the environment (name=value lines) as the loader's environment
// image at `path`, padded to the size of the flash bank it is read from.
void write_stock_loader_environment(const std::string &text, const std::string &path);

// QEMU's options that start the loader with that environment image.
std::vector<std::string> stock_loader_qemu_options(const std::string &loader,
                                                   const std::string &environment_image);

// The loader's last line when it gave up without starting a kernel, "" when
// it started one.
std::string stock_loader_failure(const guest_console &console);
