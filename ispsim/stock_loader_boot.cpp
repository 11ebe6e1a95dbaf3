// The stock loader's boot: its environment image with the bootcmd, QEMU's
// options for the virt board's flash banks, and its failure line found.
#include "stock_loader_boot.h"

#include "base/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char package_image[] = "/usr/lib/u-boot/qemu_arm/u-boot.bin";
// The loader reads its environment from the start of the second flash
// bank (64 MiB); the area is 0x40000 bytes.
const char environment_size[] = "0x40000";
const off_t flash_bank_size = 64 << 20;
const char poweroff_line[] = "poweroff ...";

bool is_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name the loader's shell takes as one word, as it is.
void check_part_name(const std::string &name)
{
    if (name.empty() ||
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") !=
            std::string::npos)
        throw std::runtime_error("the stock loader takes partition names of letters, digits, "
                                 "'_', '.' and '-'; \"" + name + "\" is not one");
}

// Runs a program to its end; false unless it exited with status 0.
bool run_program(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string stock_loader_image()
{
    const char *chosen = getenv("ISPSIM_U_BOOT");
    const std::string path = chosen && *chosen ? chosen : package_image;
    if (!is_file(path))
        throw std::runtime_error(
            "no stock loader at " + path +
            (chosen && *chosen ? " (ISPSIM_U_BOOT)" : "") +
            ": set ISPSIM_U_BOOT to qemu_arm/u-boot.bin of Debian's u-boot-qemu, which the "
            "tests fetch into the build folder (fetch_stock_loader in "
            "isp/tests/stock_loader/stock_loader.sh), or boot with --loader builtin");
    return path;
}

std::string stock_loader_environment(const std::string &kernel_part,
                                     const std::string &initrd_part, const std::string &bootargs)
{
    check_part_name(kernel_part);
    check_part_name(initrd_part);
    // One line of the environment's text: a line break would start a
    // variable of its own.
    if (bootargs.find_first_of("\n\r") != std::string::npos)
        throw std::runtime_error("the kernel arguments for the stock loader must be one line");
    // The kernel and the initramfs far enough apart, both below the loader,
    // which sits at the top of the 512 MiB from 0x40000000, and above where
    // bootm puts a legacy image's kernel. `part` says nothing when the name
    // is missing: the environment says it. A legacy image (its magic
    // 0x27051956, big-endian) boots with bootm, anything else as a zImage.
    return "bootdelay=-2\n"
           "bootargs=" + bootargs + "\n"
           "kernel_addr_r=0x42000000\n"
           "ramdisk_addr_r=0x46000000\n"
           "unit_load=if part start virtio 0 ${unit_part} unit_start; then "
           "part size virtio 0 ${unit_part} unit_size && "
           "virtio read ${unit_addr} ${unit_start} ${unit_size}; "
           "else echo \"no partition named ${unit_part}\"; false; fi\n"
           "unit_boot=if itest.l *${kernel_addr_r} == 0x56190527; then "
           "bootm ${kernel_addr_r} ${ramdisk_addr_r} ${fdtcontroladdr}; else "
           "bootz ${kernel_addr_r} ${ramdisk_addr_r} ${fdtcontroladdr}; fi\n"
           "bootcmd=setenv unit_part " + kernel_part + "; setenv unit_addr ${kernel_addr_r}; "
           "if run unit_load; then setenv unit_part " + initrd_part + "; "
           "setenv unit_addr ${ramdisk_addr_r}; "
           "run unit_load && run unit_boot; fi; "
           "poweroff\n";
}

void write_stock_loader_environment(const std::string &text, const std::string &path)
{
    const std::string source = path + ".txt";
    write_whole_file(source, text);
    if (!run_program({"mkenvimage", "-s", environment_size, "-o", path, source}))
        throw std::runtime_error("mkenvimage failed to make " + path +
                                 " (it comes with u-boot-tools; run scripts/install-deps.sh)");
    if (truncate(path.c_str(), flash_bank_size) != 0)
        throw std::runtime_error("can't pad " + path + ": " + strerror(errno));
}

std::vector<std::string> stock_loader_qemu_options(const std::string &loader,
                                                   const std::string &environment_image)
{
    return {"-bios", loader, "-drive",
            "if=pflash,unit=1,format=raw,snapshot=on,file=" + environment_image};
}

std::string stock_loader_failure(const guest_console &console)
{
    if (console.loader_done >= 0)
        return "";
    for (auto line = console.before_kernel.rbegin(); line != console.before_kernel.rend(); ++line)
        if (!line->empty() && *line != poweroff_line)
            return *line;
    return "(it printed nothing)";
}
