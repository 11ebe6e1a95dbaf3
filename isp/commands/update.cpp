// extract4update / extract4tftpupdate: derive from an ISP image an update
// file (header with the init update script, data of the chosen partitions,
// main update script; optionally encrypted) or a folder of numbered files for
// TFTP download.
#include "commands/commands.h"

#include "commands/argument_order.h"
#include "engine/aes.h"
#include "engine/digest.h"
#include "engine/file_copy.h"
#include "engine/keys.h"
#include "format/arguments.h"
#include "format/header.h"
#include "format/partition_table.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/host_command.h"
#include "host/partial_output.h"
#include "host/progress.h"
#include "isp.h"
#include "scripts/flash_script.h"
#include "scripts/update_package.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Words after the program name: sub-command, mode, image, output, names...
constexpr int FIRST_NAME_ARG = 5;

void print_usage(const char *program, const char *sub_command, int variant)
{
    const bool tftp = variant == UPDATE_VARIANT_TFTP;
    printf("\n\nUsage:\n    %s %s <encryption mode> <ISP image> <%s> [partition name ...]\n\n"
           "    derives from the ISP image %s that replaces only the named partitions\n"
           "%s"
           "    at most %d partition names, in the order they are to be written\n\n",
           program, sub_command, tftp ? "output folder" : "update file",
           tftp ? "a folder of TFTP update files" : "an update file",
           tftp ? "    encryption mode: aes_none; a TFTP folder is never encrypted (any other\n"
                  "                     mode gets a warning and a pause of 5 seconds)\n"
                : "    encryption mode: aes_none, aes_random, a key of 32 lower-case hexadecimal\n"
                  "                     digits, a pass phrase (its MD5 digest is the key),\n"
                  "                     --pass-file=PATH or --pass-env=NAME\n",
           NUM_OF_PARTITION);
}

// The names of the image's table become words of the update scripts (the
// part_sizes text, the partitions' commands): one the unit can't carry, from
// a crafted image, is refused before anything is written.
void refuse_names_the_unit_cant_carry(const char *isp_image)
{
    for (const partition_info &entry : isp_info.header.partition_info) {
        char name[SIZE_PARTITION_NAME];
        read_partition_name(&entry, name);
        if (name[0] != '\0' && !is_unit_name(name))
            isp_fail_msg("Error: the ISP image %s has a partition named \"%s\", which "
                         "the unit can't carry (only letters, digits and . _ - +); it "
                         "would become a word of the update scripts. Nothing was "
                         "written.\n", isp_image, printable_name(name).c_str());
    }
}

void start_update_header(update_package *package)
{
    memset(&package->header, 0, sizeof package->header);
    memcpy(package->header.signature, file_header_signature, sizeof file_header_signature);
}

// A cut-off image would give a package with short data that still reports
// success; it is refused before anything is written.
void check_data_in_image(const char *isp_image, const partition_info &entry)
{
    uint64_t size;
    if (!query_file_size(isp_image, &size) ||
        static_cast<uint64_t>(entry.image_offset) + entry.image_size > size)
        isp_fail_msg("Error: %s ends before the data of partition %.32s; the ISP "
                     "image is incomplete.\n", isp_image, entry.file_name);
}

// The partitions an update can carry (every named entry but the first-stage
// loaders), for the message that refuses a name.
std::string partitions_an_update_can_carry(void)
{
    std::string list;
    for (const partition_info &entry : isp_info.header.partition_info) {
        if (entry.file_name[0] == '\0' || (entry.flags & PART_FLAG_LOADER))
            continue;
        char name[SIZE_PARTITION_NAME];
        read_partition_name(&entry, name);
        list += (list.empty() ? "" : ", ") + printable_name(name);
    }
    return list.empty() ? "none" : list;
}

