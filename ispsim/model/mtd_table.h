// The NAND partition table kept in the variable mtdparts, in the kernel's
// command-line form "mtdparts=<id>:<size>@<offset>(<name>),...", where the
// size of the last partition may be "-" (the rest of the chip).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr const char *MTD_ID = "kxnand";
constexpr const char *MTDIDS_DEFAULT = "nand0=kxnand";

struct mtd_partition {
    std::string name;
    uint64_t offset;
    uint64_t size;  // already resolved for "-"
    bool rest;      // the size was given as "-"
};

// Parses the variable's value against a chip of `chip_size`; false with
// *error when it is not a table.  An empty value is an empty table.
bool parse_mtdparts(const std::string &value, uint64_t chip_size,
                    std::vector<mtd_partition> *table, std::string *error);
std::string format_mtdparts(const std::vector<mtd_partition> &table);
const mtd_partition *find_mtd_partition(const std::vector<mtd_partition> &table,
                                        const std::string &name);
