// NAND flash script: sanity check, part_sizes removed from the saved
// environment, chip erase, sanity check again and boot header, then the
// boot-area entries by boot-block writes and every ordinary partition in an
// area of good blocks that the boot loader finds, each registered as an MTD
// partition.
#include "scripts/flash_script.h"

#include "format/header.h"
#include "format/partition_table.h"
#include "host/failure.h"
#include "isp.h"
#include "scripts/script_lines.h"

#include <cstdio>

// The script stops unless the chip's good blocks can take the image.
static void write_sanity_check(FILE *fp)
{
    uint32_t total = cal_total_nand_size_required();
    uint32_t block_size = cal_block_size_required();
    write_sanity_check_command(fp, block_size, total);
    fprintf(fp, "if test \"$?\" = 0 ; then\n");
    fprintf(fp, "    echo ispkx sanity_check: OK.\n");
    fprintf(fp, "else\n");
    fprintf(fp, "    echo ispkx sanity_check: Error!\n");
    fprintf(fp, "    exit -1\n");
    fprintf(fp, "fi\n\n");
}

void write_nand_preamble(FILE *fp)
{
    // Checked before anything changes, so that a unit whose chip can't hold
    // the image keeps its firmware; and again after the erase, which may
    // find more bad blocks.
    write_sanity_check(fp);
    write_update_guard_closing(fp, MEDIUM_NAND);

    fprintf(fp, "nand info\n");
    // nand info leaves nand_erasesize as hex digits without a prefix, hence the 0x added here; the
    // same is done below for isp_addr_next and the setexpr results.
    fprintf(fp, "setenv isp_block_size 0x${nand_erasesize}\n");
    fprintf(fp, "nand erase.chip\n");
    fprintf(fp, "nand bad\n");
    fprintf(fp, "\n");

    write_sanity_check(fp);

    // Clears the partition list, so that the mtdparts add lines that follow build it from nothing,
    // beginning with nand_header.
    fprintf(fp, "mtdparts default && mtdparts delall\n\n");
    fprintf(fp, "echo\n");
    fprintf(fp, "echo programming header (mostly NAND parameters) ...\n");
    fprintf(fp, "nand write.bhdr auto 0 0x%x\n",
            isp_info.header.partition_info[0].image_size);
    // The script never sets isp_addr_next itself: it relies on the boot-block write before it.
    // With 40000 there, nand_header becomes 0x40000@0x00000000.
    fprintf(fp, "setenv isp_mtdpart_size 0x${isp_addr_next}\n");
    write_echoed(fp, "\n\n",
                 "mtdparts add nand0 ${isp_mtdpart_size}@0x00000000 "
                 "nand_header && printenv mtdparts");
}

// Expects the entry's data at isp_ram_addr already, loaded by the caller. `k` is the entry's
// distance from table entry 0 and only picks the variable that records its address.
void write_nand_boot_area_steps(FILE *fp, const partition_info &entry, int k)
{
    char name[SIZE_PARTITION_NAME];
    read_partition_name(&entry, name);
    // Taken before the write, which moves isp_addr_next on; the difference between the two gives
    // the MTD size below.
    fprintf(fp, "setenv isp_nand_addr 0x${isp_addr_next}\n");
    fprintf(fp, "echo partition: %s, start from $isp_nand_addr, size: 0x%x, "
                "programmed size: 0x%x\n",
            name, entry.part_size, entry.image_size);
    fprintf(fp, "setenv isp_nand_addr_write_bblk_%d $isp_nand_addr\n", k);
    write_echoed(fp, "\n", "nand write.bblk $isp_ram_addr $isp_nand_addr 0x%x",
                 entry.image_size);
    fprintf(fp, "ispkx progress 0x%x 0x00\n", entry.image_size);

    // The last boot-area entry also reserves part_size bytes past its end, and the ordinary
    // partitions start after them. Written at 0x60000 with isp_addr_next then 80000 and part_size
    // 0x100000, it sets isp_nand_addr_1st_part to 0x180000 and an MTD size of 0x120000; any other
    // entry would get 0x20000.
    if (entry.flags & PART_FLAG_BOOT_AREA_END) {
        fprintf(fp, "setexpr isp_nand_addr_1st_part $isp_addr_next + 0x%x && "
                    "setenv isp_nand_addr_1st_part 0x${isp_nand_addr_1st_part}\n\n",
                entry.part_size);
        fprintf(fp, "setexpr isp_mtdpart_size ${isp_nand_addr_1st_part} - "
                    "${isp_nand_addr} && ");
    } else {
        fprintf(fp, "setexpr isp_mtdpart_size ${isp_addr_next} - "
                    "${isp_nand_addr} && ");
    }
    // Completes the line left open by the trailing && of either branch above.
    fprintf(fp, "setenv isp_mtdpart_size 0x${isp_mtdpart_size}\n");
    write_echoed(fp, "\n\n",
                 "mtdparts add nand0 ${isp_mtdpart_size}@${isp_nand_addr} %s "
                 "&& printenv mtdparts",
                 name);
    if (entry.flags & PART_FLAG_BOOT_AREA_END)
        fprintf(fp, "printenv isp_nand_addr_1st_part\n\n");
}

