// QEMU's run for `ispsim boot`: its console relayed to standard output as
// it comes, with the moments the boot loader handed over and the kernel
// spoke first, and the lines that came before the kernel (the loader's).
#pragma once

#include <string>
#include <vector>

struct guest_console {
    // Seconds from QEMU's start; negative when the line never came.
    double loader_done = -1;   // the loader's "Starting kernel ..."
    double kernel_start = -1;  // the kernel's first line ("Booting Linux ...")
    std::vector<std::string> before_kernel;  // the console's lines before it
};

// Runs QEMU with the console on standard output and, unless `interactive`,
// standard input from /dev/null (its serial port would read it); kills it
// when the time runs out (0: never). Interactive, Ctrl-C reaches QEMU,
// which ends the boot, while this program waits for it to report.
// Returns QEMU's exit status, or -1 after a timeout.
int run_guest(const std::vector<std::string> &args, unsigned timeout_seconds, bool interactive,
              guest_console *console);
