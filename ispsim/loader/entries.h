// The boot loader's three ways into a script: the ISP entry (an ISP image
// on FAT storage), the update entry (an update file on FAT storage) and the
// TFTP update entry.  Each returns the run's exit status: 0 when the script
// reached its end (isp_all_or_update_done is 0x01), 1 when it ended with
// "exit" or without finishing, 2 when the model refused something, 3 when
// the power was cut (model/power_cut.h).  A run that leaves the eMMC switched to a
// boot partition says so; the last line on standard output gives the number
// of flash operations the run made.
#pragma once

#include "model/unit.h"

#include <cstdint>
#include <string>

struct entry_options {
    std::string storage;                 // folder standing for the FAT storage
    std::string image = "ISPBOOOT.BIN";  // ISP entry
    std::string file;                    // update entry
    std::string interface = "usb";       // isp_if
    bool force_abort = false;
    uint8_t script_key[16];              // update entry
    std::string server;                  // TFTP entry
    uint64_t power_cut = 0;              // the power goes at this operation (0: never)
    uint64_t fail_env_save = 0;          // this env save of the run fails (0: none)
    bool count_operations = false;       // the console is silent; the count alone is printed
};

// The script key the unit holds unless told otherwise: the MD5 digest of
// the 32-byte signature field of a header.
void default_script_key(uint8_t key[16]);

int run_isp_entry(unit &u, const entry_options &options);
int run_update_entry(unit &u, const entry_options &options);
int run_tftp_entry(unit &u, const entry_options &options);
