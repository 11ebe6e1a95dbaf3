// Finding out what a file handed to "info" or "verify" is, and where the
// script images of an ISP image lie.
#include "commands/examine.h"

#include "engine/digest.h"
#include "format/arguments.h"
#include "format/header.h"
#include "format/script_image.h"
#include "host/failure.h"
#include "host/files.h"
#include "isp.h"
#include "scripts/script_lines.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The loading steps of the header are the shared ones; the file's size is
// checked before, so these two are reached only when the file changes
// while it is read.
constexpr int HEADER_SEEK_FAILURE = 2301;
constexpr int HEADER_READ_FAILURE = 2305;

uint64_t size_of(const char *path)
{
    uint64_t size;
    if (!query_file_size(path, &size))
        fail_cant_open(path);
    return size;
}

// A fatload line of the init ISP script (indented by spaces) with its size
// and offset.
bool fatload_line(const std::string &line, image_fatload *load)
{
    const size_t start = line.find_first_not_of(' ');
    return start != std::string::npos && read_image_fatload(line.substr(start), load) &&
           load->numbers_read;
}

void note_fatload(isp_image_view *view, script_location *location,
                  uint32_t size, uint32_t offset)
{
    if (!location->listed) {
        location->listed = true;
        location->size = size;
        location->offset = offset;
    } else if (location->size != size || location->offset != offset) {
        view->fatloads_agree = false;
    }
}

// The init ISP script loads the NAND script when isp_main_storage says
// nand or nothing, the eMMC script when it says emmc.
void find_flash_scripts(isp_image_view *view)
{
    script_location *branch = nullptr;
    bool choosing = false;  // inside the if/elif/else on isp_main_storage
    for (const std::string &line : split_lines(view->init.text)) {
        image_fatload load;
        if (line.find("\"$isp_main_storage\" = nand") != std::string::npos) {
            choosing = true;
            branch = &view->nand;
        } else if (choosing && line.find("\"$isp_main_storage\" = emmc") != std::string::npos) {
            branch = &view->emmc;
        } else if (choosing && line == "else") {
            branch = &view->nand;
        } else if (line == "fi") {
            choosing = false;
            branch = nullptr;
        } else if (branch && fatload_line(line, &load)) {
            note_fatload(view, branch, load.length, load.offset);
            view->output_name = load.name;
        }
    }
    for (script_location *location : {&view->nand, &view->emmc})
        if (location->listed)
            location->image = read_script_image_at(view->path, location->offset,
                                                   location->size);
}

}  // namespace

bool signature_at(const char *path, uint64_t offset)
{
    std::vector<uint8_t> bytes;
    return read_file_range(path, offset, sizeof file_header_signature, &bytes) &&
           memcmp(bytes.data(), file_header_signature, sizeof file_header_signature) == 0;
}

examined_kind examine_kind(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        fail_cant_open(path);
    if (S_ISDIR(st.st_mode)) {
        std::string script = std::string(path) + "/TFTP0000.BIN";
        if (stat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            isp_fail_msg("Error: the folder %s has no TFTP0000.BIN; it is no TFTP "
                         "update folder.\n", path);
        return EXAMINED_TFTP_FOLDER;
    }
    if (signature_at(path, ISP_HEADER_OFFSET))
        return EXAMINED_ISP_IMAGE;
    if (signature_at(path, 0))
        return EXAMINED_UPDATE_FILE;
    isp_fail_msg("Error: %s is neither an ISP image (signature at 0x%x) nor an "
                 "update file (signature at 0).\n", path, ISP_HEADER_OFFSET);
}

void load_isp_image_view(const char *path, isp_image_view *view)
{
    view->path = path;
    view->file_size = size_of(path);
    if (view->file_size < FIRST_PARTITION_OFFSET)
        isp_fail_msg("Error: %s ends at 0x%" PRIx64 ", inside its header (0x%x to "
                     "0x%x); the file is cut short.\n", path, view->file_size,
                     ISP_HEADER_OFFSET, FIRST_PARTITION_OFFSET);
    load_isp_header(path, HEADER_SEEK_FAILURE, HEADER_READ_FAILURE);

    view->data_end = FIRST_PARTITION_OFFSET;
    for (const partition_info &entry : isp_info.header.partition_info)
        view->data_end += entry.image_size;
    view->init = parse_script_image(isp_info.header.init_script, SIZE_INIT_SCRIPT);
    find_flash_scripts(view);
}

bool range_digest(const char *path, uint64_t file_size, uint64_t offset,
                  uint64_t length, char *md5_text, std::string *why)
{
    char text[160];
    if (length == 0) {  // the digest helper would take size 0 for the whole file
        md5_of_bytes("", 0, md5_text);
        return true;
    }
    if (offset % IMAGE_ALIGNMENT != 0)
        snprintf(text, sizeof text, "starts at 0x%" PRIx64 ", not on a 1 KiB boundary",
                 offset);
    else if (offset + length > file_size || offset + length > UINT32_MAX)
        snprintf(text, sizeof text, "reaches 0x%" PRIx64 ", beyond the end of the "
                 "file at 0x%" PRIx64, offset + length, file_size);
    else {
        md5sum(path, (uint32_t)offset, (uint32_t)length, md5_text);
        return true;
    }
    *why = text;
    return false;
}
