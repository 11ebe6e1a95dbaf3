// The boot loader's environment: variables while a script runs, and the
// saved copy in the unit's environment area: a CRC32 (little-endian) of the
// data, then "name=value" texts each ended by a zero byte, a further zero
// byte, and zero fill up to the fixed size of the area.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr size_t ENV_AREA_SIZE = 0x10000;

class environment {
public:
    bool has(const std::string &name) const { return vars_.count(name) != 0; }
    std::string get(const std::string &name) const;
    void set(const std::string &name, const std::string &value);
    void unset(const std::string &name) { vars_.erase(name); }
    const std::map<std::string, std::string> &all() const { return vars_; }

    // The saved form; false when the variables do not fit the area.
    bool to_area(std::vector<uint8_t> *area) const;
    // Reads a saved area; false when its CRC does not match.
    bool from_area(const std::vector<uint8_t> &area);

private:
    std::map<std::string, std::string> vars_;
};
