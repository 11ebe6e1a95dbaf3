// Power cuts: the unit's flash operations of one run are counted, and the
// power can be made to go at the N-th of them.
//
// A flash operation is a NAND page program or block erase, an eMMC write of
// one 512-byte block, the write of the environment area, or a read command
// (nand read, nand read.bblk, mmc read: one operation each, since a cut
// anywhere in a read leaves the flash as it was).  The medium that makes the
// operation at which the power goes leaves what real flash would leave and
// then calls lost(), which throws power_lost; the run ends there.  What the
// interrupted operation leaves is decided by noise derived from N, so the
// same cut gives the same unit every time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Thrown when the power goes; not a std::exception, so that no command's
// error handling takes it for a failure it could report and go on from.
struct power_lost {
    uint64_t operation;  // its number in the run, from 1
    std::string what;    // the operation that was cut, e.g. "NAND page program at 0x20000"
    std::string where;   // "<script name>, line N", filled in by the interpreter
};

class flash_power {
public:
    // The power goes at operation `n` (from 1); 0 keeps it on.
    void cut_at(uint64_t n) { cut_at_ = n; }
    uint64_t cut_point() const { return cut_at_; }

    // Operations made so far in this run (the cut one included).
    uint64_t operations() const { return done_; }

    // A medium is about to make `count` operations one after the other.
    // Returns how many of them complete; when that is fewer than `count`,
    // the next one is the cut one: the medium leaves what it leaves and
    // then calls lost().
    uint64_t admit(uint64_t count);

    // Noise for what the cut operation leaves: a stream of bytes that
    // depends only on the cut point.
    void noise(uint8_t *bytes, uint64_t length) const;
    bool coin() const;  // one bit of the same noise: eMMC block written or not

    [[noreturn]] void lost(const std::string &what) const;

private:
    uint64_t cut_at_ = 0;
    uint64_t done_ = 0;
};

// What a cut leaves of an environment area being written (`area`, the new
// contents): the area is erased and then programmed from its start, so its
// first bytes are new and the rest erased (0xFF), and its CRC32 no longer
// matches.
void tear_environment_area(const flash_power &power, std::vector<uint8_t> *area);
