// What "isp info" shows, built once as a tree and printed either as text for
// a person or as one JSON document for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct info_node {
    enum kind_t { OBJECT, ARRAY, TEXT, NUMBER, HEX, BOOL };
    kind_t kind = OBJECT;
    std::string text;
    uint64_t number = 0;  // NUMBER and HEX (HEX only changes the text form)
    bool flag = false;
    bool block = false;   // TEXT of several lines (a script), shown indented
    std::vector<std::pair<std::string, info_node>> members;
    std::vector<info_node> items;

    // Adds a member to an object (keys in lower case with underscores) and
    // returns it.
    info_node &set(const std::string &key, info_node value);
    // Adds an item to an array and returns it.
    info_node &push(info_node value);
};

info_node info_object(void);
info_node info_array(void);
// One-line text: in the text form every control character in it (a line
// end too) is shown as "\xNN", so that a name read from a file can't forge
// lines.
info_node info_text(const std::string &text);
// Text of several lines, such as a script, shown as an indented block.
info_node info_block(const std::string &text);
info_node info_number(uint64_t number);
info_node info_hex(uint64_t number);
info_node info_bool(bool flag);

void print_info_json(const info_node &root);
void print_info_text(const info_node &root);
