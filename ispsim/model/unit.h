// A modelled unit kept in a state folder: its configuration ("unit.conf"),
// the contents of its flash (NAND: "nand.bin"; eMMC: "emmc_user.bin",
// "emmc_boot1.bin", "emmc_boot2.bin") and its saved environment ("env.bin",
// with "fw_env.config" describing it for the host's environment tools).
#pragma once

#include "model/emmc.h"
#include "model/environment.h"
#include "model/nand_flash.h"
#include "model/power_cut.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct unit_config {
    std::string medium = "nand";  // "nand" or "emmc"
    uint64_t nand_size = 0x10000000;
    uint64_t nand_block_size = 0x20000;
    std::set<uint64_t> bad_blocks;
    uint64_t emmc_size = 0x20000000;
};

// Checks a configuration; returns an empty text or what is wrong.
std::string check_unit_config(const unit_config &config);

class unit {
public:
    // Makes a blank unit in `dir` (created if missing); throws
    // std::runtime_error when the folder can't take it.
    static void create(const std::string &dir, const unit_config &config);
    // The files and folders of a unit that `dir` holds (its configuration,
    // flash, environment, and the boot folder of ispsim boot), by name;
    // remove deletes them all, so that a unit made anew keeps nothing of
    // an old one.
    static std::vector<std::string> files_in(const std::string &dir);
    static void remove(const std::string &dir);

    // Opens the unit of `dir`; throws std::runtime_error when there is none.
    explicit unit(const std::string &dir);
    unit(const unit &) = delete;  // the media keep a pointer to power_
    unit &operator=(const unit &) = delete;

    const unit_config &config() const { return config_; }
    nand_flash *nand() { return nand_.get(); }
    emmc *mmc() { return emmc_.get(); }
    // The flash operations of this run, and the power cut if one is set.
    flash_power &power() { return power_; }

    // The saved environment; false when nothing valid was saved (the area
    // was never written, or its CRC is bad).
    bool load_environment(environment *env) const;
    // One flash operation: when the power goes during it, the area is left
    // torn (its first bytes new, the rest erased) and power_lost is thrown.
    // Throws std::runtime_error when the save fails (the failing save of
    // fail_environment_save_at, or variables that don't fit the area).
    void save_environment(const environment &env);
    // The `n`-th save of this run (from 1) fails as on a worn environment
    // area: nothing is written, the area keeps what it held; 0: none fails.
    void fail_environment_save_at(uint64_t n) { failing_save_ = n; }

private:
    std::string dir_;
    unit_config config_;
    flash_power power_;
    uint64_t saves_ = 0;
    uint64_t failing_save_ = 0;
    std::unique_ptr<nand_flash> nand_;
    std::unique_ptr<emmc> emmc_;
};