// The table entry of a partition named on the command line.  The table
// keeps the first 31 characters of a longer name (pack_image cut it so), and
// the name as given to pack_image finds it too.
int find_chosen_partition(const char *name, const char *isp_image)
{
    constexpr size_t kept = sizeof(partition_info::file_name) - 1;
    const std::string looked_up(name, std::min(strlen(name), kept));
    // An empty name would match the first unused entry.
    const int idx = name[0] == '\0' ? -1 : get_partition_info_idx_by_file_name(looked_up.c_str());
    if (idx < 0)
        isp_fail_msg("Error: %s isn't a valid partition.\n"
                     "The partitions of %s that an update can carry: %s\n", name,
                     isp_image, partitions_an_update_can_carry().c_str());
    if (isp_info.header.partition_info[idx].flags & PART_FLAG_LOADER)
        isp_fail_msg("Error: %s isn't a valid partition.\n"
                     "%s is in the table of %s, but it is a first-stage loader of the "
                     "boot area, which only a full ISP image writes. The partitions an "
                     "update can carry: %s\n", name, name, isp_image,
                     partitions_an_update_can_carry().c_str());
    if (looked_up != name)
        printf("The partition name %s is longer than %zu characters; the image's table "
               "keeps its first %zu, %s, which is chosen.\n", name, kept, kept,
               looked_up.c_str());
    return idx;
}

// Copies the entries of the chosen partitions, in command-line order, with
// their data offsets in the update file.
void select_partitions(update_package *package, int count, char **names)
{
    uint64_t data_offset = ISP_HEADER_SIZE;
    for (int i = 0; i < count; i++) {
        const int idx = find_chosen_partition(names[i], package->isp_image);
        check_data_in_image(package->isp_image, isp_info.header.partition_info[idx]);
        partition_info &entry = package->header.partition_info[i];
        entry = isp_info.header.partition_info[idx];
        entry.image_offset = static_cast<uint32_t>(data_offset);
        data_offset += entry.image_size;
    }
    // Every offset in the package, up to that of the main script behind the
    // data, is 32-bit.
    if (data_offset > UINT32_MAX)
        isp_fail_msg("Error: the chosen partitions come to 0x%llx bytes; an update "
                     "package must stay below 4 GiB.\n",
                     static_cast<unsigned long long>(data_offset - ISP_HEADER_SIZE));
    package->data_size_total = static_cast<uint32_t>(data_offset - ISP_HEADER_SIZE);
}

// The update file begins with its header, written from memory.
void write_update_header(const update_package *package, const partial_output &file,
                         const char *output)
{
    isp_image_header header = package->header;
    if (package->encrypted)  // the table would tell what the package holds
        fill_rand_data(&header.partition_info, sizeof header.partition_info);
    if (!write_at(file.fd, &header, sizeof header, 0))
        isp_fail_because(2105, "the update header can't be written into %s: %s", output,
                         strerror(errno));
}

// Where each chosen partition's data lie in the ISP image, in table order.
std::vector<uint32_t> data_offsets_in_image(const update_package *package)
{
    std::vector<uint32_t> offsets;
    for (const partition_info &entry : package->header.partition_info) {
        uint32_t isp_offset = 0;
        if (entry.image_size != 0 && !find_in_isp_image(&entry, &isp_offset)) {
            char name[SIZE_PARTITION_NAME];
            read_partition_name(&entry, name);
            isp_fail_because(2129, "the partition %s is no longer found in the ISP "
                             "image's table", printable_name(name).c_str());
        }
        offsets.push_back(isp_offset);
    }
    return offsets;
}

