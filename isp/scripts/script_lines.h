// The lines of the generated scripts that isp also reads back (info, verify,
// the packing checks): each kind's writer and reader sit together on one
// format, so that what is written and what is matched can't drift apart.
// The readers match from the line's first character.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// "fatload $isp_if $isp_dev $isp_ram_addr /<image> 0x<length> 0x<offset>",
// after `indent`: a range of the image file, which the unit reads from the
// root of its storage by its file name, never by the folders of the path it
// was written to on the host.
void write_image_fatload(FILE *fp, const char *indent, uint32_t length, uint32_t offset);

struct image_fatload {
    std::string name;            // may hold spaces: it runs up to the last two words
    bool numbers_read = false;   // the last two words are the length and offset
    uint32_t length = 0, offset = 0;
};
// False when the line is not a fatload from the image with a name and two
// words after it.
bool read_image_fatload(const std::string &line, image_fatload *load);

// "setexpr isp_update_file_offset $isp_image_header_offset + 0x<offset> && ...":
// where the next load from the update file starts, behind its header.
void write_update_file_offset(FILE *fp, uint32_t offset);
bool read_update_file_offset(const std::string &line, uint32_t *offset);

// "fatload ... $isp_update_file_name 0x<length> $isp_update_file_offset":
// `length` bytes of the update file from the offset set before.
void write_update_file_fatload(FILE *fp, uint32_t length);
bool read_update_file_fatload(const std::string &line, uint32_t *length);

// Compares the digest of `length` bytes at isp_ram_addr with `md5_text`;
// the script stops at a difference.
void write_digest_check(FILE *fp, uint32_t length, const char *md5_text);
// "md5sum $isp_ram_addr 0x<length> md5sum_value", the check's first line.
bool read_digest_length(const std::string &line, uint32_t *length);
// "if test "$md5sum_value" = <digest> ; then", the comparison that follows.
bool read_digest_comparison(const std::string &line, std::string *digest);

// "setenv isp_size_total 0x<total>": the bytes a run writes, for the
// progress display.
void write_size_total(FILE *fp, unsigned long total);
bool read_size_total(const std::string &line, uint32_t *total);

// "setenv part_sizes <layout>": the layout a full ISP leaves for the
// updates' guard.
void write_part_sizes_setting(FILE *fp, const char *part_sizes);
bool read_part_sizes_setting(const std::string &line, std::string *part_sizes);

// The word between `prefix` and `suffix` of the line, if the line is so.
bool word_between(const std::string &line, const char *prefix, const char *suffix,
                  std::string *word);
