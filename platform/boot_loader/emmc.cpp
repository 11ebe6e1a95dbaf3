#include "emmc.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

emmc::emmc(const std::string &prefix)
{
    const char *names[3] = {"user.bin", "boot1.bin", "boot2.bin"};
    for (int i = 0; i < 3; i++) {
        fds_[i] = open((prefix + names[i]).c_str(), O_RDWR);
        struct stat st;
        if (fds_[i] < 0 || fstat(fds_[i], &st) != 0)
            throw std::runtime_error("can't open the eMMC backing file " + prefix + names[i]);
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
    // Rounds down, so a trailing part of a block is not counted: a 1000-byte file has 1 block.
    return sizes_[hardware_partition] / EMMC_BLOCK_SIZE;
}

bool emmc::write_blocks(uint64_t first, uint64_t count, const uint8_t *data)
{
    if (first > block_count(selected_) || count > block_count(selected_) - first)
        return false;
    const ssize_t length = (ssize_t)(count * EMMC_BLOCK_SIZE);
    if (pwrite(fds_[selected_], data, length, (off_t)(first * EMMC_BLOCK_SIZE)) != length)
        throw std::runtime_error("can't write an eMMC backing file");
    return true;
}

bool emmc::read_blocks(uint64_t first, uint64_t count, uint8_t *data) const
{
    if (first > block_count(selected_) || count > block_count(selected_) - first)
        return false;
    const ssize_t length = (ssize_t)(count * EMMC_BLOCK_SIZE);
    if (pread(fds_[selected_], data, length, (off_t)(first * EMMC_BLOCK_SIZE)) != length)
        throw std::runtime_error("can't read an eMMC backing file");
    return true;
}

void emmc::write_user(uint64_t offset, const uint8_t *data, uint64_t length)
{
    if (pwrite(fds_[0], data, length, (off_t)offset) != (ssize_t)length)
        throw std::runtime_error("can't write the eMMC user area");
}

void emmc::read_user(uint64_t offset, uint8_t *data, uint64_t length) const
{
    // Unlike read_blocks, this read is not counted as a flash operation.
    if (pread(fds_[0], data, length, (off_t)offset) != (ssize_t)length)
        throw std::runtime_error("can't read the eMMC user area");
}
