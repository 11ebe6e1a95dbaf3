// Flash-script generator frame: the programming pass over the table, the
// verification pass that reads every partition back and compares MD5
// digests chunk by chunk, the finishing lines, and the wrapping into a
// script image by mkimage.
#include "scripts/flash_script.h"

#include "engine/digest.h"
#include "format/arguments.h"
#include "format/header.h"
#include "format/partition_table.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/host_command.h"
#include "isp.h"
#include "scripts/script_image_wrap.h"
#include "scripts/script_lines.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

void write_echoed(FILE *fp, const char *line_end, const char *fmt, ...)
{
    char command[SIZE_SHELL_COMMAND];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(command, sizeof command, fmt, ap);
    va_end(ap);
    fprintf(fp, "echo %s\n", command);
    fprintf(fp, "%s%s", command, line_end);
}

uint32_t block_count(uint32_t bytes)
{
    return (uint32_t)(((uint64_t)bytes + 511) / 512);
}

void write_stop_on_failure(FILE *fp, const char *what, const char *reason,
                           const char *undo)
{
    fprintf(fp, "if test \"$?\" != 0 ; then\n");
    if (undo)
        fprintf(fp, "    %s\n", undo);
    fprintf(fp, "    echo %s: Error!%s\n", what, reason);
    fprintf(fp, "    exit -1\n");
    fprintf(fp, "fi\n");
}

// Calls visit(index, entry, name) for each entry with a partition size, in
// table order, after the lines that announce it ("echo <what> <name> ...").
template <typename Visit>
static void for_each_sized_entry(FILE *fp, const char *what, Visit visit)
{
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        if (entry.part_size == 0)
            continue;
        char name[SIZE_PARTITION_NAME];
        read_partition_name(&entry, name);
        fprintf(fp, "echo\n");
        write_partition_announcement(fp, what, name);
        visit(i, entry, name);
    }
}

static void write_programming_pass(FILE *fp, int medium)
{
    const partition_info *table = isp_info.header.partition_info;
    for_each_sized_entry(fp, "programming", [&](int i, const partition_info &entry,
                                                 const char *name) {
        if (entry.flags & PART_FLAG_BOOT_AREA) {
            write_image_fatload(fp, "", entry.image_size, entry.image_offset);
            if (medium == MEDIUM_NAND) {
                char first[SIZE_PARTITION_NAME];
                read_partition_name(&table[0], first);
                int k = get_partition_info_idx_by_file_name(name) -
                        get_partition_info_idx_by_file_name(first);
                write_nand_boot_area_steps(fp, entry, k);
            } else {
                write_emmc_boot_area_steps(fp, i, entry);
            }
        } else if (medium == MEDIUM_NAND) {
            write_nand_partition_steps(fp, entry);
        } else {
            write_emmc_partition_steps(fp, entry);
        }
    });
    if (medium == MEDIUM_NAND && (isp_info.header.header_flags & HEADER_FLAG_USERDATA))
        fprintf(fp, "mtdparts add nand0 - userdata && printenv mtdparts\n\n");
}

// The expected digests come from each partition's file as given to packing,
// so the scripts are right whatever the working directory.
static void write_verification_pass(FILE *fp, int medium)
{
    for_each_sized_entry(fp, "verifying", [&](int i, const partition_info &entry,
                                               const char *) {
        for_each_chunk(entry.image_size, [&](uint32_t o, uint32_t c) {
            if (medium == MEDIUM_NAND)
                write_nand_verify_read(fp, entry, o, c);
            else
                write_emmc_verify_read(fp, i, entry, o, c);
            char expected[SIZE_MD5_TEXT];
            md5sum(isp_info.file_path[i], o, c, expected);
            write_digest_check(fp, c, expected);
            fprintf(fp, "ispkx progress 0x00 0x%x\n\n", c);
        });
    });
}

