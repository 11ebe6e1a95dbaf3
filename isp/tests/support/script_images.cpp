#include "tests/support/script_images.h"

#include "isp.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

bool decode_script_image(const std::string &bytes, script_image *image)
{
    script_image decoded =
        parse_script_image(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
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
    std::regex load(R"(fatload \$isp_if \$isp_dev \$isp_ram_addr /.* 0x([0-9a-f]+) 0x([0-9a-f]+)\n)");
    auto it = std::sregex_iterator(init.text.begin(), init.text.end(), load);
    for (int i = 0; i < medium && it != std::sregex_iterator(); i++)
        ++it;
    if (it == std::sregex_iterator()) {
        ADD_FAILURE() << "no fatload line for medium " << medium;
        return script;
    }
    size_t size = std::stoul((*it)[1].str(), nullptr, 16);
    size_t offset = std::stoul((*it)[2].str(), nullptr, 16);
    if (!decode_script_image(image.substr(offset, size), &script))
        ADD_FAILURE() << "no script image at 0x" << std::hex << offset;
    return script;
}
