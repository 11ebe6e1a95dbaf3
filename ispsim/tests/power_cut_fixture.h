// Fixtures of the power-cut tests: a small image (boot area and three
// partitions) that makes runs cheap, small units of both media (the NAND
// one with a factory bad block inside the kernel's area), copies of units,
// and runs with --power-cut and --count-operations.
#pragma once

#include "ispsim_fixture.h"

#include <string>
#include <vector>

// xboot1, uboot1, uboot2 (the boot area), runtime_cfg, kernel, rootfs: 0.6 MB.
std::vector<example_partition> small_partitions(void);

// A 4 MiB NAND of 128 KiB blocks whose block 8 is bad: the kernel's area
// starts at block 7, so its data are written around the bad block.
const std::vector<std::string> &small_nand_unit(void);
// A 3 MiB eMMC.
const std::vector<std::string> &small_emmc_unit(void);

// The areas that hold the small image's entries: entry 0 lives in "boot1"
// on eMMC, in its MTD partition on NAND.
std::vector<std::string> small_areas(bool nand);

// "N" from "ispsim: power cut at flash operation N (WHAT, ...)" and WHAT.
struct cut_report {
    unsigned long long operation = 0;
    std::string what;
};
bool parse_cut(const std::string &err, cut_report *cut);

// What a unit holds, read straight from its backing files: the flash
// ("nand.bin", or "emmc_user.bin" and "emmc_boot1.bin") and "env.bin".
struct unit_snapshot {
    std::map<std::string, std::string> files;
};

// Where an entry of the small image lives: a backing file and a byte range
// (on NAND its MTD partition, bad blocks included; on eMMC its GPT
// partition, or the start of boot partition 1 for entry 0).
struct unit_area {
    std::string name;
    std::string file;
    size_t offset, length;
};

// The names of `areas` whose bytes differ between two snapshots.
std::vector<std::string> areas_differing(const unit_snapshot &a, const unit_snapshot &b,
                                         const std::vector<unit_area> &areas);
// The same between the unit in folder `unit_dir` and a snapshot, reading
// only the areas (and, with `with_env`, env.bin) from the unit's files.
std::vector<std::string> areas_differing(const std::string &unit_dir, const unit_snapshot &b,
                                         const std::vector<unit_area> &areas, bool with_env);

class PowerCutTest : public IspsimTest {
protected:
    // Packs the small image twice, "old" (seed 1) and "new" (seed 2), and
    // leaves the new one in the FAT storage as ISPBOOOT.BIN.
    void pack_both();
    // Puts image "old" or "new" in the FAT storage as ISPBOOOT.BIN (its
    // scripts load their data from that name).
    void put_image(const std::string &folder);

    // A copy of unit `from` under the name `to` (its fw_env.config aside).
    void copy_unit(const std::string &from, const std::string &to);

    // The number of flash operations of `args` (isp, update or tftp) on
    // `unit`, from --count-operations, which leaves the unit as it was
    // (checked).
    unsigned long long count_operations(const std::string &unit,
                                        const std::vector<std::string> &args);

    // Every entry of the small image reads back as the padded file packed in
    // `folder` ("old" or "new"); `only` limits it to some entries.  Returns
    // the names that do not.
    std::vector<std::string> areas_not_holding(const std::string &unit, const std::string &folder,
                                               const std::vector<std::string> &only = {});

    unit_snapshot snapshot(const std::string &unit);
    // The areas of the small image's entries on `unit`, from its saved
    // mtdparts (NAND) or its GPT (eMMC).
    std::vector<unit_area> small_image_areas(const std::string &unit);

    std::vector<std::string> isp_args() const { return {"isp", "--storage", fat}; }
    std::vector<std::string> update_args() const
    {
        return {"update", "--storage", fat, "--file", "UPDATE.BIN"};
    }

    bool nand = true;
};
