// The scripts of an ISP image (the flash scripts and the init script), and
// the pieces of the generated boot-loader scripts: shared by the flash-script
// generator's frame (flash_script.cpp), its NAND and eMMC parts, the init
// script, and the update scripts.
#pragma once

#include "isp.h"

#include <cstdint>
#include <cstdio>

#define MEDIUM_NAND 0
#define MEDIUM_EMMC 1

// Writes the flash script of `medium` (MEDIUM_NAND, MEDIUM_EMMC) for the
// table in isp_info and wraps it into the script image `script_image_name`.
// Returns -1 when the text can't be written (failure point 509, printed) or
// mkimage left no whole script image.
int gen_script_main(const char *script_image_name, int medium);

// The init ISP script wrapped into the header's init_script field.
void make_init_script(uint32_t nand_script_size, uint32_t nand_script_offset,
                      uint32_t emmc_script_size, uint32_t emmc_script_offset);

// Writes the command twice: "echo <command>\n", then the command followed by
// `line_end`, so the console shows each important command before it runs.
void write_echoed(FILE *fp, const char *line_end, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Calls visit(offset, length) for each chunk of `image_size` bytes of data,
// in order: SCRIPT_CHUNK_SIZE bytes each (the most a script loads into RAM at
// once), the last one holding the remainder.
template <typename Visit> void for_each_chunk(uint32_t image_size, Visit visit)
{
    for (uint64_t next = 0; next < image_size; next += SCRIPT_CHUNK_SIZE) {
        uint32_t offset = (uint32_t)next;
        uint32_t left = image_size - offset;
        visit(offset, left < SCRIPT_CHUNK_SIZE ? left : SCRIPT_CHUNK_SIZE);
    }
}

// 512-byte blocks needed for `bytes`.
uint32_t block_count(uint32_t bytes);

// The opening of the init scripts: picks the storage the file was read from
// (USB device 0 with RAM at 0x1000000 when the boot loader set none) and
// shows its root folder.
void write_boot_medium_selection(FILE *fp);

// What the init ISP script sets for the flash script: where the special
// partitions lie in the image, and isp_size_total for the progress. With
// `report_missing`, packing's look-up says which special partitions the
// image lacks.
void write_image_places(FILE *fp, bool report_missing);

// Stops the script when the command before failed (`what` says which):
// "if test \"$?\" != 0 ; then", "    echo <what>: Error!<reason>", "exit -1".
// `undo`, when given, is a command run first that puts back what the
// script had switched for the failed command.
void write_stop_on_failure(FILE *fp, const char *what, const char *reason,
                           const char *undo = nullptr);

// Before the medium is erased or wiped: removes part_sizes (and the working
// variables) from the saved environment, so that a run that fails or is cut
// leaves a unit whose updates the layout guard refuses until a full ISP
// completes.
void write_update_guard_closing(FILE *fp, int medium);

void write_nand_preamble(FILE *fp);
void write_nand_boot_area_steps(FILE *fp, const partition_info &entry, int k);
void write_nand_partition_steps(FILE *fp, const partition_info &entry);
// Ends the run (869) when a boot-area entry is larger than the one chunk in
// which the NAND script reads it back; `shown` names it in the reason.
void refuse_boot_area_beyond_one_chunk(const partition_info &entry, const char *shown);

void write_nand_verify_read(FILE *fp, const partition_info &entry,
                            uint32_t offset, uint32_t length);

void write_emmc_preamble(FILE *fp);
void write_emmc_boot_area_steps(FILE *fp, int index, const partition_info &entry);
void write_emmc_partition_steps(FILE *fp, const partition_info &entry);
void write_emmc_verify_read(FILE *fp, int index, const partition_info &entry,
                            uint32_t offset, uint32_t length);
