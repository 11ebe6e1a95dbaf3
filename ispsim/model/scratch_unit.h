// A scratch copy of a unit, for --count-operations: the run counts its
// flash operations on the copy and leaves the unit itself as it was.
#pragma once

#include <string>

class scratch_unit {
public:
    // Copies the unit of `state` (configuration, flash files with their
    // holes, saved environment) into a private folder inside it; throws
    // std::runtime_error when there is no unit or the copy can't be made.
    explicit scratch_unit(const std::string &state);
    // Removes the copy.
    ~scratch_unit();
    scratch_unit(const scratch_unit &) = delete;
    scratch_unit &operator=(const scratch_unit &) = delete;

    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};
