// Look-ups and size figures over the partition table of isp_info.
#pragma once

#include "isp.h"

#include <cstdint>

// The table index of the entry named `name` (its first 31 characters), or
// -1; get_partition_info_idx_by_file_name also prints "Can't find file" for
// a name that is not there, find_partition_index says nothing.
int get_partition_info_idx_by_file_name(const char *name);
int find_partition_index(const char *name);

// Where the data of a package table entry lie in the ISP image, looked up
// again by name in isp_info; false when the name is not found there.
bool find_in_isp_image(const struct partition_info *entry, uint32_t *image_offset);

// Always returns 0 (a cut text is no error): kept for callers of the table
// helpers' long-standing signature, which look at the result.
int compile_string_for_part_sizes(char *text, int capacity);
uint32_t cal_block_size_required(void);
uint32_t cal_total_nand_size_required(void);
// No sub-command prints it: kept as the table helpers' diagnostic listing,
// which developers call by this name from a debugger.
void dump_isp_info(void);
