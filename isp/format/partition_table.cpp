// Look-ups and size figures over the partition table of isp_info.
#include "format/partition_table.h"

#include "format/header.h"
#include "isp.h"

#include <cstdio>
#include <cstring>

// Answers questions about the table in isp_info.header, which must have been filled beforehand.
// The look-ups by name all rest on find_partition_index, and the size figures are single passes
// over the entries that change nothing in the table.
int find_partition_index(const char *name)
{
    // The bound of 32 covers a name that fills its field without a terminator. The first match
    // wins among duplicates, and an empty name finds the first unnamed entry.
    for (int i = 0; i < NUM_OF_PARTITION; i++)
        if (strncmp(isp_info.header.partition_info[i].file_name, name, 32) == 0)
            return i;
    return -1;
}

int get_partition_info_idx_by_file_name(const char *name)
{
    const int i = find_partition_index(name);
    if (i < 0)
        printf("\nCan't find file %s\n\n", name);
    return i;
}

bool find_in_isp_image(const partition_info *entry, uint32_t *image_offset)
{
    char name[SIZE_PARTITION_NAME];
    read_partition_name(entry, name);
    const int idx = get_partition_info_idx_by_file_name(name);
    if (idx < 0)
        return false;
    *image_offset = isp_info.header.partition_info[idx].image_offset;
    return true;
}

int compile_string_for_part_sizes(char *text, int capacity)
{
    memset(text, 0, capacity);
    int length = 0;
    for (const partition_info &entry : isp_info.header.partition_info) {
        if ((entry.flags & PART_FLAG_LOADER) || entry.part_size == 0)
            continue;
        char name[SIZE_PARTITION_NAME];
        read_partition_name(&entry, name);
        int room = capacity - length;
        int wanted;
        // Whole MiB are written with M, the rest in KiB: 0x1000000 gives "_16M" and 0x180000 gives
        // "_1536K".
        if ((entry.part_size & 0xFFFFF) == 0)
            wanted = snprintf(text + length, room, "%s_%uM", name,
                              entry.part_size / 0x100000);
        else
            wanted = snprintf(text + length, room, "%s_%uK", name,
                              entry.part_size / 1024);
        // snprintf returns the length it wanted, not what it wrote. Stopping here keeps length
        // below capacity, so room stays positive; the cut text is still terminated, and the result
        // is 0 in this case too.
        if (wanted >= room)
            break;  // cut at the capacity; nothing further fits
        length += wanted;
    }
    return 0;
}

uint32_t cal_block_size_required(void)
{
    uint32_t all_sizes = 0;
    // The lowest bit set in the OR of all sizes is the largest power of two that divides each of
    // them: 0x300000 and 0x80000 give 0x380000, hence 0x80000.
    for (const partition_info &entry : isp_info.header.partition_info)
        all_sizes |= entry.part_size;
    if (all_sizes == 0)
        return 1;
    return all_sizes & (~all_sizes + 1);  // lowest set bit
}

uint32_t cal_total_nand_size_required(void)
{
    uint32_t total = 0;
    for (const partition_info &entry : isp_info.header.partition_info)
        total += entry.part_size;
    // Adds one part in 32 on top of the sum: 64 MiB become 66 MiB.
    return total + total / 32;
}

void dump_isp_info(void)
{
    printf("\n%s\n\n", __func__);
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        char name[SIZE_PARTITION_NAME];
        read_partition_name(&entry, name);
        if (entry.part_size == 0 && entry.image_size == 0 && name[0] == '\0')
            continue;
        // The precision bounds the MD5 text to its field, so it needs no terminator there.
        printf("%3d: 0x%08x/0x%08x, 0x%08x, %-36s, 0x%08x, %.*s, %s\n", i,
               entry.image_size, entry.part_size, entry.part_start, name,
               entry.image_offset, (int)sizeof entry.md5, entry.md5,
               isp_info.file_path[i]);
    }
    printf("\n");
}
