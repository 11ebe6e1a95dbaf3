// extract4update / extract4tftpupdate: derive from an ISP image an update
// file (header with the init update script, data of the chosen partitions,
// main update script; optionally encrypted) or a folder of numbered files for
// TFTP download.
#include "commands/commands.h"

#include "engine/aes.h"
#include "engine/file_copy.h"
#include "engine/keys.h"
#include "engine/work_pool.h"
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
#include <fcntl.h>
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
           "    encryption mode: aes_none, aes_random, a key of 32 lower-case hexadecimal\n"
           "                     digits, a pass phrase (its MD5 digest is the key),\n"
           "                     --pass-file=PATH or --pass-env=NAME\n"
           "    at most %d partition names, in the order they are to be written\n\n",
           program, sub_command, tftp ? "output folder" : "update file",
           tftp ? "a folder of TFTP update files (never encrypted)" : "an update file",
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
partial_output start_update_file(const update_package *package, const char *output)
{
    isp_image_header header = package->header;
    if (package->encrypted)  // the table would tell what the package holds
        fill_rand_data(&header.partition_info, sizeof header.partition_info);
    partial_output file = create_partial_output(output, 2101);
    if (!write_at(file.fd, &header, sizeof header, 0))
        isp_fail_because(2105, "the update header can't be written into %s: %s", output,
                         strerror(errno));
    return file;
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

// Encrypted data are read, encrypted and written in one pass, in jobs of
// ENCRYPTION_JOB_SIZE bytes of one partition: its 1 MiB chain runs, counted
// from the partition's start, encrypted side by side.
constexpr uint32_t ENCRYPTION_JOB_SIZE = 8 * AES_SEGMENT_SIZE;

struct encryption_job {
    uint64_t image_offset;   // in the ISP image
    uint64_t file_offset;    // in the update file
    uint32_t length;
    int failure_point;       // 301 can't be read whole, 310 can't be written
    int error;               // errno of the failure, 0 when the data ended early
};

struct encryption_run {
    int image_fd;
    int output_fd;
    uint8_t expanded_key[AES_EXPANDED_KEY_SIZE];
    std::vector<encryption_job> jobs;
};

uint64_t encryption_job_run(void *context, int index, uint8_t *buffer)
{
    encryption_run &run = *static_cast<encryption_run *>(context);
    encryption_job &job = run.jobs[index];
    errno = 0;  // read_at leaves it so when the file ends early
    if (!read_at(run.image_fd, buffer, job.length, job.image_offset)) {
        job.error = errno;
        job.failure_point = 301;
        return job.length;
    }
    aes_cbc_encrypt_segments(run.expanded_key, buffer, buffer, job.length);
    if (!write_at(run.output_fd, buffer, job.length, job.file_offset)) {
        job.error = errno;
        job.failure_point = 310;
    }
    return job.length;
}

void write_encrypted_data(const update_package *package, int output_fd,
                          const char *output_name, const std::vector<uint32_t> &isp_offsets)
{
    encryption_run run;
    run.image_fd = open(package->isp_image, O_RDONLY | O_CLOEXEC);
    if (run.image_fd < 0)
        isp_fail_because(301, "the ISP image %s can't be opened to read the data to "
                         "encrypt: %s", package->isp_image, strerror(errno));
    run.output_fd = output_fd;
    aes_expand_key(package->package_key, run.expanded_key);
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = package->header.partition_info[i];
        for (uint32_t at = 0; at < entry.image_size; at += ENCRYPTION_JOB_SIZE) {
            const uint32_t left = entry.image_size - at;
            run.jobs.push_back({(uint64_t)isp_offsets[i] + at, (uint64_t)entry.image_offset + at,
                                left < ENCRYPTION_JOB_SIZE ? left : ENCRYPTION_JOB_SIZE, 0, 0});
        }
    }
    run_pool_jobs((int)run.jobs.size(), ENCRYPTION_JOB_SIZE, encryption_job_run, &run);
    close(run.image_fd);
    explicit_bzero(run.expanded_key, sizeof run.expanded_key);
    for (const encryption_job &job : run.jobs) {
        if (job.failure_point == 301)
            isp_fail_because(301, "0x%x bytes at 0x%llx of the ISP image %s can't be "
                             "read: %s", job.length, (unsigned long long)job.image_offset,
                             package->isp_image,
                             job.error ? strerror(job.error) : "the file ends before");
        if (job.failure_point)
            isp_fail_because(job.failure_point, "the encrypted data can't be written "
                             "into %s at 0x%llx: %s", output_name,
                             (unsigned long long)job.file_offset,
                             strerror(job.error ? job.error : ENOSPC));
    }
}

// Copies of the partition data: into the update file at their offsets, or
// cut into the numbered 2 MiB chunk files that the main script's
// "tftpboot" lines ask for.
void copy_plain_data(const update_package *package, int output_fd, const char *output,
                     const std::vector<uint32_t> &isp_offsets)
{
    std::vector<std::string> chunk_names;
    std::vector<file_copy> copies;
    uint32_t chunk_number = 1;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = package->header.partition_info[i];
        if (package->variant != UPDATE_VARIANT_TFTP) {
            copies.push_back({package->isp_image, isp_offsets[i], entry.image_size, output,
                              output_fd, entry.image_offset, false});
            continue;
        }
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
    check_script_key_setting();
    package.encrypted = resolve_encryption_mode(mode, package.package_key);

    load_isp_header(package.isp_image, 1707, 1712);
    refuse_names_the_unit_cant_carry(package.isp_image);
    refuse_output_over_input(output, package.isp_image,
                             variant == UPDATE_VARIANT_TFTP);
    compile_string_for_part_sizes(package.part_sizes, sizeof package.part_sizes);
    start_update_header(&package);

    if (variant == UPDATE_VARIANT_TFTP && package.encrypted) {
        printf("\n\n\nWarning: encryption mode for \"extract4tftpupdate\" is not "
               "supported, forced to aes_none\n\n");
        fflush(stdout);
        sleep(5);
        package.encrypted = false;
    }

    select_partitions(&package, argc - FIRST_NAME_ARG, argv + FIRST_NAME_ARG);
    // The data are read for their digests, then for the package.
    progress_start(2 * (uint64_t)package.data_size_total);

    char main_script_name[SIZE_TEMP_NAME];
    temp_name(main_script_name, sizeof main_script_name, "tmp_file_main_script");
    gen_main_update_script(&package, main_script_name);
    gen_init_update_script(&package);

    const std::vector<uint32_t> isp_offsets = data_offsets_in_image(&package);
    // The file or folder is written beside its final name and renamed when
    // whole: a killed run leaves no half package under that name.
    partial_output written = variant == UPDATE_VARIANT_TFTP
                                 ? create_partial_folder(output)
                                 : start_update_file(&package, output);
    const int output_fd = written.fd;
    // Files of a folder are made in the temporary one; the file's copies
    // name the update file in their messages.
    const char *target = variant == UPDATE_VARIANT_TFTP ? written.temporary.c_str() : output;

    if (package.encrypted)
        write_encrypted_data(&package, output_fd, output, isp_offsets);
    else
        copy_plain_data(&package, output_fd, target, isp_offsets);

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
