// Planning a GPT from the "partitions" variable, writing it (MBR, both
// headers and entry arrays) and reading it back.
#include "model/gpt.h"

#include "base/byte_order.h"
#include "base/crypto.h"

#include <cctype>
#include <cstring>

namespace {

constexpr uint64_t FIRST_PARTITION_BLOCK = 2048;
constexpr uint32_t ENTRY_COUNT = 128;
constexpr uint32_t ENTRY_SIZE = 128;
constexpr uint64_t ENTRY_BLOCKS = ENTRY_COUNT * ENTRY_SIZE / EMMC_BLOCK_SIZE;  // 32
constexpr uint32_t HEADER_SIZE = 92;
constexpr const char *LINUX_DATA_TYPE = "0fc63daf-8483-4772-8e79-3d69d8477de4";

// A GUID's text "aabbccdd-eeff-gghh-iijj-kkllmmnnoopp" is stored with its
// first three groups little-endian.
void uuid_to_bytes(const std::string &text, uint8_t out[16])
{
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string hex;
    for (char c : text)
        if (c != '-')
            hex += c;
    for (int i = 0; i < 16; i++)
        out[order[i]] = (uint8_t)std::stoi(hex.substr(2 * i, 2), nullptr, 16);
}

std::string uuid_from_bytes(const uint8_t in[16])
{
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string text;
    char digits[3];
    for (int i = 0; i < 16; i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        snprintf(digits, sizeof digits, "%02x", in[order[i]]);
        text += digits;
    }
    return text;
}

bool parse_size(const std::string &text, uint64_t *bytes)
{
    static const struct {
        const char *suffix;
        uint64_t unit;
    } units[] = {{"GiB", 1ull << 30}, {"MiB", 1ull << 20}, {"KiB", 1ull << 10},
                 {"G", 1ull << 30}, {"M", 1ull << 20}, {"K", 1ull << 10}, {"", 1}};
    for (const auto &u : units) {
        const size_t n = strlen(u.suffix);
        if (text.size() <= n || text.compare(text.size() - n, n, u.suffix) != 0)
            continue;
        const std::string digits = text.substr(0, text.size() - n);
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *bytes = std::stoull(digits) * u.unit;
        return true;
    }
    return false;
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::vector<uint8_t> make_entries(const std::vector<gpt_partition> &partitions)
{
    std::vector<uint8_t> entries(ENTRY_COUNT * ENTRY_SIZE, 0);
    for (size_t i = 0; i < partitions.size(); i++) {
        uint8_t *e = &entries[i * ENTRY_SIZE];
        const gpt_partition &p = partitions[i];
        uuid_to_bytes(LINUX_DATA_TYPE, e);
        uuid_to_bytes(p.uuid, e + 16);
        put_le(e + 32, p.first_block, 8);
        put_le(e + 40, p.first_block + p.block_count - 1, 8);
        for (size_t c = 0; c < p.name.size() && c < 36; c++)
            put_le(e + 56 + 2 * c, (uint8_t)p.name[c], 2);
    }
    return entries;
}

std::vector<uint8_t> make_header(uint64_t own, uint64_t other, uint64_t entries_at,
                                 uint64_t last_block, const std::string &disk_uuid,
                                 uint32_t entries_crc)
{
    std::vector<uint8_t> h(EMMC_BLOCK_SIZE, 0);
    memcpy(h.data(), "EFI PART", 8);
    put_le(&h[8], 0x00010000, 4);
    put_le(&h[12], HEADER_SIZE, 4);
    put_le(&h[24], own, 8);
    put_le(&h[32], other, 8);
    put_le(&h[40], 2 + ENTRY_BLOCKS, 8);               // first usable
    put_le(&h[48], last_block - 1 - ENTRY_BLOCKS, 8);  // last usable
    uuid_to_bytes(disk_uuid, &h[56]);
    put_le(&h[72], entries_at, 8);
    put_le(&h[80], ENTRY_COUNT, 4);
    put_le(&h[84], ENTRY_SIZE, 4);
    put_le(&h[88], entries_crc, 4);
    put_le(&h[16], crc32_of(h.data(), HEADER_SIZE), 4);
    return h;
}

}  // namespace

bool valid_uuid_text(const std::string &text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); i++) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isxdigit((unsigned char)text[i]))
            return false;
    }
    return true;
}

