// Printing the tree of "isp info": JSON with numbers as numbers, or text
// with offsets and sizes in hexadecimal and tables for lists of records.
#include "commands/info_tree.h"

#include "format/arguments.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

// The key is appended without looking for an earlier one, so setting a key twice prints it twice.
// The returned reference points into the members vector: a later set on the same node may move the
// elements and leave it dangling, so finish a child before adding its next sibling.
info_node &info_node::set(const std::string &key, info_node value)
{
    members.emplace_back(key, std::move(value));
    return members.back().second;
}

info_node &info_node::push(info_node value)
{
    // The returned reference lasts only until the next push on the same array, which may move the
    // items.
    items.push_back(std::move(value));
    return items.back();
}

info_node info_object(void)
{
    // A fresh node has the kind OBJECT, so an empty object needs no further setup.
    return info_node();
}

info_node info_array(void)
{
    info_node node;
    node.kind = info_node::ARRAY;
    return node;
}

info_node info_text(const std::string &text)
{
    info_node node;
    node.kind = info_node::TEXT;
    node.text = text;
    return node;
}

info_node info_block(const std::string &text)
{
    // The block flag is the only difference from info_text. JSON output ignores it, while
    // scalar_text picks the escaping by it.
    info_node node = info_text(text);
    node.block = true;
    return node;
}

info_node info_number(uint64_t number)
{
    info_node node;
    node.kind = info_node::NUMBER;
    node.number = number;
    return node;
}

info_node info_hex(uint64_t number)
{
    // The value stays in the number field, so 255 prints as 0xff in the text form and as 255 in
    // JSON, which has no hexadecimal literals.
    info_node node = info_number(number);
    node.kind = info_node::HEX;
    return node;
}

info_node info_bool(bool flag)
{
    info_node node;
    node.kind = info_node::BOOL;
    node.flag = flag;
    return node;
}

// ---- JSON ------------------------------------------------------------------------

namespace {

// Bytes outside printable ASCII are escaped one by one, so that any name
// read from a file still gives a valid document.
void print_json_string(const std::string &text)
{
    putchar('"');
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            printf("\\%c", c);
        else if (c == '\n')
            printf("\\n");
        else if (c < 0x20 || c >= 0x7f)
            printf("\\u%04x", c);
        else
            putchar(c);
    }
    putchar('"');
}

void print_json_node(const info_node &node, int depth)
{
    // Children stand one level deeper than the bracket that closes them: at depth 0 they get two
    // spaces and the closing bracket none.
    std::string indent(2 * (depth + 1), ' ');
    switch (node.kind) {
    case info_node::OBJECT:
    case info_node::ARRAY: {
        bool object = node.kind == info_node::OBJECT;
        size_t count = object ? node.members.size() : node.items.size();
        printf("%c", object ? '{' : '[');
        for (size_t i = 0; i < count; i++) {
            // The comma is printed before every element but the first, since JSON allows none
            // after the last.
            printf("%s\n%s", i ? "," : "", indent.c_str());
            if (object) {
                print_json_string(node.members[i].first);
                printf(": ");
            }
            print_json_node(object ? node.members[i].second : node.items[i], depth + 1);
        }
        // An empty object or array skips the line break and prints as {} or [] on one line.
        if (count)
            printf("\n%s", std::string(2 * depth, ' ').c_str());
        printf("%c", object ? '}' : ']');
        break;
    }
    case info_node::TEXT:
        print_json_string(node.text);
        break;
    case info_node::NUMBER:
    case info_node::HEX:
        printf("%" PRIu64, node.number);
        break;
    case info_node::BOOL:
        printf(node.flag ? "true" : "false");
        break;
    }
}

// ---- text ------------------------------------------------------------------------

