// Making, opening and removing a unit's state folder: unit.conf checked,
// the backing files, the saved environment and fw_env.config.
#include "model/unit.h"

#include "base/files.h"
#include "base/numbers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The flash files of units of 4 GiB and more are reached through off_t
// (ftruncate, pread, pwrite): the build asks for 64-bit offsets
// (_FILE_OFFSET_BITS=64) on every platform.
static_assert(sizeof(off_t) == 8, "ispsim needs a 64-bit off_t: build with _FILE_OFFSET_BITS=64");

namespace {

// A file of `size` bytes of `fill`; zero fill stays sparse.
void make_backing_file(const std::string &path, uint64_t size, uint8_t fill)
{
    // O_TRUNC empties an old file first, so the bytes that ftruncate adds all read as zeros and
    // take no space where the file system keeps holes.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, (off_t)size) != 0)
        throw std::runtime_error("can't make " + path + ": " + strerror(errno));
    // Other fills have to be written out, 1 MiB at a time: a chip of 0x10000000 bytes takes 256
    // writes. The last write is cut to what is left.
    if (fill != 0) {
        const std::vector<uint8_t> chunk(0x100000, fill);
        for (uint64_t at = 0; at < size; at += chunk.size()) {
            const size_t n = (size_t)std::min<uint64_t>(chunk.size(), size - at);
            if (pwrite(fd, chunk.data(), n, (off_t)at) != (ssize_t)n)
                throw std::runtime_error("can't fill " + path);
        }
    }
    close(fd);
}

// Used for sizes and for each item of bad_blocks; the error names the key, not the text that
// failed.
uint64_t config_number(const std::string &key, const std::string &value)
{
    uint64_t number;
    if (!parse_number(value, &number))
        throw std::runtime_error("unit.conf: bad " + key);
    return number;
}

// n - 1 flips the lowest set bit and the zeros below it, so the AND is zero only for a single set
// bit: 0x20000 & 0x1FFFF is 0. Zero itself is ruled out first.
bool power_of_two(uint64_t n)
{
    return n && !(n & (n - 1));
}

}  // namespace

// Returns the first problem found. Only the chosen medium's fields are looked at, so emmc_size is
// not checked for a NAND unit.
std::string check_unit_config(const unit_config &c)
{
    if (c.medium != "nand" && c.medium != "emmc")
        return "the medium is nand or emmc";
    if (c.medium == "nand") {
        // This comes first because the checks below divide by the block size, which must not be
        // zero.
        if (!power_of_two(c.nand_block_size) || c.nand_block_size < NAND_PAGE_SIZE)
            return "the NAND erase block size must be a power of two of at least 0x800";
        if (c.nand_size < 4 * c.nand_block_size || c.nand_size % c.nand_block_size)
            return "the NAND size must be a multiple of the erase block size, at least 4 blocks";
        for (uint64_t b : c.bad_blocks) {
            if (b == 0)
                return "block 0 holds the boot header and is always good";
            // Blocks count from 0: 0x10000000 / 0x20000 gives 2048 blocks, so 2047 is the last one
            // accepted.
            if (b >= c.nand_size / c.nand_block_size)
                return "bad block " + std::to_string(b) + " lies beyond the chip";
        }
    } else if (c.emmc_size < 0x200000 || c.emmc_size % EMMC_BLOCK_SIZE) {
        return "the eMMC size must be a multiple of 512 bytes, at least 2 MiB";
    }
    return "";
}

namespace {

// files_in finds only these names, so remove leaves anything else in the folder alone. A new file
// of the unit must be added here to be found and deleted. env.bin.new is the temporary that
// save_environment renames.
const char *const unit_files[] = {"unit.conf",      "nand.bin",       "emmc_user.bin",
                                  "emmc_boot1.bin", "emmc_boot2.bin", "env.bin",
                                  "env.bin.new",    "fw_env.config",  "boot"};

}  // namespace

std::vector<std::string> unit::files_in(const std::string &dir)
{
    std::vector<std::string> found;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present.
    for (const char *name : unit_files)
        if (std::filesystem::exists(std::filesystem::symlink_status(dir + "/" + name)))
            found.push_back(name);
    return found;
}

// Stops at the first name that can't be removed. unit.conf leads the list, so when a later name
// fails the folder no longer opens as a unit.
void unit::remove(const std::string &dir)
{
    for (const std::string &name : files_in(dir)) {
        std::error_code error;
        std::filesystem::remove_all(dir + "/" + name, error);
        if (error)
            throw std::runtime_error("can't remove " + dir + "/" + name + " of the old unit: " +
                                     error.message());
    }
}

