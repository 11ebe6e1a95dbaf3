// A partition's bytes by its name: from the GPT on eMMC, from the saved
// mtdparts on NAND; a name that is not there is answered with those that are.
#include "model/partition_contents.h"

#include "model/gpt.h"

#include <stdexcept>

namespace {

// " (it holds a, b, c)", so that a mistyped name is seen beside the right one.
std::string listing(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return " (" + (text.empty() ? std::string("it is empty") : "it holds " + text) + ")";
}

}  // namespace

std::vector<mtd_partition> saved_nand_table(unit &u)
{
    environment env;
    std::vector<mtd_partition> table;
    std::string error;
    if (!u.load_environment(&env) ||
        !parse_mtdparts(env.get("mtdparts"), u.nand()->chip_size(), &table, &error))
        throw std::runtime_error("the unit has no saved NAND partition table");
    return table;
}

std::vector<uint8_t> partition_contents(unit &u, const std::string &name)
{
    std::vector<uint8_t> bytes;
    if (nand_flash *chip = u.nand()) {
        const std::vector<mtd_partition> table = saved_nand_table(u);
        const mtd_partition *p = find_mtd_partition(table, name);
        if (!p) {
            std::vector<std::string> names;
            for (const mtd_partition &partition : table)
                names.push_back(partition.name);
            throw std::runtime_error("no NAND partition \"" + name + "\" in the saved table" +
                                     listing(names));
        }
        std::vector<uint8_t> block(chip->block_size());
        for (uint64_t at = p->offset; at < p->offset + p->size; at += chip->block_size()) {
            if (chip->is_bad(at / chip->block_size()))
                continue;
            chip->read(at, block.data(), block.size());
            bytes.insert(bytes.end(), block.begin(), block.end());
        }
        return bytes;
    }
    emmc &device = *u.mmc();
    if (name == "boot1" || name == "boot2") {
        device.select(name == "boot1" ? 1 : 2);
        bytes.resize(device.block_count(device.selected()) * EMMC_BLOCK_SIZE);
        device.read_blocks(0, device.block_count(device.selected()), bytes.data());
        return bytes;
    }
    std::vector<gpt_partition> table;
    if (!read_gpt(device, &table))
        throw std::runtime_error("the unit has no valid GPT");
    for (const gpt_partition &p : table) {
        if (p.name != name)
            continue;
        bytes.resize(p.block_count * EMMC_BLOCK_SIZE);
        device.read_user(p.first_block * EMMC_BLOCK_SIZE, bytes.data(), bytes.size());
        return bytes;
    }
    // The first boot-area entry of an image (xboot1) is written to the eMMC
    // boot partition 1, not into the GPT.
    std::vector<std::string> names;
    for (const gpt_partition &p : table)
        names.push_back(p.name);
    throw std::runtime_error("no eMMC partition \"" + name + "\" in the GPT" + listing(names) +
                             "; the first boot-area entry of an image, such as xboot1, "
                             "lies in the boot partition: read boot1");
}

