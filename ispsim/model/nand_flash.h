// A NAND chip over a backing file: erase blocks of a configured size, 2 KiB
// pages, factory bad blocks.  Erasing sets a block to 0xFF; programming can
// only clear bits, as on the real chip, so data written over unerased pages
// come back damaged.  Reads and writes skip bad blocks the way the boot
// loader's NAND commands do.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class flash_power;

constexpr uint64_t NAND_PAGE_SIZE = 0x800;

class nand_flash {
public:
    nand_flash(const std::string &path, uint64_t chip_size, uint64_t block_size,
               const std::set<uint64_t> &bad_blocks);
    ~nand_flash();
    nand_flash(const nand_flash &) = delete;
    nand_flash &operator=(const nand_flash &) = delete;

    uint64_t chip_size() const { return chip_size_; }
    uint64_t block_size() const { return block_size_; }
    uint64_t block_count() const { return chip_size_ / block_size_; }
    bool is_bad(uint64_t block) const { return bad_.count(block) != 0; }
    const std::set<uint64_t> &bad_blocks() const { return bad_; }
    uint64_t good_block_count() const { return block_count() - bad_.size(); }

    // Counts page programs, block erases and skip-bad reads there, and lets
    // the power go at one of them (power_cut.h).
    void attach_power(flash_power *power) { power_ = power; }

    // Erases the good blocks of [offset, offset + length) (both whole
    // blocks); returns the number of bad blocks skipped.
    uint64_t erase(uint64_t offset, uint64_t length);

    // Writes or reads `length` bytes from `offset`, skipping bad blocks, and
    // never past `limit`.  On success *end is the address after the last
    // byte; on failure *error says why and nothing was transferred.
    bool write_skip_bad(uint64_t offset, uint64_t limit, const uint8_t *data,
                        uint64_t length, uint64_t *end, std::string *error);
    bool read_skip_bad(uint64_t offset, uint64_t limit, uint8_t *data, uint64_t length,
                       uint64_t *end, std::string *error);

    // Raw access without bad-block handling; a program is one operation
    // per page (a last part page counts as one).
    void program(uint64_t offset, const uint8_t *data, uint64_t length);
    void read(uint64_t offset, uint8_t *data, uint64_t length) const;

private:
    // Plans a skip-bad transfer: calls visit(address, done, piece) for each
    // piece inside a good block.
    template <typename Visit>
    bool plan(uint64_t offset, uint64_t limit, uint64_t length, uint64_t *end,
              std::string *error, Visit visit);
    void program_cells(uint64_t offset, const uint8_t *data, uint64_t length);

    int fd_;
    uint64_t chip_size_;
    uint64_t block_size_;
    std::set<uint64_t> bad_;
    flash_power *power_ = nullptr;
};
