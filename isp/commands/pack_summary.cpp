// The usage summary printed at the end of packing.
#include "commands/commands.h"

#include "format/header.h"
#include "isp.h"

#include <cstdio>

void print_pack_summary(void)
{
    const partition_info *table = isp_info.header.partition_info;
    uint32_t programmed = 0;
    uint32_t required = 0;
    printf("\nvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\n");

    // Boot area: loader entries need room for two copies of their data,
    // the others twice their partition size.
    int i = 0;
    for (; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = table[i];
        if (entry.flags & PART_FLAG_BOOT_AREA) {
            programmed += entry.image_size;
            required += 2 * ((entry.flags & PART_FLAG_LOADER) ? entry.image_size
                                                              : entry.part_size);
        }
        if (entry.flags & PART_FLAG_BOOT_AREA_END)
            break;
    }

    // The listing starts at the last boot-area entry, which is so counted
    // by both passes.
    for (; i < NUM_OF_PARTITION && table[i].part_size != 0; i++) {
        const partition_info &entry = table[i];
        char name[SIZE_PARTITION_NAME];
        read_partition_name(&entry, name);
        printf("%-32s 0x%x/0x%x (%.02lf%%) used\n", name, entry.image_size,
               entry.part_size, 100.0 * entry.image_size / entry.part_size);
        programmed += entry.image_size;
        required += entry.part_size;
    }

    printf("\nSummary:\n");
    printf("Size required for NAND/eMMC: %.2lf MB (Block-0 and bad block(s) "
           "execluded in case of NAND).\n", required / 1048576.0);
    printf("Size to be programmed: %.2lf MB. (%.2lf%% of (size required for "
           "NAND/eMMC))\n", programmed / 1048576.0,
           // Nothing required (no partitions) is nothing programmed.
           required ? 100.0 * programmed / required : 0.0);
    printf("^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n\n");
}