bool plan_gpt(const std::string &request, uint64_t device_blocks, std::string *disk_uuid,
              std::vector<gpt_partition> *partitions, std::string *error)
{
    partitions->clear();
    disk_uuid->clear();
    const uint64_t last_usable = device_blocks - 2 - ENTRY_BLOCKS;
    uint64_t next = FIRST_PARTITION_BLOCK;
    std::vector<std::string> items = split(request, ';');
    if (!items.empty() && items.back().empty())
        items.pop_back();
    for (size_t i = 0; i < items.size(); i++) {
        std::string name, size, uuid;
        for (const std::string &field : split(items[i], ',')) {
            const size_t eq = field.find('=');
            const std::string key = field.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
            if (key == "uuid_disk" && i == 0)
                *disk_uuid = value;
            else if (key == "name")
                name = value;
            else if (key == "size")
                size = value;
            else if (key == "uuid")
                uuid = value;
            else {
                *error = "unknown field \"" + field + "\"";
                return false;
            }
        }
        if (i == 0 && !disk_uuid->empty() && name.empty())
            continue;
        if (partitions->size() == ENTRY_COUNT) {
            *error = "the GPT holds at most " + std::to_string(ENTRY_COUNT) + " partitions";
            return false;
        }
        if (name.empty() || name.size() > 36 || !valid_uuid_text(uuid)) {
            *error = "partition " + std::to_string(partitions->size() + 1) +
                     " needs a name (at most 36 characters) and a valid uuid";
            return false;
        }
        uint64_t bytes = 0;
        const bool rest = size == "-";
        if (!rest && (!parse_size(size, &bytes) || bytes == 0 || bytes % EMMC_BLOCK_SIZE)) {
            *error = "partition " + name + ": invalid size \"" + size + "\"";
            return false;
        }
        if (rest && i + 1 != items.size()) {
            *error = "only the last partition can take the rest of the device";
            return false;
        }
        const uint64_t blocks = rest ? (last_usable >= next ? last_usable - next + 1 : 0)
                                     : bytes / EMMC_BLOCK_SIZE;
        if (blocks == 0 || next + blocks - 1 > last_usable) {
            *error = "partition " + name + " does not fit the device";
            return false;
        }
        partitions->push_back({name, uuid, next, blocks});
        next += blocks;
    }
    if (!valid_uuid_text(*disk_uuid)) {
        *error = "no valid uuid_disk";
        return false;
    }
    return true;
}

void write_gpt(emmc &device, const std::string &disk_uuid,
               const std::vector<gpt_partition> &partitions)
{
    const uint64_t blocks = device.block_count(0), last = blocks - 1;
    std::vector<uint8_t> mbr(EMMC_BLOCK_SIZE, 0);
    uint8_t *slot = &mbr[446];
    slot[1] = 0x00;
    slot[2] = 0x02;  // CHS of block 1
    slot[4] = 0xEE;  // protective
    slot[5] = slot[6] = slot[7] = 0xFF;
    put_le(slot + 8, 1, 4);
    put_le(slot + 12, std::min<uint64_t>(blocks - 1, 0xFFFFFFFF), 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    device.write_user(0, mbr.data(), mbr.size());

    const std::vector<uint8_t> entries = make_entries(partitions);
    const uint32_t entries_crc = crc32_of(entries.data(), entries.size());
    const uint64_t backup_entries = last - ENTRY_BLOCKS;
    device.write_user(2 * EMMC_BLOCK_SIZE, entries.data(), entries.size());
    device.write_user(backup_entries * EMMC_BLOCK_SIZE, entries.data(), entries.size());
    const std::vector<uint8_t> primary = make_header(1, last, 2, last, disk_uuid, entries_crc);
    const std::vector<uint8_t> backup =
        make_header(last, 1, backup_entries, last, disk_uuid, entries_crc);
    device.write_user(EMMC_BLOCK_SIZE, primary.data(), primary.size());
    device.write_user(last * EMMC_BLOCK_SIZE, backup.data(), backup.size());
}

bool read_gpt(const emmc &device, std::vector<gpt_partition> *partitions)
{
    partitions->clear();
    std::vector<uint8_t> h(EMMC_BLOCK_SIZE);
    device.read_user(EMMC_BLOCK_SIZE, h.data(), h.size());
    if (memcmp(h.data(), "EFI PART", 8) != 0 || get_le(&h[12], 4) != HEADER_SIZE)
        return false;
    const uint32_t header_crc = (uint32_t)get_le(&h[16], 4);
    put_le(&h[16], 0, 4);
    if (crc32_of(h.data(), HEADER_SIZE) != header_crc || get_le(&h[80], 4) != ENTRY_COUNT ||
        get_le(&h[84], 4) != ENTRY_SIZE)
        return false;
    std::vector<uint8_t> entries(ENTRY_COUNT * ENTRY_SIZE);
    device.read_user(get_le(&h[72], 8) * EMMC_BLOCK_SIZE, entries.data(), entries.size());
    if (crc32_of(entries.data(), entries.size()) != get_le(&h[88], 4))
        return false;
    static const uint8_t unused[16] = {0};
    for (uint32_t i = 0; i < ENTRY_COUNT; i++) {
        const uint8_t *e = &entries[i * ENTRY_SIZE];
        if (memcmp(e, unused, 16) == 0)
            continue;
        std::string name;
        for (int c = 0; c < 36 && get_le(e + 56 + 2 * c, 2); c++)
            name += (char)get_le(e + 56 + 2 * c, 2);
        const uint64_t first = get_le(e + 32, 8), last = get_le(e + 40, 8);
        partitions->push_back({name, uuid_from_bytes(e + 16), first, last - first + 1});
    }
    return true;
}
