// Counting a run's flash operations, and what the power leaves at the cut:
// noise from a generator seeded with N, a torn environment area.
#include "model/power_cut.h"

#include "base/byte_order.h"
#include "model/environment.h"

#include <algorithm>

namespace {

// splitmix64: a small generator whose whole state is one word.
uint64_t next_word(uint64_t *state)
{
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

uint64_t flash_power::admit(uint64_t count)
{
    if (cut_at_ == 0 || cut_at_ > done_ + count) {
        done_ += count;
        return count;
    }
    const uint64_t whole = cut_at_ - done_ - 1;
    done_ = cut_at_;
    return whole;
}

void flash_power::noise(uint8_t *bytes, uint64_t length) const
{
    uint64_t state = cut_at_ * 0x2545F4914F6CDD1Dull + 17;
    for (uint64_t i = 0; i < length; i += 8)
        put_le(bytes + i, next_word(&state), (int)std::min<uint64_t>(8, length - i));
}

bool flash_power::coin() const
{
    uint64_t state = cut_at_ ^ 0x5DEECE66Dull;
    return next_word(&state) & 1;
}

void flash_power::lost(const std::string &what) const
{
    throw power_lost{done_, what, ""};
}

void tear_environment_area(const flash_power &power, std::vector<uint8_t> *area)
{
    // The new data end with two zero bytes; the cut falls somewhere in them.
    size_t used = 4;
    while (used + 1 < area->size() && ((*area)[used] || (*area)[used + 1]))
        used++;
    uint8_t noise[8];
    power.noise(noise, sizeof noise);
    uint64_t pick = 0;
    for (int i = 0; i < 8; i++)
        pick = (pick << 8) | noise[i];
    for (size_t i = (size_t)(pick % (used + 2)); i < area->size(); i++)
        (*area)[i] = 0xFF;
    environment check;
    if (check.from_area(*area))  // a CRC that still matches by chance
        (*area)[0] ^= 0x01;
}
