// The environment's variables, and their saved area made and read back:
// its CRC32, then the name=value texts.
#include "model/environment.h"

#include "base/byte_order.h"
#include "base/crypto.h"

#include <cstring>

std::string environment::get(const std::string &name) const
{
    auto it = vars_.find(name);
    return it == vars_.end() ? "" : it->second;
}

void environment::set(const std::string &name, const std::string &value)
{
    vars_[name] = value;
}

bool environment::to_area(std::vector<uint8_t> *area) const
{
    area->assign(ENV_AREA_SIZE, 0);
    size_t at = 4;
    for (const auto &var : vars_) {
        const std::string text = var.first + "=" + var.second;
        if (at + text.size() + 2 > ENV_AREA_SIZE)
            return false;  // the text, its zero and the closing zero
        memcpy(area->data() + at, text.data(), text.size());
        at += text.size() + 1;
    }
    put_le(area->data(), crc32_of(area->data() + 4, ENV_AREA_SIZE - 4), 4);
    return true;
}

bool environment::from_area(const std::vector<uint8_t> &area)
{
    if (area.size() != ENV_AREA_SIZE)
        return false;
    if (get_le(area.data(), 4) != crc32_of(area.data() + 4, ENV_AREA_SIZE - 4))
        return false;
    vars_.clear();
    size_t at = 4;
    while (at < ENV_AREA_SIZE && area[at] != 0) {
        const char *text = reinterpret_cast<const char *>(area.data() + at);
        const size_t length = strnlen(text, ENV_AREA_SIZE - at);
        const std::string entry(text, length);
        const size_t equals = entry.find('=');
        if (equals != std::string::npos)
            vars_[entry.substr(0, equals)] = entry.substr(equals + 1);
        at += length + 1;
    }
    return true;
}
