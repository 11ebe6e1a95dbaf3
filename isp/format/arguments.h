// Arguments that end up in the unit's scripts: partition sizes, partition
// names and the image's file name, and names and texts read from files made
// safe for printing and cut into lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file name that the scripts of the image being packed load from the
// root of the unit's storage: the last component of output_name.
const char *image_file_name(void);

// True when `name` can be a word of the unit's scripts, mtdparts, GPT names
// and blkdevparts: not empty, not "." or "..", and only letters, digits and
// ". _ - +".
bool is_unit_name(const char *name);

// `text` with every byte outside printable ASCII as "\xNN", so that what
// was read from a file can't forge lines or move the cursor; line ends and
// tabs stay when `keep_layout` is set.
std::string escape_unprintable(const std::string &text, bool keep_layout);

// `name` with every byte outside printable ASCII (line ends and tabs too)
// as "\xNN", so that a name read from a file stays on one line.
std::string printable_name(const std::string &name);

// The lines of a text read from a file, without their line ends; a last line
// without one counts too.
std::vector<std::string> split_lines(const std::string &text);

// A partition size argument: a whole number in decimal, "0x" hexadecimal or
// leading-"0" octal, optionally followed by K, M, G or T (KiB, MiB, GiB,
// TiB), at most 0xffffffff.  False, with what is wrong in `why`, for
// anything else.
bool parse_size_argument(const char *text, uint32_t *size, std::string *why);

// A size of the unit's flash in the same syntax, up to UNIT_SIZE_LIMIT
// (a medium may be 4 GiB or more; 1T is the largest).
constexpr uint64_t UNIT_SIZE_LIMIT = 1ull << 40;
bool parse_unit_size_argument(const char *text, uint64_t *size, std::string *why);
