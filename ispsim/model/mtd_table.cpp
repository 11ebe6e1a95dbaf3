// Parsing mtdparts (each entry's size, offset and name, within the chip),
// writing it back, and finding a partition by its name.
#include "model/mtd_table.h"

#include "base/numbers.h"

#include <cstdio>

// Turns the mtdparts text into a table and back, and looks partitions up by name. Parsing cuts
// each entry at its parentheses, takes size and offset from the text before them, and leaves in
// the table the entries read before an error. Numbers end up as absolute bytes, so callers need no
// chip size later.
bool parse_mtdparts(const std::string &value, uint64_t chip_size,
                    std::vector<mtd_partition> *table, std::string *error)
{
    table->clear();
    if (value.empty())
        return true;
    const std::string prefix = std::string("mtdparts=") + MTD_ID + ":";
    if (value.compare(0, prefix.size(), prefix) != 0) {
        *error = "mtdparts does not start with " + prefix;
        return false;
    }
    size_t at = prefix.size();
    while (at < value.size()) {
        const size_t open = value.find('(', at), close = value.find(')', open);
        if (open == std::string::npos || close == std::string::npos) {
            *error = "mtdparts entry without a (name)";
            return false;
        }
        const std::string geometry = value.substr(at, open - at);
        // The name comes from between the parentheses; offset, size and rest start as zero and
        // false and are filled in below.
        mtd_partition part{value.substr(open + 1, close - open - 1), 0, 0, false};
        const size_t atsign = geometry.find('@');
        const std::string size_text = geometry.substr(0, atsign);
        // The offset is checked before the size, so that chip_size - part.offset below can't wrap
        // around.
        if (atsign == std::string::npos ||
            !parse_number(geometry.substr(atsign + 1), &part.offset) ||
            part.offset > chip_size) {
            *error = "mtdparts entry " + part.name + " has no valid offset";
            return false;
        }
        part.rest = size_text == "-";
        // With a chip of 0x8000000, "-@0x100000(data)" gets the size 0x7F00000.
        if (part.rest)
            part.size = chip_size - part.offset;
        else if (!parse_number(size_text, &part.size) || part.size > chip_size - part.offset) {
            *error = "mtdparts entry " + part.name + " has no valid size";
            return false;
        }
        table->push_back(part);
        at = close + 1;
        // Steps over the comma as it tests it. The last entry needs none, and a comma at the very
        // end is accepted.
        if (at < value.size() && value[at++] != ',') {
            *error = "mtdparts entries must be separated by commas";
            return false;
        }
    }
    return true;
}

// A rest partition is written as "-" again, not as its resolved size. An empty table gives the
// bare prefix, which parse_mtdparts reads as empty.
std::string format_mtdparts(const std::vector<mtd_partition> &table)
{
    std::string text = std::string("mtdparts=") + MTD_ID + ":";
    for (size_t i = 0; i < table.size(); i++) {
        const mtd_partition &p = table[i];
        text += i ? "," : "";
        text += p.rest ? "-" : "0x" + bare_hex(p.size);
        text += "@0x" + bare_hex(p.offset) + "(" + p.name + ")";
    }
    return text;
}

// The first of several equal names wins. The pointer leads into the caller's table and lasts only
// while that vector is unchanged.
const mtd_partition *find_mtd_partition(const std::vector<mtd_partition> &table,
                                        const std::string &name)
{
    for (const mtd_partition &p : table)
        if (p.name == name)
            return &p;
    return nullptr;
}
