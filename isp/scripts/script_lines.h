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
    std::string name;           // may hold spaces: it runs up to the last two words
    bool numbers_read = false;  // the last two words are the length and offset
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

// "if test "$part_sizes" = <layout> ; then": an update's guard against a
// unit of another layout.
void write_layout_comparison(FILE *fp, const char *part_sizes);
bool read_layout_comparison(const std::string &line, std::string *part_sizes);

// "echo <what> <name> ...": the start of a partition's steps ("programming",
// "verifying" in the flash scripts, "Updating" in the main update script).
void write_partition_announcement(FILE *fp, const char *what, const char *name);
bool read_partition_announcement(const std::string &line, const char *what,
                                 std::string *name);

// "ispkx sanity_check 0x<block size> 0x<total>": the NAND script's check
// that the chip's good blocks can take the image.
void write_sanity_check_command(FILE *fp, uint32_t block_size, uint32_t total);
bool read_sanity_check_command(const std::string &line, uint32_t *block_size,
                               uint32_t *total);

// "tftpboot $isp_ram_addr $serverip:TFTP<number>.BIN": a chunk of a TFTP
// package, the number in 4 upper-case hex digits.
void write_tftp_download(FILE *fp, uint32_t number);
bool read_tftp_download(const std::string &line, uint32_t *number);

// "mw.l ${isp_key_addr<group>} <word>": one 32-bit word of the package key
// written into the unit's memory (the reader takes groups 0 to 3).
void write_key_word(FILE *fp, int group, const char *word_text);
bool read_key_word(const std::string &line, int *group, uint32_t *value);
// The line with its key word hidden ("0x********"), if it stores one of any
// group and however its value is written; otherwise the line as it is.
std::string hide_key_word(const std::string &line);
