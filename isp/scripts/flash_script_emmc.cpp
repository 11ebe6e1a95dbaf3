// eMMC flash script: part_sizes removed from the saved environment, wipe of
// the old partition table, a new GPT with one partition per table entry
// (entry 0 goes to boot partition 1 instead; the script stops when the GPT
// can't be written), then every entry written by 512-byte blocks.
#include "scripts/flash_script.h"

#include "format/header.h"
#include "isp.h"
#include "scripts/script_lines.h"

#include <cstdio>

namespace {

// Block transfers reach boot partition 1 (entry 0) between these two.
const char boot_partition_access[] = "mmc partconf 0 0 7 1";
const char user_area_access[] = "mmc partconf 0 0 0 0";

// Calls `visit` with the index of each named entry from `first` up to the
// first entry without a name.
template <typename Visit> void for_named_entries(int first, Visit visit)
{
    for (int i = first; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        if (entry.file_name[0] == '\0')
            break;
        char name[SIZE_PARTITION_NAME];
        read_partition_name(&entry, name);
        visit(entry, name);
    }
}

void write_gpt_partition_list(FILE *fp)
{
    fprintf(fp, "setenv partitions \"uuid_disk=${uuid_gpt_disk};");
    for_named_entries(1, [fp](const partition_info &entry, const char *name) {
        fprintf(fp, "name=%s,", name);
        if ((entry.part_size & 0xFFFFF) == 0)
            fprintf(fp, "size=%u%s,", entry.part_size >> 20, "MiB");
        else
            fprintf(fp, "size=%u%s,", entry.part_size >> 10, "KiB");
        fprintf(fp, "uuid=${uuid_gpt_%s};", name);
    });
    fprintf(fp, "name=userdata,size=-,uuid=${uuid_gpt_userdata}\"\n\n");
}

// "<command> uuid_gpt_..." lines for the disk, each named entry from entry 0
// and userdata: made before the GPT is written, removed after.
void write_uuid_variable_lines(FILE *fp, const char *command)
{
    fprintf(fp, "%s uuid_gpt_disk\n", command);
    for_named_entries(0, [fp, command](const partition_info &, const char *name) {
        fprintf(fp, "%s uuid_gpt_%s\n", command, name);
    });
    fprintf(fp, "%s uuid_gpt_userdata\n", command);
    fprintf(fp, "\n");
}

}  // namespace

void write_emmc_preamble(FILE *fp)
{
    write_update_guard_closing(fp, MEDIUM_EMMC);
    fprintf(fp, "echo Initialize eMMC ...\n");
    fprintf(fp, "mmc dev 0 && mmc rescan\n\n");
    fprintf(fp, "mw.b $isp_ram_addr 0xFF 0x4400 && "
                "mmc write $isp_ram_addr 0x00 0x22\n");
    fprintf(fp, "mmc dev 0 && mmc rescan\n\n");

    write_uuid_variable_lines(fp, "uuid");

    write_gpt_partition_list(fp);

    fprintf(fp, "printenv partitions\n");
    fprintf(fp, "echo Writing GPT ...\n");
    fprintf(fp, "gpt write mmc 0 $partitions\n");
    // Nothing is written to partitions that a failed write left out.
    // The loader takes a command and at most 15 arguments: the echo fits.
    write_stop_on_failure(fp, "gpt write", " The partition table could not be written "
                                            "(image larger than the eMMC?)");
    fprintf(fp, "echo Initialize eMMC again due to GPT update ...\n");
    fprintf(fp, "mmc dev 0 && mmc rescan\n\n");
    fprintf(fp, "mmc part\n");
    fprintf(fp, "\n");

    fprintf(fp, "setenv partitions\n");
    write_uuid_variable_lines(fp, "setenv");
}

void write_emmc_boot_area_steps(FILE *fp, int index, const partition_info &entry)
{
    if (index == 0) {
        // Nothing between the two partconf lines may stop the script
        // (see write_emmc_verify_read).
        fprintf(fp, "echo XBOOT1: to eMMC boot partition\n");
        fprintf(fp, "%s\n", boot_partition_access);
        fprintf(fp, "mmc write $isp_ram_addr 0x0000 0x%x\n",
                block_count(entry.image_size));
        fprintf(fp, "%s\n", user_area_access);
    } else {
        char name[SIZE_PARTITION_NAME];
        read_partition_name(&entry, name);
        fprintf(fp, "ispkx set_emmc_blk %s 0x0000\n", name);
        fprintf(fp, "mmc write $isp_ram_addr $isp_emmc_blk 0x%x\n",
                block_count(entry.image_size));
    }
    fprintf(fp, "ispkx progress 0x%x 0x00\n", entry.image_size);
}

void write_emmc_partition_steps(FILE *fp, const partition_info &entry)
{
    char name[SIZE_PARTITION_NAME];
    read_partition_name(&entry, name);
    if (entry.image_size == 0) {
        // An empty partition: its first 2 KiB are overwritten with 0xFF.
        fprintf(fp, "ispkx set_emmc_blk %s 0x%x\n", name, 0);
        fprintf(fp, "mw.b $isp_ram_addr 0xFF 0x0800\n");
        fprintf(fp, "mmc write $isp_ram_addr $isp_emmc_blk 0x%x\n", 4);
        return;
    }
    for_each_chunk(entry.image_size, [&](uint32_t o, uint32_t c) {
        write_image_fatload(fp, "", c, entry.image_offset + o);
        fprintf(fp, "ispkx set_emmc_blk %s 0x%x\n", name, block_count(o));
        fprintf(fp, "mmc write $isp_ram_addr $isp_emmc_blk 0x%x\n", block_count(c));
        fprintf(fp, "ispkx progress 0x%x 0x00\n", c);
    });
}

void write_emmc_verify_read(FILE *fp, int index, const partition_info &entry,
                            uint32_t offset, uint32_t length)
{
    // A read that failed would leave the previous chunk in RAM, and a
    // failed block lookup the previous chunk's block in isp_emmc_blk.
    if (index == 0) {
        fprintf(fp, "echo XBOOT1: from eMMC boot partition\n");
        fprintf(fp, "%s\n", boot_partition_access);
        fprintf(fp, "mmc read $isp_ram_addr 0x0000 0x%x\n", block_count(length));
        // Stopped on boot partition 1, the loader would take it for the
        // user area: an env save at the prompt would land over XBOOT1.
        write_stop_on_failure(fp, "read back", "", user_area_access);
        fprintf(fp, "%s\n", user_area_access);
        return;
    }
    char name[SIZE_PARTITION_NAME];
    read_partition_name(&entry, name);
    fprintf(fp, "ispkx set_emmc_blk %s 0x%x\n", name, block_count(offset));
    write_stop_on_failure(fp, "read back", "");
    fprintf(fp, "mmc read $isp_ram_addr $isp_emmc_blk 0x%x\n", block_count(length));
    write_stop_on_failure(fp, "read back", "");
}
