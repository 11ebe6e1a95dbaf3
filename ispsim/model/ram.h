// The unit's RAM as far as scripts use it: one buffer at a fixed bus
// address; every access is checked to lie inside.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

constexpr uint64_t RAM_BASE = 0x1000000;
constexpr uint64_t RAM_SIZE = 0x2000000;              // 32 MiB
constexpr uint64_t RAM_LOAD_ADDR = RAM_BASE;          // isp_ram_addr
constexpr uint64_t RAM_KEY_AREA = RAM_BASE + RAM_SIZE - 0x1000;  // 16-byte key area

class ram {
public:
    // Zeroed pages from the system, touched only where a script uses them:
    // a run pays for the RAM it uses, not for all 32 MiB.
    ram() : bytes_(static_cast<uint8_t *>(calloc(RAM_SIZE, 1)))
    {
        if (!bytes_)
            throw std::bad_alloc();
    }
    // The `size` bytes at bus address `address`; throws a model_rejection
    // naming `what` when they are not all RAM.
    uint8_t *at(uint64_t address, uint64_t size, const char *what);

private:
    struct release {
        void operator()(uint8_t *p) const { free(p); }
    };
    std::unique_ptr<uint8_t[], release> bytes_;
};
