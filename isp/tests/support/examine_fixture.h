// Fixtures of the info and verify tests: JSON read back by python3, script
// images made by mkimage, and edits of files in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Every scalar of a JSON document by its path ("partitions.4.name"), as
// python3's json module writes it back: strings quoted, numbers bare.  Empty
// when the text is no JSON document.
std::map<std::string, std::string> json_fields(const std::string &json);

// A legacy script image of `text`, made by mkimage in `dir`.
std::string make_script_image(const std::string &dir, const std::string &text);

// Recomputes both CRC32s of the script image at `offset` of `bytes` after
// its data were edited (the edit keeps the data's size).
void fix_script_image_crcs(std::string &bytes, size_t offset);

// Overwrites bytes of a file at `offset`.
void patch_file(const std::string &path, size_t offset, const std::string &bytes);

// Where `field` (a byte offset in partition_info) of table entry `index`
// lies in an ISP image.
size_t entry_field(int index, size_t field);

// A 32-bit big-endian number of a script image's header.
uint32_t get_be32(const std::string &bytes, size_t offset);

// A 32-bit little-endian number as 4 bytes.
std::string le32(uint32_t value);

// Sets an environment variable for the life of the object (children the test
// starts inherit it).
class scoped_env {
public:
    scoped_env(const char *name, const char *value);
    ~scoped_env();

private:
    const char *name_;
};