std::string label(const std::string &key)
{
    // Only the text form rewrites keys: "part_size" is shown as "part size", while JSON keeps the
    // underscore for scripts to look up.
    std::string text = key;
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

std::string scalar_text(const info_node &node)
{
    // The longest results, 20 decimal digits or 0x with 16 hex digits, fit with their terminator.
    char text[32];
    switch (node.kind) {
    case info_node::NUMBER:
        snprintf(text, sizeof text, "%" PRIu64, node.number);
        return text;
    case info_node::HEX:
        snprintf(text, sizeof text, "0x%" PRIx64, node.number);
        return text;
    case info_node::BOOL:
        return node.flag ? "yes" : "no";
    default:
        return node.block ? escape_unprintable(node.text, true) : printable_name(node.text);
    }
}

// Text is judged after its escaping, as it will be printed. A block that comes out without a line
// end therefore counts as a scalar and goes on the same line as its key.
bool is_scalar(const info_node &node)
{
    return node.kind != info_node::OBJECT && node.kind != info_node::ARRAY &&
           scalar_text(node).find('\n') == std::string::npos;
}

// A list of records whose fields are all one-line values: a table.
bool is_table(const info_node &node)
{
    // An empty list is no table, because print_table takes its columns from the first item.
    if (node.kind != info_node::ARRAY || node.items.empty())
        return false;
    for (const info_node &item : node.items) {
        // Only the number of fields is compared, not their keys. The headings come from the first
        // record and cells are matched by position, so all records of a list must set their fields
        // in the same order.
        if (item.kind != info_node::OBJECT ||
            item.members.size() != node.items[0].members.size())
            return false;
        for (const auto &member : item.members)
            if (!is_scalar(member.second))
                return false;
    }
    return true;
}

// Call this only for a node that is_table accepts: it needs a first item, equal field counts and
// one-line values. All widths are found before the first row is printed.
void print_table(const info_node &node, const std::string &indent)
{
    const auto &columns = node.items[0].members;
    std::vector<size_t> width;
    for (const auto &column : columns)
        width.push_back(label(column.first).size());
    for (const info_node &item : node.items)
        for (size_t c = 0; c < columns.size(); c++)
            width[c] = std::max(width[c], scalar_text(item.members[c].second).size());
    // The cell argument is a function from column number to text, so the heading and the records
    // share the same padding.
    auto print_row = [&](auto cell) {
        std::string line = indent;
        for (size_t c = 0; c < columns.size(); c++) {
            std::string text = cell(c);
            // The width loops measured these same strings, so the subtraction can't wrap below
            // zero. In a column 9 wide, "xboot" is followed by 9 - 5 + 2 = 6 spaces.
            line += text + std::string(width[c] - text.size() + 2, ' ');
        }
        // Padding after the last filled cell is cut off. For a line of spaces alone the search
        // gives npos, and npos + 1 is 0, so the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        printf("%s\n", line.c_str());
    };
    print_row([&](size_t c) { return label(columns[c].first); });
    for (const info_node &item : node.items)
        print_row([&](size_t c) { return scalar_text(item.members[c].second); });
}

void print_text_members(const info_node &node, const std::string &indent)
{
    for (const auto &[key, value] : node.members) {
        // The order of the tests matters: scalars are taken out first, so a TEXT node in the next
        // branch is known to hold line ends, and tables are tried before the general list.
        if (is_scalar(value)) {
            printf("%s%s: %s\n", indent.c_str(), label(key).c_str(),
                   scalar_text(value).c_str());
        } else if (value.kind == info_node::TEXT) {  // a script: indented block
            printf("%s%s:\n", indent.c_str(), label(key).c_str());
            for (const std::string &line : split_lines(escape_unprintable(value.text, true)))
                printf("%s    %s\n", indent.c_str(), line.c_str());
        } else if (is_table(value)) {
            printf("%s%s:\n", indent.c_str(), label(key).c_str());
            print_table(value, indent + "  ");
        } else if (value.kind == info_node::ARRAY) {
            // This takes the lists that make no table: empty ones, shown as "none", lists of plain
            // values, and records with nested or unequal fields.
            printf("%s%s:%s\n", indent.c_str(), label(key).c_str(),
                   value.items.empty() ? " none" : "");
            for (const info_node &item : value.items) {
                if (item.kind == info_node::OBJECT) {
                    printf("%s  -\n", indent.c_str());
                    // The fields of a record go four spaces deeper, under its dash, and may
                    // themselves hold lists or objects.
                    print_text_members(item, indent + "    ");
                } else {
                    printf("%s  - %s\n", indent.c_str(), scalar_text(item).c_str());
                }
            }
        } else {
            printf("%s%s:\n", indent.c_str(), label(key).c_str());
            print_text_members(value, indent + "  ");
        }
    }
}

}  // namespace

void print_info_json(const info_node &root)
{
    print_json_node(root, 0);
    printf("\n");
}

void print_info_text(const info_node &root)
{
    // The root gets no heading of its own and only its members are printed, so it must be an
    // object; a root of another kind built by the functions above would print nothing.
    print_text_members(root, "");
}
