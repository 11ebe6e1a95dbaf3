// ispsim boot: the unit started in QEMU, by the built-in loading (kernel
// and initramfs taken out of the modelled flash, a NAND unit described on
// the kernel's command line) or through the stock loader; the guest's
// results and the boot's stages reported.
#include "boot_command.h"

#include "base/files.h"
#include "guest_console.h"
#include "loader/legacy_image.h"
#include "model/partition_contents.h"
#include "stock_loader_boot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char success_line[] = "boot: success";

// QEMU's option values separate their fields with commas; a comma in a
// file name is written twice.
std::string qemu_path(const std::string &path)
{
    std::string quoted;
    for (char c : path) {
        quoted += c;
        if (c == ',')
            quoted += ',';
    }
    return quoted;
}

std::string hex_byte(unsigned value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::string nand_id_bytes(const nand_flash &chip)
{
    const std::string id = nand_simulator_id(chip.chip_size(), chip.block_size());
    if (id.empty())
        throw std::runtime_error(std::string("QEMU's NAND chip can't take this unit's "
                                             "geometry: it takes ") +
                                 nand_simulator_geometries);
    return id;
}

// The kernel arguments that let the guest's /init rebuild the unit's NAND:
// the simulated chip's ID, its partitions in erase blocks (the saved table
// in order of offset, gaps as partitions of their own so that each keeps
// its place), the factory bad blocks and the MTD number of the root.
std::string nand_arguments(unit &u, const std::string &root_part)
{
    const nand_flash &chip = *u.nand();
    std::vector<mtd_partition> table = saved_nand_table(u);
    std::sort(table.begin(), table.end(),
              [](const mtd_partition &a, const mtd_partition &b) { return a.offset < b.offset; });
    std::string parts;
    int count = 0, root_index = -1;
    uint64_t at = 0;
    auto add = [&](uint64_t size) {
        parts += (count ? "," : "") + std::to_string(size / chip.block_size());
        count++;
    };
    for (const mtd_partition &p : table) {
        if (p.offset > at)
            add(p.offset - at);
        if (p.name == root_part)
            root_index = count;
        add(p.size);
        at = p.offset + p.size;
    }
    const int kernel_max_partitions = 32;
    if (root_index < 0)
        throw std::runtime_error("no NAND partition \"" + root_part + "\" in the saved table");
    if (count > kernel_max_partitions)
        throw std::runtime_error("the saved table needs more than 32 MTD partitions");
    std::string bad;
    for (uint64_t block : u.config().bad_blocks)
        bad += (bad.empty() ? "" : ",") + std::to_string(block);
    return "unit_medium=nand unit_nand_id=" + nand_id_bytes(chip) + " unit_nand_parts=" + parts +
           (bad.empty() ? "" : " unit_nand_bad=" + bad) +
           " unit_nand_root=" + std::to_string(root_index);
}

}  // namespace

const char nand_simulator_geometries[] =
    "128, 256, 512 MiB or 1 GiB with erase blocks of 64 to 512 KiB";

// Samsung, a large-page device of the chip's size, and in the fourth byte
// 2 KiB pages, 64-byte spare areas and the erase block.
std::string nand_simulator_id(uint64_t chip_size, uint64_t block_size)
{
    const struct {
        uint64_t size;
        unsigned id;
    } devices[] = {{128ull << 20, 0xf1}, {256ull << 20, 0xda}, {512ull << 20, 0xdc},
                   {1024ull << 20, 0xd3}};
    unsigned device = 0;
    for (const auto &d : devices)
        if (d.size == chip_size)
            device = d.id;
    unsigned block_code = 0;
    while (block_code < 4 && (0x10000ull << block_code) != block_size)
        block_code++;
    if (device == 0 || block_code == 4)
        return "";
    return "0xec," + hex_byte(device) + ",0x00," + hex_byte(0x05 | block_code << 4);
}