// The script's working variables, removed before the environment is saved.
static const char *const working_variables[] = {
    "isp_addr_next", "isp_addr_nand_read_next", "isp_addr_nand_write_next",
    "isp_block_size", "isp_dec_addr", "isp_key_addr0", "isp_key_addr1",
    "isp_key_addr2", "isp_key_addr3", "isp_ram_addr", "isp_mtdpart_size",
    "isp_nand_addr", "isp_nand_addr_1st_part", "isp_nand_addr_write_bblk_0",
    "isp_nand_addr_write_bblk_1", "isp_nand_addr_write_bblk_2",
    "isp_RTCFG_offset_in_ISPBOOOT", "isp_RTCFG_size_in_ISPBOOOT",
    "isp_tcon_offset_in_ISPBOOOT", "isp_tcon_size_in_ISPBOOOT",
    "isp_logo_offset_in_ISPBOOOT", "isp_logo_size_in_ISPBOOOT",
    "version_info_offset_in_ISPBOOOT", "version_info_size_in_ISPBOOOT",
    "isp_size_total", "md5sum_value", "script_addr", "isp_image_header_offset",
    "isp_find_area_start", "isp_find_area_new_size", "isp_find_area_end",
    "isp_main_storage", "isp_emmc_blk",
};

// "setenv <name>" for each working variable but `kept`.
static void write_working_variable_removal(FILE *fp, const char *kept)
{
    for (const char *variable : working_variables)
        if (!kept || strcmp(variable, kept) != 0)
            fprintf(fp, "setenv %s\n", variable);
}

// The eMMC unit saves its environment twice.
static int environment_saves(int medium)
{
    return medium == MEDIUM_EMMC ? 2 : 1;
}

static void write_environment_save(FILE *fp, int medium)
{
    for (int i = 0; i < environment_saves(medium); i++)
        fprintf(fp, "env save\n");
}

void write_update_guard_closing(FILE *fp, int medium)
{
    fprintf(fp, "echo Removing part_sizes: updates are refused until this ISP completes\n");
    fprintf(fp, "setenv part_sizes\n");
    // What the boot loader and the init script set for this run stays out
    // of the saved environment too, but isp_ram_addr, which every load
    // still needs (the boot loader sets it again before every script).
    write_working_variable_removal(fp, "isp_ram_addr");
    // A save that failed may have left the old part_sizes saved: erasing
    // now would reopen updates to a unit that a cut run leaves half
    // written. Nothing has changed yet, so the unit is still whole.
    for (int i = 0; i < environment_saves(medium); i++) {
        fprintf(fp, "env save\n");
        write_stop_on_failure(fp, "env save", " The environment could not be saved. "
                                              "Nothing was erased or written.");
    }
    // The init script's values again, for the rest of the run.
    write_image_places(fp, false);
    fprintf(fp, "\n");
}

static void write_finishing(FILE *fp, int medium)
{
    char part_sizes[0x800];
    compile_string_for_part_sizes(part_sizes, sizeof part_sizes);
    fprintf(fp, "\n");
    write_part_sizes_setting(fp, part_sizes);
    fprintf(fp, "\n");
    if (medium == MEDIUM_EMMC)
        fprintf(fp, "ispkx set_emmc_part_info\n");
    write_working_variable_removal(fp, nullptr);
    fprintf(fp, "echo Following environment variables will be saved:\n");
    fprintf(fp, "printenv\n");
    write_environment_save(fp, medium);
    fprintf(fp, "echo **************************************************\n");
    fprintf(fp, "echo               ISP all: Done                       \n");
    fprintf(fp, "echo **************************************************\n");
    fprintf(fp, "setenv isp_all_or_update_done 0x01\n");
}

int gen_script_main(const char *script_image_name, int medium)
{
    char text_name[SIZE_TEMP_NAME];
    temp_name(text_name, sizeof text_name, "tmp");
    FILE *fp = fopen(text_name, "w");
    if (!fp)
        return report_failure_point_because(509, "can't create the script text file "
                                            "%s: %s", text_name, strerror(errno));
    if (medium == MEDIUM_NAND)
        write_nand_preamble(fp);
    else
        write_emmc_preamble(fp);
    write_programming_pass(fp, medium);
    write_verification_pass(fp, medium);
    write_finishing(fp, medium);
    if (!close_written_stream(fp))
        return report_failure_point_because(509, "the script text file %s can't be "
                                            "written: %s", text_name, strerror(errno));

    std::string title = std::string("ISP script for ") + image_file_name();
    const wrapped_script_image made = wrap_script_text(title.c_str(), text_name,
                                                       script_image_name);
    require_host_success(made.status, medium == MEDIUM_NAND ? "mkimage (wrapping the NAND "
                         "flash script)" : "mkimage (wrapping the eMMC flash script)", "image");
    remove_file(text_name);
    // Packing ends the run as when no image was made.
    return made.well_formed ? 0 : -1;
}
