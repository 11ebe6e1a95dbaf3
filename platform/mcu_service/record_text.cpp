/*
 * Turns one line of text into the bytes of a record, and a received record into one line of text.
 * parseRecordText splits the text at colons, picks a form by the first field and the number of
 * fields, and builds the bytes with small parsers that return false on bad input. Words are copied
 * in the machine's own byte order in both directions. No state is kept between calls.
 */
#include "record_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

std::vector<std::string> splitFields(const std::string& text)
{
    std::vector<std::string> fields;
    std::stringstream stream(text);
    std::string field;
    // getline gives no field after a final colon: "raw:" is one field, while "long:2:7::" is four,
    // the last one empty, which makes a long record without data.
    while (std::getline(stream, field, ':'))
        fields.push_back(field);
    return fields;
}

bool parseNumber(const std::string& text, uint32_t& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    // The whole text must be used up, so "12x" fails. An overflow shows only in errno, hence its
    // reset above.
    if (errno != 0 || *end != '\0' || number > UINT32_MAX)
        return false;
    value = uint32_t(number);
    return true;
}

bool parseHex(const std::string& text, std::vector<unsigned char>& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        uint32_t byte;
        if (!parseNumber("0x" + text.substr(i, 2), byte))
            return false;
        bytes.push_back((unsigned char)byte);
    }
    return true;
}

void appendWord(std::vector<unsigned char>& bytes, uint32_t word)
{
    unsigned char raw[4];
    std::memcpy(raw, &word, sizeof raw);
    bytes.insert(bytes.end(), raw, raw + 4);
}

bool parseWords(const std::vector<std::string>& fields, size_t first, size_t count, std::vector<uint32_t>& words)
{
    for (size_t i = first; i < first + count; ++i) {
        uint32_t word;
        if (!parseNumber(fields[i], word))
            return false;
        words.push_back(word);
    }
    return true;
}

uint32_t wordAt(const unsigned char* bytes, size_t offset)
{
    uint32_t word;
    std::memcpy(&word, bytes + offset, sizeof word);
    return word;
}

}  // namespace

bool parseRecordText(const std::string& text, std::vector<unsigned char>& bytes, std::string& error)
{
    const std::vector<std::string> fields = splitFields(text);
    std::vector<uint32_t> words;
    bytes.clear();
    // The field count is tested first because parseWords indexes the fields without a check.
    if (fields.size() == 4 && fields[0] == "normal" && parseWords(fields, 1, 3, words)) {
        appendWord(bytes, 1);
        for (uint32_t word : words)
            appendWord(bytes, word);
        return true;
    }
    if ((fields.size() == 4 || fields.size() == 5) && fields[0] == "long" && parseWords(fields, 1, 2, words)) {
        std::vector<unsigned char> data;
        uint32_t length = 0;
        if (parseHex(fields[3], data) && data.size() <= 256 &&
            (fields.size() == 4 || parseNumber(fields[4], length))) {
            // "long:2:7:0a0b" gets length 14: 12 for the three words and 2 for the data. A fifth
            // field changes only the stored length, not the bytes that follow.
            if (fields.size() == 4)
                length = uint32_t(12 + data.size());
            appendWord(bytes, words[0]);
            appendWord(bytes, words[1]);
            appendWord(bytes, length);
            bytes.insert(bytes.end(), data.begin(), data.end());
            return true;
        }
    }
    if (fields.size() == 2 && fields[0] == "raw" && parseHex(fields[1], bytes) && !bytes.empty())
        return true;
    // A failed parseHex may have left the pairs before the bad one in bytes.
    bytes.clear();
    error = "cannot read record \"" + text +
            "\": write normal:MSG:P1:P2, long:TYPE:MSG:HEX[:LEN] (at most 256 data bytes) or raw:HEX";
    return false;
}

std::string describeAppRecord(const unsigned char* record, size_t size)
{
    std::ostringstream line;
    const uint32_t type = wordAt(record, 0);
    const uint32_t msg = wordAt(record, 4);
    if (type == 1 && size >= 16) {
        line << "recv normal msg=" << msg << " p1=" << wordAt(record, 8) << " p2=" << wordAt(record, 12);
        return line.str();
    }
    // The data bytes up to the last nonzero one.
    size_t used = size;
    // Stopping at 8 keeps the two leading words out of the count. Data 01 00 02 00 prints as
    // 010002, and all-zero data as nothing.
    while (used > 8 && record[used - 1] == 0)
        --used;
    line << "recv long type=" << type << " msg=" << msg << " data=";
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 8; i < used; ++i)
        line << digits[record[i] >> 4] << digits[record[i] & 0xF];
    return line.str();
}
