// An eMMC device over backing files: 512-byte blocks, the user area and two
// boot partitions, one of which is selected for block transfers.
#pragma once

#include <cstdint>
#include <string>

class flash_power;

constexpr uint64_t EMMC_BLOCK_SIZE = 512;
constexpr uint64_t EMMC_BOOT_PARTITION_SIZE = 0x400000;  // 4 MiB each

// "user area", "boot partition 1" or "boot partition 2" (0, 1, 2).
const char *emmc_hardware_partition_name(int hardware_partition);

class emmc {
public:
    // The files "<prefix>user.bin", "<prefix>boot1.bin", "<prefix>boot2.bin".
    explicit emmc(const std::string &prefix);
    ~emmc();
    emmc(const emmc &) = delete;
    emmc &operator=(const emmc &) = delete;

    // 0 user area, 1 and 2 the boot partitions.
    void select(int hardware_partition) { selected_ = hardware_partition; }
    int selected() const { return selected_; }
    uint64_t block_count(int hardware_partition) const;

    // Counts block writes (one operation per 512-byte block) and block-read
    // commands (one each), and lets the power go at one (power_cut.h).
    void attach_power(flash_power *power) { power_ = power; }

    // Block transfers in the selected hardware partition; false when the
    // blocks lie beyond its end.
    bool write_blocks(uint64_t first, uint64_t count, const uint8_t *data);
    bool read_blocks(uint64_t first, uint64_t count, uint8_t *data) const;

    // Byte access to the user area, for the partition table.
    void write_user(uint64_t offset, const uint8_t *data, uint64_t length);
    void read_user(uint64_t offset, uint8_t *data, uint64_t length) const;

private:
    int fds_[3];
    uint64_t sizes_[3];
    int selected_ = 0;
    flash_power *power_ = nullptr;

    // Writes whole blocks at byte `offset` of hardware partition `part`,
    // as far as the power lasts.
    void write_counted(int part, uint64_t offset, const uint8_t *data, uint64_t length);
};
