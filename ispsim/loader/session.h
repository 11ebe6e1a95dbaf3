// Everything a command works on during one run of the model: the unit and
// its media, the running environment, RAM, the storage the files come from,
// the progress display and the status of the last command.
#pragma once

#include "base/progress.h"
#include "model/environment.h"
#include "model/ram.h"
#include "model/unit.h"

#include <string>
#include <vector>

struct session {
    explicit session(unit &u) : device(u) {}

    unit &device;
    environment env;
    ram memory;
    progress_display progress;
    std::string fat_folder;      // the FAT storage of the ISP or update entry
    std::string fat_interface;   // "usb", "mmc" or "nvm"
    std::string tftp_folder;     // the TFTP server's files
    int last_status = 0;         // $?
    int source_depth = 0;        // scripts sourced from scripts still running
};

// Commands of a medium the unit lacks are refused.
nand_flash &session_nand(session &s);
emmc &session_emmc(session &s);
