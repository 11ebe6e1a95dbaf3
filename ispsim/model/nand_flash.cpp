// The NAND chip on its backing file: page programs that only clear bits,
// block erases, bad blocks, each counted as a flash operation.
#include "model/nand_flash.h"

#include "model/power_cut.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

// Models the chip's cells as bytes of a backing file that stays open for the object's life.
// Skip-bad transfers go through plan, which cuts them into pieces inside good blocks and hands
// these to program or read. Programming ANDs new data into the old cells, so a block has to be
// erased before it can take arbitrary data. With a flash_power attached, page programs and block
// erases ask it for admission first, and a cut leaves half-changed cells in the file before lost
// throws.
nand_flash::nand_flash(const std::string &path, uint64_t chip_size,
                       uint64_t block_size, const std::set<uint64_t> &bad_blocks)
    : fd_(open(path.c_str(), O_RDWR)), chip_size_(chip_size), block_size_(block_size),
      bad_(bad_blocks)
{
    if (fd_ < 0)
        throw std::runtime_error("can't open the NAND backing file " + path + ": " +
                                 strerror(errno));
}

nand_flash::~nand_flash()
{
    close(fd_);
}

void nand_flash::read(uint64_t offset, uint8_t *data, uint64_t length) const
{
    if (pread(fd_, data, length, (off_t)offset) != (ssize_t)length)
        throw std::runtime_error("can't read the NAND backing file");
}

// Rounds up to pages: 5000 bytes are 3 operations. If only 2 are admitted, 4096 bytes are
// programmed in full and the remaining 904 become the interrupted page.
void nand_flash::program(uint64_t offset, const uint8_t *data, uint64_t length)
{
    const uint64_t pages = (length + NAND_PAGE_SIZE - 1) / NAND_PAGE_SIZE;
    const uint64_t whole = power_ ? power_->admit(pages) : pages;
    // The last page may be partial, so whole pages can come to more than length.
    const uint64_t done = std::min(length, whole * NAND_PAGE_SIZE);
    program_cells(offset, data, done);
    if (whole == pages)
        return;
    // The page being programmed when the power goes: some of the bits the
    // program was clearing are cleared, the others are not.
    const uint64_t piece = std::min(NAND_PAGE_SIZE, length - done);
    std::vector<uint8_t> partial(piece);
    power_->noise(partial.data(), piece);
    // ORing the data into the noise keeps every 1 of the data, so only bits the program meant to
    // clear can be cleared: data 0xF0 with noise 0x35 programs 0xF5.
    for (uint64_t i = 0; i < piece; i++)
        partial[i] |= data[done + i];
    program_cells(offset + done, partial.data(), piece);
    char what[64];
    snprintf(what, sizeof what, "NAND page program at 0x%llx", (unsigned long long)(offset + done));
    // Throws, after the damaged page has reached the file.
    power_->lost(what);
}

// Reads the old cells and ANDs the data in, since a program can't turn a 0 back into 1: 0x0F over
// 0xF3 leaves 0x03.
void nand_flash::program_cells(uint64_t offset, const uint8_t *data, uint64_t length)
{
    if (length == 0)
        return;
    std::vector<uint8_t> cells(length);
    read(offset, cells.data(), length);
    for (uint64_t i = 0; i < length; i++)
        cells[i] &= data[i];
    if (pwrite(fd_, cells.data(), length, (off_t)offset) != (ssize_t)length)
        throw std::runtime_error("can't write the NAND backing file");
}