// The data of an update file, plain or encrypted, in one pass: each chosen
// partition's bytes in the ISP image are read once for the digests of the
// chunks that the main script verifies and written into the update file,
// encrypted first when the package is.
void write_file_data(const update_package *package, const partial_output &file,
                     const char *output, const std::vector<uint32_t> &isp_offsets)
{
    uint8_t expanded_key[AES_EXPANDED_KEY_SIZE];
    aes_expand_key(package->package_key, expanded_key);
    std::vector<md5_request> requests;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = package->header.partition_info[i];
        if (entry.image_size == 0)
            continue;
        md5_request request = {package->isp_image, isp_offsets[i], entry.image_size,
                               SCRIPT_CHUNK_SIZE};
        request.copy_fd = file.fd;
        request.copy_offset = entry.image_offset;
        request.copy_name = output;
        if (package->encrypted)
            request.cipher_key = expanded_key;
        requests.push_back(request);
    }
    md5sum_prefetch(requests.data(), (int)requests.size());
    explicit_bzero(expanded_key, sizeof expanded_key);
}

// The partition data cut into the numbered 2 MiB chunk files that the main
// script's "tftpboot" lines ask for.
void copy_tftp_chunks(const update_package *package, const char *output,
                      const std::vector<uint32_t> &isp_offsets)
{
    std::vector<std::string> chunk_names;
    std::vector<file_copy> copies;
    uint32_t chunk_number = 1;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = package->header.partition_info[i];
        for_each_chunk(entry.image_size, [&](uint32_t o, uint32_t c) {
            char name[32];
            snprintf(name, sizeof name, "/TFTP%04X.BIN", chunk_number++);
            chunk_names.push_back(std::string(output) + name);
            copies.push_back({package->isp_image, (uint64_t)isp_offsets[i] + o, c,
                              nullptr, -1, 0, false});
        });
    }
    for (size_t i = 0; i < chunk_names.size(); i++)
        copies[i].target = chunk_names[i].c_str();
    copy_files(copies.data(), (int)copies.size());
}

// "0x523400 bytes (5.1 MiB)"
std::string size_text(uint64_t size)
{
    char text[64];
    if (size < 0x100000)
        snprintf(text, sizeof text, "0x%llx bytes (%.1f KiB)", (unsigned long long)size,
                 size / 1024.0);
    else
        snprintf(text, sizeof text, "0x%llx bytes (%.1f MiB)", (unsigned long long)size,
                 size / 1048576.0);
    return text;
}

// What was made, once it is whole: the output, its size, whether it is
// encrypted, and the partitions it carries.
void print_update_summary(const update_package *package, const char *output)
{
    uint64_t size = (uint64_t)package->data_size_total + package->main_script_size;
    std::string partitions;
    int count = 0;
    unsigned chunks = 0;
    for (const partition_info &entry : package->header.partition_info) {
        if (entry.file_name[0] == '\0')
            continue;
        char name[SIZE_PARTITION_NAME], entry_size[32];
        read_partition_name(&entry, name);
        snprintf(entry_size, sizeof entry_size, " (0x%x bytes)", entry.image_size);
        partitions += (count++ ? ", " : "") + printable_name(name) + entry_size;
        for_each_chunk(entry.image_size, [&](uint32_t, uint32_t) { chunks++; });
    }
    if (package->variant == UPDATE_VARIANT_TFTP)
        printf("\nMade the TFTP update folder %s: TFTP0000.BIN (the main update script) "
               "and %u data file%s, %s in all, not encrypted\n", output, chunks,
               chunks == 1 ? "" : "s", size_text(size).c_str());
    else
        printf("\nMade the update file %s: %s, %s\n", output,
               size_text(size + ISP_HEADER_SIZE).c_str(),
               package->encrypted ? "encrypted (AES-128 CBC)" : "not encrypted");
    printf("  %d partition%s: %s\n", count, count == 1 ? "" : "s",
           count ? partitions.c_str() : "none (the main update script only)");
}

// "--pass-file PATH" (a space for the "="): the option would be taken as the
// pass phrase and PATH as the image.
void refuse_option_without_value(const char *mode)
{
    for (const char *option : {"--pass-file", "--pass-env"})
        if (strcmp(mode, option) == 0)
            isp_fail_msg("Error: %s takes its value after \"=\", in the same word: "
                         "write %s=%s.\n", option, option,
                         strcmp(option, "--pass-file") == 0 ? "PATH" : "NAME");
}

} // namespace

