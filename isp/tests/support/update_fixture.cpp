/*
 * Builds a small packed image with known contents and takes update files apart, decrypting them
 * when needed, so that tests can compare the two. write_test_image returns the data it wrote, and
 * read_update_file returns the pieces found in an update file. For an encrypted file the order is
 * fixed: the script key opens the main script, whose text holds the package key, and that key
 * opens the partition data.
 */
#include "tests/support/update_fixture.h"

#include "engine/aes.h"
#include "isp.h"
#include "tests/support/test_support.h"

#include <cstring>
#include <regex>

// The kernel is 2 MiB + 1 KiB, so it spans more than one 1 MiB chain run and ends in a short one.
// "misc" has a size that is no whole number of MiB, and "spare" has neither data nor size. The
// image sizes are all multiples of the 16-byte AES block.
std::vector<test_partition> typical_partitions(void)
{
    return {
        {"xboot0", 0x10000, 0x10000, PART_FLAG_BOOT_AREA | PART_FLAG_LOADER},
        {"uboot0", 0x10000, 0x10000, PART_FLAG_BOOT_AREA | PART_FLAG_LOADER},
        {"uboot1", 0x10000, 0x10000, PART_FLAG_BOOT_AREA | PART_FLAG_BOOT_AREA_END},
        {"kernel", 0x200400, 0x400000, 0},
        {"rootfs", 0x3000, 0x100000, 0},
        {"misc", 0x400, 0x100400, 0},
        {"spare", 0, 0, 0},
    };
}

// Data are laid end to end from FIRST_PARTITION_OFFSET, so the table's offsets hold only if the
// filler and header together are exactly that long. The caller must not pass more partitions than
// the header's table has entries.
test_image write_test_image(const std::string &path,
                            const std::vector<test_partition> &partitions)
{
    isp_image_header header{};
    memcpy(header.signature, file_header_signature, sizeof file_header_signature);
    test_image image{partitions, {}, ""};
    std::string body;
    uint32_t offset = FIRST_PARTITION_OFFSET;
    for (size_t i = 0; i < partitions.size(); i++) {
        const test_partition &p = partitions[i];
        partition_info &entry = header.partition_info[i];
        snprintf(entry.file_name, sizeof entry.file_name, "%s", p.name.c_str());
        entry.image_offset = offset;
        entry.image_size = p.image_size;
        entry.part_size = p.part_size;
        entry.flags = p.flags;
        image.data.push_back(pattern_bytes(p.image_size, 17 + i));
        body += image.data.back();
        offset += p.image_size;
        // Loader partitions and those of size 0 are left out. The typical set gives
        // uboot1_64Kkernel_4Mrootfs_1Mmisc_1025K, with K used where the size is not a whole number
        // of MiB.
        if (!(p.flags & PART_FLAG_LOADER) && p.part_size)
            image.part_sizes += p.name + "_" +
                                (p.part_size % 0x100000 ? std::to_string(p.part_size / 1024) + "K"
                                                        : std::to_string(p.part_size >> 20) + "M");
    }
    write_file(path, std::string(ISP_HEADER_OFFSET, '\x5a') +
                         std::string(reinterpret_cast<char *>(&header), sizeof header) + body);
    return image;
}

// Takes two digits at a time and ignores an odd last one: "0a1" gives the single byte 0x0a.
std::string key_bytes(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string to_hex(const std::string &bytes)
{
    std::string hex;
    char digits[3];
    // Unsigned, so that 0xff prints as "ff" and is not sign-extended.
    for (unsigned char b : bytes) {
        snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    return hex;
}

// The MD5 is taken over exactly 32 bytes, the signature padded with zeros; its 32 hex digits
// become the 16 key bytes.
std::string default_script_key(void)
{
    std::string signature(file_header_signature, sizeof file_header_signature);
    signature.resize(32, '\0');
    return key_bytes(md5_of(signature));
}

// The chain starts afresh at each multiple of `run`, which must be a nonzero multiple of 16. With
// 1 MiB runs, 0x200400 bytes are decrypted as 1 MiB, 1 MiB and 1024 bytes. A tail shorter than a
// block stays as it was.
std::string decrypt_runs(const std::string &cipher, const std::string &key, size_t run)
{
    uint8_t expanded[AES_EXPANDED_KEY_SIZE];
    aes_expand_key(reinterpret_cast<const uint8_t *>(key.data()), expanded);
    std::string plain = cipher;
    for (size_t at = 0; at < plain.size(); at += run) {
        const size_t length = std::min(run, plain.size() - at);
        uint8_t *p = reinterpret_cast<uint8_t *>(&plain[at]);
        aes_cbc_decrypt_blocks(expanded, p, p, static_cast<uint32_t>(length / 16));
    }
    return plain;
}

// The four words must appear once each, in the order 0 to 3; otherwise the result is empty.
std::string key_from_script(const std::string &text)
{
    std::string key;
    const std::regex line(R"(mw\.l \$\{isp_key_addr([0-3])\} 0x([0-9a-f]{8})\n)");
    int expected_group = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        if (std::stoi((*it)[1]) != expected_group++)
            return "";
        const std::string word = key_bytes((*it)[2]);
        // 0x03020100 becomes the bytes 00 01 02 03, the order in which the word lies in memory.
        key += std::string(word.rbegin(), word.rend());  // little-endian store
    }
    return key.size() == 16 ? key : "";
}

// `sizes` must list the data pieces in file order, because they are cut one after another behind
// the header and what remains is taken as the main script. `out` may be partly filled when the
// result is false.
bool read_update_file(const std::string &path, const std::vector<uint32_t> &sizes,
                      bool encrypted, const std::string &script_key, update_file *out)
{
    const std::string file = read_file(path);
    uint32_t total = 0;
    for (uint32_t size : sizes)
        total += size;
    if (file.size() < ISP_HEADER_SIZE + total)
        return false;
    out->header = file.substr(0, ISP_HEADER_SIZE);
    const std::string field = out->header.substr(32, SIZE_INIT_SCRIPT);
    // The unit decrypts the init script area and then the main script image
    // each as one chain run.
    const size_t one_run = ~size_t(0) & ~size_t(15);
    out->init_field = encrypted ? decrypt_runs(field, script_key, one_run) : field;
    out->main_image = file.substr(ISP_HEADER_SIZE + total);
    if (encrypted)
        out->main_image = decrypt_runs(out->main_image, script_key, one_run);
    // Decoding also tests the script key: a wrong one would not leave a valid image start.
    if (!decode_script_image(out->init_field, &out->init) ||
        !decode_script_image(out->main_image, &out->main))
        return false;
    const std::string package_key = encrypted ? key_from_script(out->main.text) : "";
    if (encrypted && package_key.empty())
        return false;
    out->data.clear();
    uint32_t offset = ISP_HEADER_SIZE;
    for (uint32_t size : sizes) {
        const std::string piece = file.substr(offset, size);
        // The data were encrypted in chain runs of 1 MiB.
        out->data.push_back(encrypted ? decrypt_runs(piece, package_key, 0x100000)
                                      : piece);
        offset += size;
    }
    return true;
}
