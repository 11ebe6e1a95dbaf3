// Reading back what the generated scripts say: which chunk each "md5sum"
// comparison verifies, the sizes and texts the scripts hand to the boot
// loader, and the package key of an update script.
#include "scripts/script_facts.h"

#include "format/arguments.h"
#include "format/script_image.h"
#include "isp.h"
#include "scripts/script_lines.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Strips leading blanks from each script line and matches it against the exact wordings the script
// writers print; other lines are passed over, so a changed wording there needs the same change
// here. Meaning builds up across lines: an echo line opens a partition, an md5sum line gives a
// length, and the next digest comparison uses both. Whatever doesn't fit goes into the problems
// list and reading goes on. read_flash_script also needs the image's table loaded in isp_info,
// while read_update_script and mask_package_key work from the text alone.
std::string trimmed(const std::string &line)
{
    size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : line.substr(start);
}

// The next table entry from `from` that the verification pass visits
// (part_size not 0) and is named `name`.
int next_verified_entry(int from, const std::string &name)
{
    // Starting at `from` keeps the search in table order: with two entries of one name, the second
    // "echo verifying" line finds the second entry.
    for (int i = from; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        if (entry.part_size != 0 && name == partition_name(entry))
            return i;
    }
    return -1;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    // Longer messages are cut to 511 characters; vsnprintf still terminates them.
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

}  // namespace

flash_script_facts read_flash_script(const std::string &text)
{
    flash_script_facts facts;
    uint64_t verified[NUM_OF_PARTITION] = {};
    int current = -1, next_from = 0, chunk = 0;
    uint32_t length = 0;
    bool have_length = false;
    for (const std::string &raw : split_lines(text)) {
        const std::string line = trimmed(raw);
        std::string word;
        image_fatload load;
        if (read_partition_announcement(line, "verifying", &word)) {
            current = next_verified_entry(next_from, word);
            if (current < 0)
                facts.problems.push_back(format("verifies \"%s\", which the table "
                                                "does not list at that place",
                                                escape_unprintable(word, true).c_str()));
            else
                next_from = current + 1;
            chunk = 0;
        } else if (read_digest_length(line, &length)) {
            have_length = true;
        } else if (read_digest_comparison(line, &word)) {
            if (current < 0 || !have_length) {
                facts.problems.push_back("has a digest comparison outside any partition");
                continue;
            }
            const partition_info &entry = isp_info.header.partition_info[current];
            chunk_check check;
            check.partition = partition_name(entry);
            check.entry = current;
            check.chunk = chunk++;
            check.offset = (uint64_t)entry.image_offset + verified[current];
            check.length = length;
            check.expected = word;
            facts.checks.push_back(check);
            verified[current] += length;
            have_length = false;
        } else if (read_image_fatload(line, &load)) {
            facts.loaded_names.push_back(load.name);
        } else if (read_sanity_check_command(line, &facts.block_size, &facts.total_size)) {
            facts.has_sanity_check = true;
        } else if (read_part_sizes_setting(line, &facts.part_sizes)) {
            facts.has_part_sizes = true;
        }
    }
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        if (entry.part_size != 0 && verified[i] != entry.image_size)
            facts.problems.push_back(
                format("verifies 0x%" PRIx64 " of the 0x%x bytes "
                       "of entry %d (%s)",
                       verified[i], entry.image_size, i,
                       escape_unprintable(partition_name(entry), true).c_str()));
    }
    return facts;
}

update_script_facts read_update_script(const std::string &text, bool tftp)
{
    update_script_facts facts;
    struct load {
        uint64_t offset;   // in the update file, or the TFTP file number
        uint32_t length;   // 0 for a TFTP file
    };
    std::vector<load> loads;
    bool in_block = false, have_offset = false, have_length = false;
    uint32_t offset = 0, length = 0;
    int chunk = 0;
    unsigned key_words = 0;
    for (const std::string &raw : split_lines(text)) {
        const std::string line = trimmed(raw);
        std::string word;
        uint32_t value;
        int group;
        if (read_partition_announcement(line, "Updating", &word)) {
            facts.partitions.push_back(word);
            loads.clear();
            in_block = true;
            chunk = 0;
        } else if (read_update_file_offset(line, &value)) {
            offset = value;
            have_offset = true;
        } else if (read_update_file_fatload(line, &value)) {
            if (!have_offset || tftp)
                facts.problems.push_back("loads data from an unknown place");
            else
                loads.push_back({offset, value});
            have_offset = false;
        } else if (read_tftp_download(line, &value)) {
            if (!tftp)
                facts.problems.push_back("downloads a TFTP file in an update file");
            else
                loads.push_back({value, 0});
        } else if (read_digest_length(line, &length)) {
            have_length = true;
        } else if (read_digest_comparison(line, &word)) {
            if (!in_block || !have_length || chunk >= (int)loads.size()) {
                facts.problems.push_back("has a digest comparison for no loaded chunk");
                continue;
            }
            const load &loaded = loads[chunk];
            if (!tftp && loaded.length != length)
                facts.problems.push_back(
                    format("loads 0x%x bytes of chunk %d of %s but "
                           "compares the digest of 0x%x",
                           loaded.length, chunk,
                           escape_unprintable(facts.partitions.back(), true).c_str(), length));
            chunk_check check;
            check.partition = facts.partitions.back();
            check.chunk = chunk++;
            check.offset = loaded.offset;
            check.length = length;
            check.expected = word;
            facts.checks.push_back(check);
            have_length = false;
        } else if (read_key_word(line, &group, &value)) {
            for (int i = 0; i < 4; i++)  // the unit is little-endian
                facts.package_key[4 * group + i] = (uint8_t)(value >> (8 * i));
            key_words |= 1u << group;
            facts.has_key = key_words == 0xF;
        } else if (read_layout_comparison(line, &word)) {
            facts.has_part_sizes = true;
            facts.part_sizes = word;
        } else if (read_size_total(line, &value)) {
            facts.size_total = value;
        }
    }
    return facts;
}

std::string mask_package_key(const std::string &text)
{
    std::string out;
    for (const std::string &line : split_lines(text))
        out += hide_key_word(line) + "\n";
    return out;
}