void unit::create(const std::string &dir, const unit_config &c)
{
    // The result is not looked at, since the folder may already exist; if it could not be made,
    // the first backing file below fails and throws.
    mkdir(dir.c_str(), 0755);
    std::ostringstream conf;
    conf << "medium=" << c.medium << "\n";
    if (c.medium == "nand") {
        conf << "nand_size=0x" << bare_hex(c.nand_size) << "\n";
        conf << "nand_block_size=0x" << bare_hex(c.nand_block_size) << "\n";
        conf << "bad_blocks=";
        // The set is sorted and holds no duplicates, so only its first element goes without a
        // comma: blocks 3 and 7 give "3,7".
        for (uint64_t b : c.bad_blocks)
            conf << (b == *c.bad_blocks.begin() ? "" : ",") << b;
        conf << "\n";
        // A new chip is erased; its factory bad blocks read as zeros.
        const std::string chip = dir + "/nand.bin";
        make_backing_file(chip, c.nand_size, 0xFF);
        const int fd = open(chip.c_str(), O_WRONLY);
        const std::vector<uint8_t> zeros(c.nand_block_size, 0);
        // Must follow the 0xFF fill, which would overwrite the zeros. Block 3 of 0x20000 bytes
        // starts at 0x60000.
        for (uint64_t b : c.bad_blocks)
            if (pwrite(fd, zeros.data(), zeros.size(), (off_t)(b * c.nand_block_size)) < 0)
                throw std::runtime_error("can't mark a bad block");
        close(fd);
    } else {
        conf << "emmc_size=0x" << bare_hex(c.emmc_size) << "\n";
        make_backing_file(dir + "/emmc_user.bin", c.emmc_size, 0);
        make_backing_file(dir + "/emmc_boot1.bin", EMMC_BOOT_PARTITION_SIZE, 0);
        make_backing_file(dir + "/emmc_boot2.bin", EMMC_BOOT_PARTITION_SIZE, 0);
    }
    // An environment left by an earlier unit must not be loaded by the new one.
    unlink((dir + "/env.bin").c_str());
    char absolute[4096];
    const std::string env_path =
        realpath(dir.c_str(), absolute) ? std::string(absolute) + "/env.bin" : dir + "/env.bin";
    write_whole_file(dir + "/fw_env.config", "# device offset size\n" + env_path + " 0x0 0x" +
                                           bare_hex(ENV_AREA_SIZE) + "\n");
    // Written last: if a step above throws in a folder that had no unit.conf, the constructor
    // finds no unit there.
    write_whole_file(dir + "/unit.conf", conf.str());
}

// Keys missing from unit.conf keep the defaults of unit_config, and unknown keys are ignored.
unit::unit(const std::string &dir) : dir_(dir)
{
    std::ifstream in(dir + "/unit.conf");
    if (!in)
        throw std::runtime_error("no unit in " + dir + " (make one with init)");
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "medium")
            config_.medium = value;
        else if (key == "nand_size")
            config_.nand_size = config_number(key, value);
        else if (key == "nand_block_size")
            config_.nand_block_size = config_number(key, value);
        else if (key == "emmc_size")
            config_.emmc_size = config_number(key, value);
        else if (key == "bad_blocks") {
            // An empty value yields no items, which leaves the set empty.
            std::istringstream list(value);
            std::string item;
            while (std::getline(list, item, ','))
                config_.bad_blocks.insert(config_number(key, item));
        }
    }
    // Checked before the media are opened, so they get only sizes and bad blocks that passed.
    const std::string problem = check_unit_config(config_);
    if (!problem.empty())
        throw std::runtime_error("unit.conf: " + problem);
    if (config_.medium == "nand") {
        nand_.reset(new nand_flash(dir + "/nand.bin", config_.nand_size,
                                   config_.nand_block_size, config_.bad_blocks));
        nand_->attach_power(&power_);
    } else {
        emmc_.reset(new emmc(dir + "/emmc_"));
        emmc_->attach_power(&power_);
    }
}

bool unit::load_environment(environment *env) const
{
    std::ifstream in(dir_ + "/env.bin", std::ios::binary);
    std::vector<uint8_t> area((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // A file that could not be opened is neither good nor at its end, so env is left untouched.
    return in.good() || in.eof() ? env->from_area(area) : false;
}

void unit::save_environment(const environment &env)
{
    std::vector<uint8_t> area;
    if (!env.to_area(&area))
        throw std::runtime_error("the environment does not fit its area");
    // Counted before the comparison, so the first save is 1 and a failing_save_ of 0 matches none.
    // It throws before power_ is asked, so a failing save uses up no flash operation.
    if (++saves_ == failing_save_)
        throw std::runtime_error("the environment area is worn: its write did not verify "
                                 "(save " + std::to_string(saves_) + " of the run, "
                                 "--fail-env-save)");
    const bool cut = power_.admit(1) == 0;
    if (cut)
        tear_environment_area(power_, &area);
    // The rename replaces env.bin in one step, so a failed write leaves the old area in place.
    const std::string path = dir_ + "/env.bin", temporary = path + ".new";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(area.data()), area.size());
    // Closing flushes the buffer, so the test of out below also sees write errors that show up
    // only then.
    out.close();
    if (!out || rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("can't save the environment in " + path);
    // Comes after the rename, so that the torn area is what the next run loads.
    if (cut)
        power_.lost("environment write");
}
