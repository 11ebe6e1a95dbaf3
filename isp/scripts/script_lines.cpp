// The script lines that are both written and read back, each on one format
// (a macro where a writer's printf and a reader's sscanf share the text).
#include "scripts/script_lines.h"

#include "format/arguments.h"

#include <cinttypes>
#include <cstring>

#define IMAGE_FATLOAD_PREFIX "fatload $isp_if $isp_dev $isp_ram_addr /"
#define UPDATE_FILE_OFFSET_PREFIX "setexpr isp_update_file_offset $isp_image_header_offset + "
#define UPDATE_FILE_FATLOAD_PREFIX "fatload $isp_if $isp_dev $isp_ram_addr $isp_update_file_name "
#define DIGEST_LENGTH_PREFIX "md5sum $isp_ram_addr "
#define DIGEST_VARIABLE "md5sum_value"
#define DIGEST_COMPARISON_PREFIX "if test \"$" DIGEST_VARIABLE "\" = "
#define TEST_THEN_SUFFIX " ; then"
#define SIZE_TOTAL_PREFIX "setenv isp_size_total "
#define PART_SIZES_PREFIX "setenv part_sizes "
#define LAYOUT_COMPARISON_PREFIX "if test \"$part_sizes\" = "
#define SANITY_CHECK_PREFIX "ispkx sanity_check "
#define TFTP_DOWNLOAD_PREFIX "tftpboot $isp_ram_addr $serverip:TFTP"
#define KEY_WORD_PREFIX "mw.l ${isp_key_addr"