void write_nand_partition_steps(FILE *fp, const partition_info &entry)
{
    char name[SIZE_PARTITION_NAME];
    read_partition_name(&entry, name);
    fprintf(fp, "ispkx find_area %s 0x%x\n",
            entry.part_start == 0 ? "$isp_nand_addr_1st_part"
                                  : "$isp_find_area_end",
            entry.part_size);
    fprintf(fp, "setenv isp_nand_addr $isp_find_area_start && "
                "setenv isp_nand_addr 0x${isp_nand_addr}\n");
    fprintf(fp, "echo partition: %s, start from $isp_nand_addr, size: "
                "0x${isp_find_area_new_size}, programmed size: 0x%x\n",
            name, entry.image_size);
    for_each_chunk(entry.image_size, [&](uint32_t o, uint32_t c) {
        write_image_fatload(fp, "", c, entry.image_offset + o);
        if (o == 0)
            write_echoed(fp, "\n", "nand write $isp_ram_addr $isp_nand_addr 0x%x",
                         c);
        else
            write_echoed(fp, "\n",
                         "nand write $isp_ram_addr $isp_addr_nand_write_next 0x%x",
                         c);
        fprintf(fp, "ispkx progress 0x%x 0x00\n", c);
    });
    fprintf(fp, "setenv isp_mtdpart_size 0x${isp_find_area_new_size}\n");
    fprintf(fp, "setenv isp_find_area_start 0x${isp_find_area_start}\n");
    write_echoed(fp, "\n",
                 "mtdparts add nand0 ${isp_mtdpart_size}@${isp_find_area_start} %s",
                 name);
    fprintf(fp, "if test \"$?\" = 0 ; then\n");
    fprintf(fp, "    printenv mtdparts\n");
    fprintf(fp, "else\n");
    fprintf(fp, "    exit -1\n");
    fprintf(fp, "fi\n\n");
}

void refuse_boot_area_beyond_one_chunk(const partition_info &entry, const char *shown)
{
    // A boot-area entry is read back whole by one boot-block read.
    if (entry.image_size > SCRIPT_CHUNK_SIZE)
        isp_fail_because(869, "the boot-area partition %s has 0x%x bytes; the NAND "
                         "script reads a boot-area partition back in one chunk of "
                         "at most 0x%x", shown, entry.image_size, SCRIPT_CHUNK_SIZE);
}

// Reads by partition name, so it depends on the MTD partitions that the programming pass
// registered.
void write_nand_verify_read(FILE *fp, const partition_info &entry,
                            uint32_t offset, uint32_t length)
{
    char name[SIZE_PARTITION_NAME];
    read_partition_name(&entry, name);
    if (entry.flags & PART_FLAG_BOOT_AREA) {
        // Checking at the first chunk is enough: a larger entry ends the run here, before a second
        // chunk is reached.
        if (offset == 0)
            refuse_boot_area_beyond_one_chunk(entry, name);
        write_echoed(fp, "\n", "nand read.bblk $isp_ram_addr %s 0x%x", name,
                     length);
    } else if (offset == 0) {
        write_echoed(fp, "\n", "nand read $isp_ram_addr %s 0x%x", name, length);
    } else {
        // Continues from where the previous read ended, so the chunks of an entry must be visited
        // in order and without gaps.
        write_echoed(fp, "\n",
                     "nand read $isp_ram_addr $isp_addr_nand_read_next 0x%x",
                     length);
    }
    // Without this stop, a failed read could leave the previous chunk in RAM for the digest check
    // that follows.
    write_stop_on_failure(fp, "read back", "");
}
