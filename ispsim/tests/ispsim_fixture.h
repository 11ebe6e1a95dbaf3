// Fixtures of the model's tests: a temporary folder with FAT storage
// ("fat"), ISP images packed by the built isp, modelled units made and run
// by the built ispsim, and what a unit holds afterwards.
#pragma once

#include "tests/support/test_support.h"

#include <map>
#include <string>
#include <vector>

// One partition file of the standard example: its name, its length and the
// size given to pack_image.
struct example_partition {
    std::string name;
    size_t bytes;
    std::string size_arg;
};

// Boot-area entries xboot1, uboot1, uboot2, then runtime_cfg, a 4 KiB
// version_info, a two-chunk kernel and rootfs.
std::vector<example_partition> example_partitions(void);

// The part_sizes text of example_partitions().
std::string example_part_sizes(void);

run_result run_ispsim(const std::string &dir, const std::vector<std::string> &args);

class IspsimTest : public TempDirTest {
protected:
    void SetUp() override;

    // Packs `partitions` in a folder `folder` (made if missing) with
    // contents that depend on `seed`; returns the image's path.  The padded
    // partition files stay there under their names.
    std::string pack(const std::string &folder, const std::vector<example_partition> &partitions,
                     unsigned seed);

    // Makes a unit "<name>" in the temporary folder; extra init options.
    void init_unit(const std::string &name, const std::vector<std::string> &options);
    // Runs ispsim on the unit. An isp, update or tftp run that ends with
    // status 0 must have printed no "ERROR:": a command that failed while
    // the run still passed is a fault of the model or of a script.
    run_result on_unit(const std::string &name, const std::vector<std::string> &args);
    // Flashes `image` (copied into "fat" as ISPBOOOT.BIN); expects success.
    void flash(const std::string &name, const std::string &image);

    // What the unit holds for a partition (ispsim read); empty on failure.
    std::string read_partition(const std::string &unit, const std::string &partition);
    // The saved environment (ispsim env), or an empty map when none.
    std::map<std::string, std::string> saved_env(const std::string &unit);
    // MD5 of each of the unit's files (flash contents and environment).
    std::map<std::string, std::string> unit_digests(const std::string &unit);

    std::string fat;  // the FAT storage folder
    // Scripts of the tests' own that make commands fail on purpose.
    bool command_errors_expected = false;
};

// "0a1b..." as bytes.
std::string bytes_of_hex(const std::string &hex);

// Flips one byte of a file at `offset`.
void damage_byte(const std::string &path, size_t offset);
