// Reading a partition back from a modelled unit, as `ispsim read` and
// `ispsim boot` do.
#pragma once

#include "model/mtd_table.h"
#include "model/unit.h"

#include <cstdint>
#include <string>
#include <vector>

// What the unit holds for a partition: on NAND the good blocks of the saved
// table's partition in order, on eMMC the GPT partition or a whole boot
// partition ("boot1", "boot2"). Throws std::runtime_error when the unit has
// no such partition.
std::vector<uint8_t> partition_contents(unit &u, const std::string &name);

// The NAND unit's partition table saved in its environment (mtdparts), in
// the variable's order. Throws std::runtime_error when none is saved.
std::vector<mtd_partition> saved_nand_table(unit &u);
