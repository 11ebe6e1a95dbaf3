// mkimage's wrapping, and the look at the image header that tells a script
// image from whatever a failed or stand-in mkimage left.
#include "scripts/script_image_wrap.h"

#include "format/script_image.h"
#include "host/files.h"
#include "host/host_command.h"

#include <cstdint>

namespace {

// Only the header is read: the main update script holds the package key
// in the clear until it is encrypted.
bool is_whole_script_image(const char *path)
{
    const script_image image = read_script_image_at(path, 0, LEGACY_HEADER_SIZE);
    uint64_t size;
    return image.found && image.header_crc_ok && image.type == LEGACY_TYPE_SCRIPT &&
           query_file_size(path, &size) && image.image_size == size;
}

}  // namespace

wrapped_script_image wrap_script_text(const char *title, const char *text_name,
                                      const char *image_name)
{
    wrapped_script_image made;
    made.status = host_run("mkimage -A arm -O linux -T script -C none -a 0 -e 0 -n %s "
                           "-d %s %s" HOST_QUIET, title, text_name, image_name);
    made.well_formed = is_whole_script_image(image_name);
    return made;
}