namespace {

// The kernel and initramfs out of the model of the flash, for QEMU's own
// loader: QEMU's options; what boots in `what`.
std::vector<std::string> builtin_loader(unit &u, const std::string &folder,
                                        const boot_options &o, std::string *what)
{
    const std::string kernel = folder + "/kernel.bin", initrd = folder + "/initrd.bin";
    const std::vector<uint8_t> kernel_bytes = partition_contents(u, o.kernel_part);
    write_whole_file(kernel, kernel_bytes.data(), kernel_bytes.size());
    // QEMU takes the initramfs by the length in its wrapper, not the
    // partition's padding behind it.
    const std::vector<uint8_t> initrd_bytes = partition_contents(u, o.initrd_part);
    const size_t initrd_size = check_ramdisk_image(initrd_bytes.data(), initrd_bytes.size());
    write_whole_file(initrd, initrd_bytes.data(), initrd_size);
    *what = o.kernel_part + " (" + std::to_string(kernel_bytes.size()) + " bytes) with " +
            o.initrd_part + " (" + std::to_string(initrd_size) + " bytes)";
    return {"-kernel", kernel, "-initrd", initrd};
}

// The stock loader from the board's flash, run by the environment image.
std::vector<std::string> stock_loader(const std::string &folder, const boot_options &o,
                                      const std::string &bootargs)
{
    const std::string loader = stock_loader_image();
    const std::string environment = folder + "/u-boot-env.bin";
    write_stock_loader_environment(
        stock_loader_environment(o.kernel_part, o.initrd_part, bootargs), environment);
    printf("ispsim: booting through the stock loader %s: it loads %s and %s from the GPT: %s\n",
           loader.c_str(), o.kernel_part.c_str(), o.initrd_part.c_str(), bootargs.c_str());
    return stock_loader_qemu_options(loader, qemu_path(environment));
}

// The boot's stages measured from outside the guest, in seconds from QEMU's
// start; the guest reports its own on the results port.
void print_stages(const guest_console &console)
{
    if (console.loader_done >= 0)
        printf("ispsim: stage: loader %.2f\n", console.loader_done);
    if (console.kernel_start >= 0)
        printf("ispsim: stage: kernel-start %.2f\n", console.kernel_start);
}

}  // namespace

int run_boot(unit &u, const std::string &state, const boot_options &o)
{
    if (o.loader == boot_loader::stock && u.nand())
        throw std::runtime_error("the stock loader has no NAND driver for QEMU's virt board: "
                                 "boot a NAND unit with --loader builtin");
    const std::string folder = state + "/boot";
    mkdir(folder.c_str(), 0755);
    const std::string results = o.results.empty() ? folder + "/results.log" : o.results;
    std::string builtin_boots;
    std::vector<std::string> loading;
    if (o.loader == boot_loader::builtin)
        loading = builtin_loader(u, folder, o, &builtin_boots);

    std::string append = "console=ttyAMA0 panic=-1 ";
    std::string flash;
    if (u.nand()) {
        append += nand_arguments(u, o.root_part);
        flash = state + "/nand.bin";
    } else {
        append += "unit_medium=emmc root=PARTLABEL=" + o.root_part;
        flash = state + "/emmc_user.bin";
    }
    if (o.interactive)
        append += " unit_shell=1";
    if (!o.append.empty())
        append += " " + o.append;

    std::vector<std::string> args = {
        "qemu-system-arm", "-M", "virt,highmem=off", "-cpu", "cortex-a15", "-m", "512",
        "-nographic", "-no-reboot", "-nic", "none", "-monitor", "none", "-serial", "stdio",
        // the unit's flash; what the guest writes stays out of the unit
        "-drive", "file=" + qemu_path(flash) + ",format=raw,if=none,id=flash,snapshot=on",
        "-device", "virtio-blk-device,drive=flash",
        "-device", "virtio-serial-device",
        "-chardev", "file,id=results,path=" + qemu_path(results),
        "-device", "virtconsole,chardev=results"};
    if (o.loader == boot_loader::stock) {
        loading = stock_loader(folder, o, append);
    } else {
        loading.insert(loading.end(), {"-append", append});
        printf("ispsim: booting %s: %s\n", builtin_boots.c_str(), append.c_str());
    }
    args.insert(args.end(), loading.begin(), loading.end());
    unlink(results.c_str());
    if (o.interactive)
        printf("ispsim: interactive: once the unit has booted, a shell on this console; "
               "poweroff ends the boot (Ctrl-C stops QEMU)\n");
    const auto start = std::chrono::steady_clock::now();
    guest_console console;
    const int status = run_guest(args, o.timeout_seconds, o.interactive, &console);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    bool success = false;
    std::ifstream in(results);
    std::string line;
    printf("ispsim: results of the guest (%s):\n", results.c_str());
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        printf("  %s\n", line.c_str());
        success = success || line == success_line;
    }
    print_stages(console);
    // a loader that stopped short of the kernel: where it stopped, hung or not
    const std::string loader_failure =
        o.loader == boot_loader::stock ? stock_loader_failure(console) : "";
    if (status < 0) {
        printf("ispsim: the guest did not finish within %u s\n", o.timeout_seconds);
        if (!loader_failure.empty())
            printf("ispsim: the stock loader started no kernel: %s\n", loader_failure.c_str());
        return 1;
    }
    if (status != 0) {
        printf("ispsim: QEMU exited with status %d after %.1f s\n", status, seconds);
        return 1;
    }
    if (!loader_failure.empty()) {
        printf("ispsim: the stock loader started no kernel: %s\n", loader_failure.c_str());
        return 1;
    }
    printf("ispsim: the guest %s after %.1f s\n",
           success ? "reported success" : "ended without reporting success", seconds);
    return success ? 0 : 1;
}
