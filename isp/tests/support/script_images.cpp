/*
 * Gets decoded scripts out of a packed image the way the boot loader reaches them: the init script
 * lies at a fixed place in the header, and its fatload lines give the length and offset of the
 * NAND and eMMC scripts.
 */
#include "tests/support/script_images.h"

#include "format/arguments.h"
#include "isp.h"
#include "scripts/script_lines.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

bool decode_script_image(const std::string &bytes, script_image *image)
{
    script_image decoded =
        parse_script_image(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    // The caller's image is written only on success, so it keeps its old contents when decoding
    // fails.
    if (!decoded.found || !decoded.has_text)
        return false;
    *image = decoded;
    return true;
}

script_image image_script(const std::string &image, int medium)
{
    script_image init{}, script{};
    std::string header_field =
        image.substr(ISP_HEADER_OFFSET + offsetof(isp_image_header, init_script),
                     SIZE_INIT_SCRIPT);
    if (!decode_script_image(header_field, &init))
        ADD_FAILURE() << "no init script image in the header";
    if (medium < 0)
        return init;
    // the init script's fatload lines, indented in its branches: the NAND
    // script's first, then the eMMC script's
    int seen = 0;
    bool found = false;
    image_fatload load;
    for (const std::string &line : split_lines(init.text)) {
        // The line reader refuses indentation, so it is stripped here; blank lines are skipped.
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || !read_image_fatload(line.substr(start), &load) ||
            !load.numbers_read)
            continue;
        // The count moves on after the comparison: for medium 1 the first fatload compares 0 and
        // is passed over, the second compares 1 and ends the search.
        found = seen++ == medium;
        if (found)
            break;
    }
    if (!found) {
        ADD_FAILURE() << "no fatload line for medium " << medium;
        return script;
    }
    const size_t size = load.length, offset = load.offset;
    if (!decode_script_image(image.substr(offset, size), &script))
        ADD_FAILURE() << "no script image at 0x" << std::hex << offset;
    return script;
}
