// Reading back what the generated scripts say: which chunk each "md5sum"
// comparison verifies, the sizes and texts the scripts hand to the boot
// loader, and the package key of an update script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One "md5sum" comparison of a script: the chunk it verifies and the digest
// it expects.
struct chunk_check {
    std::string partition;  // the partition's name in the script
    int entry = -1;         // its table entry (flash scripts)
    int chunk = 0;          // 0 for the partition's first chunk
    uint64_t offset = 0;    // where the chunk lies in the file (TFTP: its file number)
    uint32_t length = 0;
    std::string expected;   // the digest in the script
};

// What a flash script of an ISP image holds, read against the table in
// isp_info.
struct flash_script_facts {
    bool has_sanity_check = false;
    uint32_t block_size = 0, total_size = 0;  // handed to "ispkx sanity_check"
    bool has_part_sizes = false;
    std::string part_sizes;
    std::vector<chunk_check> checks;
    std::vector<std::string> problems;
    std::vector<std::string> loaded_names;  // the file names its fatload lines load
};
flash_script_facts read_flash_script(const std::string &text);

// What a main update script holds.
struct update_script_facts {
    bool has_part_sizes = false;
    std::string part_sizes;        // the layout it insists on
    bool has_key = false;
    uint8_t package_key[16] = {};  // from the key block's "mw.l" lines
    std::vector<std::string> partitions;  // "Updating ..." in script order
    std::vector<chunk_check> checks;
    std::vector<std::string> problems;
    uint32_t size_total = 0;       // TFTP: "setenv isp_size_total"
};
update_script_facts read_update_script(const std::string &text, bool tftp);

// The script text with the values of the key block's "mw.l" lines masked.
std::string mask_package_key(const std::string &text);