namespace {

bool starts_with(const std::string &text, const char *prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// The word between `prefix` and `suffix` of the line, if the line is so.
bool word_between(const std::string &line, const char *prefix, const char *suffix,
                  std::string *word)
{
    size_t p = strlen(prefix), s = strlen(suffix);
    if (line.size() < p + s || !starts_with(line, prefix) ||
        line.compare(line.size() - s, s, suffix) != 0)
        return false;
    *word = line.substr(p, line.size() - p - s);
    return true;
}

}  // namespace

void write_image_fatload(FILE *fp, const char *indent, uint32_t length, uint32_t offset)
{
    fprintf(fp, "%s" IMAGE_FATLOAD_PREFIX "%s 0x%x 0x%x\n", indent, image_file_name(),
            length, offset);
}

bool read_image_fatload(const std::string &line, image_fatload *load)
{
    if (!starts_with(line, IMAGE_FATLOAD_PREFIX))
        return false;
    const std::string rest = line.substr(strlen(IMAGE_FATLOAD_PREFIX));
    const size_t last = rest.rfind(' ');
    if (last == std::string::npos || last == 0)
        return false;
    const size_t middle = rest.rfind(' ', last - 1);
    if (middle == std::string::npos)
        return false;
    load->name = rest.substr(0, middle);
    load->numbers_read = sscanf(rest.c_str() + middle, " 0x%" SCNx32, &load->length) == 1 &&
                         sscanf(rest.c_str() + last, " 0x%" SCNx32, &load->offset) == 1;
    return true;
}

void write_update_file_offset(FILE *fp, uint32_t offset)
{
    fprintf(fp, UPDATE_FILE_OFFSET_PREFIX "0x%x && "
                "setenv isp_update_file_offset 0x${isp_update_file_offset}\n", offset);
}

bool read_update_file_offset(const std::string &line, uint32_t *offset)
{
    return sscanf(line.c_str(), UPDATE_FILE_OFFSET_PREFIX "0x%" SCNx32, offset) == 1;
}

void write_update_file_fatload(FILE *fp, uint32_t length)
{
    fprintf(fp, UPDATE_FILE_FATLOAD_PREFIX "0x%x $isp_update_file_offset\n", length);
}

bool read_update_file_fatload(const std::string &line, uint32_t *length)
{
    return sscanf(line.c_str(), UPDATE_FILE_FATLOAD_PREFIX "0x%" SCNx32, length) == 1;
}

void write_digest_check(FILE *fp, uint32_t length, const char *md5_text)
{
    fprintf(fp, DIGEST_LENGTH_PREFIX "0x%x " DIGEST_VARIABLE "\n", length);
    fprintf(fp, DIGEST_COMPARISON_PREFIX "%s" TEST_THEN_SUFFIX "\n", md5_text);
    fprintf(fp, "    echo md5sum: OK.\n");
    fprintf(fp, "else\n");
    fprintf(fp, "    echo md5sum: Error!\n");
    fprintf(fp, "    exit -1\n");
    fprintf(fp, "fi\n\n");
}

bool read_digest_length(const std::string &line, uint32_t *length)
{
    char rest[16];
    return sscanf(line.c_str(), DIGEST_LENGTH_PREFIX "0x%" SCNx32 " %15s", length, rest) == 2 &&
           strcmp(rest, DIGEST_VARIABLE) == 0;
}

bool read_digest_comparison(const std::string &line, std::string *digest)
{
    return word_between(line, DIGEST_COMPARISON_PREFIX, TEST_THEN_SUFFIX, digest);
}

void write_size_total(FILE *fp, unsigned long total)
{
    fprintf(fp, SIZE_TOTAL_PREFIX "0x%lx\n", total);
}

bool read_size_total(const std::string &line, uint32_t *total)
{
    return sscanf(line.c_str(), SIZE_TOTAL_PREFIX "0x%" SCNx32, total) == 1;
}

void write_part_sizes_setting(FILE *fp, const char *part_sizes)
{
    fprintf(fp, PART_SIZES_PREFIX "%s\n", part_sizes);
}

bool read_part_sizes_setting(const std::string &line, std::string *part_sizes)
{
    if (!starts_with(line, PART_SIZES_PREFIX))
        return false;
    *part_sizes = line.substr(strlen(PART_SIZES_PREFIX));
    return true;
}

void write_layout_comparison(FILE *fp, const char *part_sizes)
{
    fprintf(fp, LAYOUT_COMPARISON_PREFIX "%s" TEST_THEN_SUFFIX "\n", part_sizes);
}

bool read_layout_comparison(const std::string &line, std::string *part_sizes)
{
    return word_between(line, LAYOUT_COMPARISON_PREFIX, TEST_THEN_SUFFIX, part_sizes);
}

void write_partition_announcement(FILE *fp, const char *what, const char *name)
{
    fprintf(fp, "echo %s %s ...\n", what, name);
}

bool read_partition_announcement(const std::string &line, const char *what,
                                 std::string *name)
{
    const std::string prefix = std::string("echo ") + what + " ";
    return word_between(line, prefix.c_str(), " ...", name);
}

void write_sanity_check_command(FILE *fp, uint32_t block_size, uint32_t total)
{
    fprintf(fp, SANITY_CHECK_PREFIX "0x%x 0x%x\n", block_size, total);
}

bool read_sanity_check_command(const std::string &line, uint32_t *block_size,
                               uint32_t *total)
{
    return sscanf(line.c_str(), SANITY_CHECK_PREFIX "0x%" SCNx32 " 0x%" SCNx32, block_size,
                  total) == 2;
}

void write_tftp_download(FILE *fp, uint32_t number)
{
    fprintf(fp, TFTP_DOWNLOAD_PREFIX "%04X.BIN\n", number);
}

bool read_tftp_download(const std::string &line, uint32_t *number)
{
    return sscanf(line.c_str(), TFTP_DOWNLOAD_PREFIX "%" SCNx32 ".BIN", number) == 1;
}

void write_key_word(FILE *fp, int group, const char *word_text)
{
    fprintf(fp, KEY_WORD_PREFIX "%d} %s\n", group, word_text);
}

bool read_key_word(const std::string &line, int *group, uint32_t *value)
{
    return sscanf(line.c_str(), KEY_WORD_PREFIX "%d} 0x%" SCNx32, group, value) == 2 &&
           *group >= 0 && *group < 4;
}

std::string hide_key_word(const std::string &line)
{
    size_t at = line.find(KEY_WORD_PREFIX);
    size_t value = line.find_last_of(' ');
    if (at == std::string::npos || value == std::string::npos || value < at)
        return line;
    return line.substr(0, value + 1) + "0x********";
}
