// Reading an update file or a TFTP update folder: its scripts (decrypted
// with the script key when the package is encrypted), where the main script
// lies, and the data of each chunk as the unit sees them after decryption.
#include "commands/examine.h"

#include "engine/aes.h"
#include "engine/digest.h"
#include "engine/keys.h"
#include "format/arguments.h"
#include "format/header.h"
#include "format/script_image.h"
#include "host/failure.h"
#include "host/files.h"
#include "isp.h"
#include "scripts/script_facts.h"
#include "scripts/script_lines.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int HEADER_SEEK_FAILURE = 2311;
constexpr int HEADER_READ_FAILURE = 2315;

// Decrypts in place, each `run` bytes one chain run from the zero vector,
// as the unit's "aes dec" commands do; a last partial block stays as it is.
void decrypt_runs(const uint8_t *key, uint8_t *data, size_t length, size_t run)
{
    uint8_t expanded[AES_EXPANDED_KEY_SIZE];
    aes_expand_key(key, expanded);
    for (size_t done = 0; done < length; done += run) {
        size_t piece = std::min(run, length - done);
        aes_cbc_decrypt_blocks(expanded, data + done, data + done,
                               (uint32_t)(piece / AES_BLOCK_SIZE));
    }
    explicit_bzero(expanded, sizeof expanded);
}

// Clears decrypted bytes before they are freed; a range beyond the file's
// end reads nothing and leaves no buffer at all.
void wipe(std::vector<uint8_t> *bytes)
{
    if (!bytes->empty())
        explicit_bzero(bytes->data(), bytes->size());
}

// Where the init update script loads the main script from, and the total it
// announces.
void find_main_script(update_view *view)
{
    bool have_offset = false, have_size = false;
    for (const std::string &line : split_lines(view->init.text)) {
        uint32_t value;
        if (read_update_file_offset(line, &value)) {
            view->main_offset = value;
            have_offset = true;
        } else if (read_update_file_fatload(line, &value)) {
            view->main_size = value;
            have_size = true;
        } else if (read_size_total(line, &value)) {
            view->size_total = value;
        }
    }
    view->main_listed = have_offset && have_size;
}

void read_main_script(update_view *view, const uint8_t *script_key)
{
    std::vector<uint8_t> bytes;
    read_file_range(view->path, view->main_offset,
                    std::min<uint64_t>(view->main_size, MAX_SCRIPT_IMAGE_SIZE), &bytes);
    if (view->encrypted)  // the init script decrypts it in one run
        decrypt_runs(script_key, bytes.data(), bytes.size(), bytes.size());
    view->main = parse_script_image(bytes.data(), bytes.size());
    wipe(&bytes);
}

void load_tftp_folder(const char *path, update_view *view)
{
    std::string script = std::string(path) + "/TFTP0000.BIN";
    query_file_size(script.c_str(), &view->file_size);
    view->main = read_script_image_at(script.c_str(), 0, view->file_size);
    view->main_listed = true;
    view->main_size = (uint32_t)std::min<uint64_t>(view->file_size, UINT32_MAX);
}

void load_update_file(const char *path, update_view *view)
{
    if (!query_file_size(path, &view->file_size))
        fail_cant_open(path);
    if (view->file_size < ISP_HEADER_SIZE)
        isp_fail_msg("Error: %s ends at 0x%" PRIx64 ", inside its 16 KiB header; "
                     "the file is cut short.\n", path, view->file_size);
    load_header_at(path, 0, HEADER_SEEK_FAILURE, HEADER_READ_FAILURE);
    view->header = isp_info.header;

    uint8_t init[SIZE_INIT_SCRIPT];
    memcpy(init, view->header.init_script, sizeof init);
    view->init = parse_script_image(init, sizeof init);
    uint8_t script_key[AES_KEY_SIZE] = {};
    // A plain package carries mkimage's output as it is; anything else is
    // taken for an encrypted one.
    view->encrypted = !view->init.found;
    if (view->encrypted) {
        build_script_key((const uint8_t *)view->header.signature, script_key);
        decrypt_runs(script_key, init, sizeof init, sizeof init);
        view->init = parse_script_image(init, sizeof init);
        view->script_key_ok = view->init.found && view->init.header_crc_ok;
        if (!view->script_key_ok)
            return;
    }
    find_main_script(view);
    if (view->main_listed)
        read_main_script(view, script_key);
    explicit_bzero(script_key, sizeof script_key);
}

}  // namespace

void load_update_view(const char *path, bool tftp, update_view *view)
{
    view->path = path;
    view->tftp = tftp;
    if (tftp)
        load_tftp_folder(path, view);
    else
        load_update_file(path, view);
    if (view->main.has_text)
        view->facts = read_update_script(view->main.text, tftp);
}

bool chunk_digest(const update_view &view, const chunk_check &check,
                  char *md5_text, std::string *why)
{
    char text[200];
    if (view.tftp) {
        snprintf(text, sizeof text, "/TFTP%04" PRIX64 ".BIN", check.offset);
        uint64_t size;
        std::string file = view.path + std::string(text);
        if (check.offset > 0xFFFF || !query_file_size(file.c_str(), &size))
            snprintf(text, sizeof text, "its file TFTP%04" PRIX64 ".BIN is missing",
                     check.offset);
        else if (size != check.length)
            snprintf(text, sizeof text, "its file TFTP%04" PRIX64 ".BIN holds 0x%" PRIx64
                     " bytes, not 0x%x", check.offset, size, check.length);
        else {
            md5sum(file.c_str(), 0, 0, md5_text);
            return true;
        }
        *why = text;
        return false;
    }
    if (!view.encrypted)
        return range_digest(view.path, view.file_size, check.offset, check.length,
                            md5_text, why);

    std::vector<uint8_t> data;
    if (!view.facts.has_key)
        *why = "the main update script carries no package key";
    else if (check.length > SCRIPT_CHUNK_SIZE || check.length % AES_BLOCK_SIZE != 0)
        *why = "its length is no whole number of cipher blocks up to 2 MiB";
    else if (!read_file_range(view.path, check.offset, check.length, &data))
        *why = "it lies beyond the end of the file";
    else {
        // Every piece of up to 1 MiB was encrypted as one chain run.
        decrypt_runs(view.facts.package_key, data.data(), data.size(), AES_SEGMENT_SIZE);
        md5_of_bytes(data.data(), data.size(), md5_text);
        wipe(&data);
        return true;
    }
    return false;
}