// Works on whole block numbers, since both bounds are divided by the block size. Bad blocks are
// passed over before admit, so they don't count as operations.
uint64_t nand_flash::erase(uint64_t offset, uint64_t length)
{
    const std::vector<uint8_t> erased(block_size_, 0xFF);
    uint64_t skipped = 0;
    for (uint64_t block = offset / block_size_; block < (offset + length) / block_size_;
         block++) {
        if (is_bad(block)) {
            printf("Skipping bad block at 0x%08llx\n",
                   (unsigned long long)(block * block_size_));
            skipped++;
            continue;
        }
        if (power_ && power_->admit(1) == 0) {
            // The block being erased when the power goes: some of its bits
            // have gone to 1, the others have not.
            std::vector<uint8_t> cells(block_size_), noise(block_size_);
            read(block * block_size_, cells.data(), block_size_);
            power_->noise(noise.data(), block_size_);
            // An erase only sets bits, hence OR: a cell byte 0xF0 with noise 0x05 becomes 0xF5.
            for (uint64_t i = 0; i < block_size_; i++)
                cells[i] |= noise[i];
            if (pwrite(fd_, cells.data(), block_size_, (off_t)(block * block_size_)) !=
                (ssize_t)block_size_)
                throw std::runtime_error("can't erase in the NAND backing file");
            char what[64];
            snprintf(what, sizeof what, "NAND block erase at 0x%llx",
                     (unsigned long long)(block * block_size_));
            power_->lost(what);
        }
        if (pwrite(fd_, erased.data(), block_size_, (off_t)(block * block_size_)) !=
            (ssize_t)block_size_)
            throw std::runtime_error("can't erase in the NAND backing file");
    }
    return skipped;
}

// Walks the range twice with the same steps: pass 0 only checks, pass 1 prints the skipped blocks
// and calls visit. With blocks of 0x20000 and block 1 bad, 0x1000 bytes from 0x1F800 go as 0x800
// at 0x1F800 and 0x800 at 0x40000, and *end is 0x40800.
template <typename Visit>
bool nand_flash::plan(uint64_t offset, uint64_t limit, uint64_t length, uint64_t *end,
                      std::string *error, Visit visit)
{
    if (offset % NAND_PAGE_SIZE) {
        *error = "attempt to access a NAND address that is not page-aligned";
        return false;
    }
    limit = std::min(limit, chip_size_);
    // A first pass checks that everything fits, so that a failure writes
    // nothing.
    for (int pass = 0; pass < 2; pass++) {
        uint64_t address = offset, done = 0;
        while (done < length) {
            // Skipped bad blocks use up room before limit too, so a transfer that would fit on a
            // perfect chip can fail here.
            if (address >= limit) {
                *error = "size of the transfer exceeds the partition or device limit";
                return false;
            }
            const uint64_t block = address / block_size_;
            const uint64_t block_end = (block + 1) * block_size_;
            if (is_bad(block)) {
                if (pass == 1)
                    printf("Skipping bad block 0x%08llx\n",
                           (unsigned long long)(block * block_size_));
                address = block_end;
                continue;
            }
            // A piece ends at the block's end, at limit or with the data, whichever comes first,
            // so it never runs into a block not yet checked for being bad.
            const uint64_t piece = std::min(length - done, std::min(block_end, limit) - address);
            if (pass == 1)
                visit(address, done, piece);
            address += piece;
            done += piece;
        }
        *end = address;
    }
    return true;
}

// Each piece is programmed separately, so its pages are counted piece by piece and a cut can fall
// in any of them.
bool nand_flash::write_skip_bad(uint64_t offset, uint64_t limit, const uint8_t *data,
                                uint64_t length, uint64_t *end, std::string *error)
{
    return plan(offset, limit, length, end, error,
                [&](uint64_t address, uint64_t done, uint64_t piece) {
                    program(address, data + done, piece);
                });
}

bool nand_flash::read_skip_bad(uint64_t offset, uint64_t limit, uint8_t *data,
                               uint64_t length, uint64_t *end, std::string *error)
{
    // A read changes nothing, wherever in it the power goes: one operation.
    if (power_ && power_->admit(1) == 0) {
        char what[64];
        snprintf(what, sizeof what, "NAND read at 0x%llx", (unsigned long long)offset);
        power_->lost(what);
    }
    return plan(offset, limit, length, end, error,
                [&](uint64_t address, uint64_t done, uint64_t piece) {
                    read(address, data + done, piece);
                });
}
