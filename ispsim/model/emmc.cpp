// The eMMC device on its three backing files, each block write counted as
// a flash operation.
#include "model/emmc.h"

#include "model/power_cut.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

const char *emmc_hardware_partition_name(int hardware_partition)
{
    static const char *names[3] = {"user area", "boot partition 1", "boot partition 2"};
    return names[hardware_partition];
}

emmc::emmc(const std::string &prefix)
{
    const char *names[3] = {"user.bin", "boot1.bin", "boot2.bin"};
    for (int i = 0; i < 3; i++) {
        fds_[i] = open((prefix + names[i]).c_str(), O_RDWR);
        struct stat st;
        if (fds_[i] < 0 || fstat(fds_[i], &st) != 0)
            throw std::runtime_error("can't open the eMMC backing file " + prefix + names[i] +
                                     ": " + strerror(errno));
        sizes_[i] = (uint64_t)st.st_size;
    }
}

emmc::~emmc()
{
    for (int fd : fds_)
        close(fd);
}

uint64_t emmc::block_count(int hardware_partition) const
{
    return sizes_[hardware_partition] / EMMC_BLOCK_SIZE;
}

bool emmc::write_blocks(uint64_t first, uint64_t count, const uint8_t *data)
{
    if (first > block_count(selected_) || count > block_count(selected_) - first)
        return false;
    write_counted(selected_, first * EMMC_BLOCK_SIZE, data, count * EMMC_BLOCK_SIZE);
    return true;
}

// A block is written whole or not at all: the one being written when the
// power goes is, or is not, by the cut's noise.
void emmc::write_counted(int part, uint64_t offset, const uint8_t *data, uint64_t length)
{
    const uint64_t blocks = (length + EMMC_BLOCK_SIZE - 1) / EMMC_BLOCK_SIZE;
    const uint64_t whole = power_ ? power_->admit(blocks) : blocks;
    const uint64_t done = std::min(length, whole * EMMC_BLOCK_SIZE);
    const uint64_t written = whole == blocks || !power_->coin()
                                 ? done
                                 : std::min(length, done + EMMC_BLOCK_SIZE);
    if (written && pwrite(fds_[part], data, written, (off_t)offset) != (ssize_t)written)
        throw std::runtime_error("can't write an eMMC backing file");
    if (whole == blocks)
        return;
    static const char *names[3] = {"the user area", "boot partition 1", "boot partition 2"};
    char what[96];
    snprintf(what, sizeof what, "eMMC write of block 0x%llx of %s (%s)",
             (unsigned long long)((offset + done) / EMMC_BLOCK_SIZE), names[part],
             written > done ? "written whole" : "not written");
    power_->lost(what);
}

bool emmc::read_blocks(uint64_t first, uint64_t count, uint8_t *data) const
{
    if (first > block_count(selected_) || count > block_count(selected_) - first)
        return false;
    // A read changes nothing, wherever in it the power goes: one operation.
    if (power_ && power_->admit(1) == 0) {
        char what[64];
        snprintf(what, sizeof what, "eMMC read from block 0x%llx", (unsigned long long)first);
        power_->lost(what);
    }
    const ssize_t length = (ssize_t)(count * EMMC_BLOCK_SIZE);
    if (pread(fds_[selected_], data, length, (off_t)(first * EMMC_BLOCK_SIZE)) != length)
        throw std::runtime_error("can't read an eMMC backing file");
    return true;
}

void emmc::write_user(uint64_t offset, const uint8_t *data, uint64_t length)
{
    write_counted(0, offset, data, length);
}

void emmc::read_user(uint64_t offset, uint8_t *data, uint64_t length) const
{
    if (pread(fds_[0], data, length, (off_t)offset) != (ssize_t)length)
        throw std::runtime_error("can't read the eMMC user area");
}