int extract4update(int argc, char **argv, int variant)
{
    if (argc > 2)
        refuse_option_without_value(argv[2]);
    if (argc < FIRST_NAME_ARG || argc - FIRST_NAME_ARG > NUM_OF_PARTITION) {
        print_usage(argv[0], argv[1], variant);
        return 255;
    }
    const char *mode = argv[2];
    const char *output = argv[4];

    static update_package package;
    memset(&package, 0, sizeof package);
    package.variant = variant;
    package.isp_image = argv[3];
    hint_after_failure(update_order_hint(argc, argv, variant));
    check_script_key_setting();
    package.encrypted = resolve_encryption_mode(mode, package.package_key);

    load_isp_header(package.isp_image, 1707, 1712);
    hint_after_failure("");
    refuse_names_the_unit_cant_carry(package.isp_image);
    refuse_output_over_input(output, package.isp_image,
                             variant == UPDATE_VARIANT_TFTP);
    compile_string_for_part_sizes(package.part_sizes, sizeof package.part_sizes);
    start_update_header(&package);

    if (variant == UPDATE_VARIANT_TFTP && package.encrypted) {
        printf("\n\n\nWarning: encryption mode for \"extract4tftpupdate\" is not "
               "supported, forced to aes_none\n\n");
        printf("A TFTP update folder is never encrypted: its files are written plain. "
               "Waiting 5 seconds so that this is seen (Ctrl-C stops here; the mode "
               "aes_none goes on at once).\n");
        fflush(stdout);
        // Kept: build scripts that run this rely on the pause to show the warning.
        sleep(5);
        package.encrypted = false;
    }

    select_partitions(&package, argc - FIRST_NAME_ARG, argv + FIRST_NAME_ARG);
    const std::vector<uint32_t> isp_offsets = data_offsets_in_image(&package);
    // The file or folder is written beside its final name and renamed when
    // whole: a killed run leaves no half package under that name.
    partial_output written = variant == UPDATE_VARIANT_TFTP
                                 ? create_partial_folder(output)
                                 : create_partial_output(output, 2101);
    const int output_fd = written.fd;
    // Files of a folder are made in the temporary one; the file's copies
    // name the update file in their messages.
    const char *target = variant == UPDATE_VARIANT_TFTP ? written.temporary.c_str() : output;

    // An update file's data are read once, before the main script takes
    // their digests; a folder's chunks are read for the digests, then
    // copied.
    char main_script_name[SIZE_TEMP_NAME];
    temp_name(main_script_name, sizeof main_script_name, "tmp_file_main_script");
    if (variant == UPDATE_VARIANT_TFTP) {
        progress_start(2 * (uint64_t)package.data_size_total);
        gen_main_update_script(&package, main_script_name);
        gen_init_update_script(&package);
        copy_tftp_chunks(&package, target, isp_offsets);
    } else {
        progress_start(package.data_size_total);
        write_file_data(&package, written, output, isp_offsets);
        gen_main_update_script(&package, main_script_name);
        gen_init_update_script(&package);
        write_update_header(&package, written, output);
    }

    // The main script image: behind the data, or the folder's first file.
    std::string script_target = std::string(target) + "/TFTP0000.BIN";
    file_copy script = {main_script_name, 0, package.main_script_size, output, output_fd,
                        ISP_HEADER_SIZE + (uint64_t)package.data_size_total, false};
    if (variant == UPDATE_VARIANT_TFTP)
        script = {main_script_name, 0, package.main_script_size, script_target.c_str(), -1,
                  0, false};
    copy_files(&script, 1);
    finish_partial_output(&written);

    remove_file(main_script_name);
    progress_end();
    print_update_summary(&package, output);
    explicit_bzero(package.package_key, sizeof package.package_key);
    explicit_bzero(package.script_key, sizeof package.script_key);
    return 0;
}
