// extract4update / extract4tftpupdate: derive from an ISP image an update
// file (header with the init update script, data of the chosen partitions,
// main update script; optionally encrypted) or a folder of numbered files for
// TFTP download.
#include "update.h"

#include "flash_script.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Words after the program name: sub-command, mode, image, output, names...
constexpr int FIRST_NAME_ARG = 5;

void print_usage(const char *program, const char *sub_command, int variant)
{
    printf("\n\nUsage:\n    %s %s <encryption mode> <ISP image> <%s> [partition name ...]\n\n"
           "    encryption mode: aes_none, aes_random, a key of 32 lower-case hexadecimal\n"
           "                     digits, or a pass phrase (its MD5 digest is the key)\n"
           "    at most %d partition names, in the order they are to be written\n\n",
           program, sub_command, variant == UPDATE_VARIANT_TFTP ? "output folder" : "update file",
           NUM_OF_PARTITION);
}

// Clearing the whole header leaves unused table entries with image_size 0, which
// write_partition_data skips.
void start_update_header(update_package *package)
{
    memset(&package->header, 0, sizeof package->header);
    memcpy(package->header.signature, file_header_signature, sizeof file_header_signature);
}

// A cut-off image would give a package with short data that still reports
// success; it is refused before anything is written.
void check_data_in_image(const char *isp_image, const partition_info &entry)
{
    // The sum is taken in 64 bits: offset 0xfffffc00 plus size 0x800 would wrap to 0x400 in 32
    // bits and pass the test.
    uint64_t size;
    if (!query_file_size(isp_image, &size) ||
        static_cast<uint64_t>(entry.image_offset) + entry.image_size > size)
        isp_fail_msg("Error: %s ends before the data of partition %.32s; the ISP "
                     "image is incomplete.\n", isp_image, entry.file_name);
}

// Copies the entries of the chosen partitions, in command-line order, with
// their data offsets in the update file.
void select_partitions(update_package *package, int count, char **names)
{
    // Data follows the header without gaps. With a header of 0x4000 bytes and a first partition of
    // 0x200400 bytes, the entries get the offsets 0x4000 and 0x204400.
    uint64_t data_offset = ISP_HEADER_SIZE;
    for (int i = 0; i < count; i++) {
        const int idx = get_partition_info_idx_by_file_name(names[i]);
        // An empty name would match the first unused entry.
        if (idx < 0 || names[i][0] == '\0' ||
            (isp_info.header.partition_info[idx].flags & PART_FLAG_LOADER))
            isp_fail_msg("Error: %s isn't a valid partition.\n", names[i]);
        check_data_in_image(package->isp_image, isp_info.header.partition_info[idx]);
        // The index stays inside the table because extract4update refuses more than
        // NUM_OF_PARTITION names. A name given twice fills two entries, and its data is written
        // twice.
        partition_info &entry = package->header.partition_info[i];
        entry = isp_info.header.partition_info[idx];
        // From here on the entry holds its place in the update file; the place in the ISP image
        // has to be looked up by name with find_in_isp_image.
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

void write_header_file(const update_package *package, const char *name)
{
    // The random fill goes into a copy, because write_partition_data still needs the real table
    // after this.
    isp_image_header header = package->header;
    if (package->encrypted)  // the table would tell what the package holds
        fill_rand_data(&header.partition_info, sizeof header.partition_info);
    FILE *fp = fopen(name, "wb");
    if (!fp)
        isp_fail(2101);
    // A failed fclose counts as a write error too, since buffered bytes may be written only then.
    if (fwrite(&header, 1, sizeof header, fp) != sizeof header || fclose(fp) != 0)
        isp_fail(2105);
}

void extract_partition_data(const char *isp_image, const partition_info &entry,
                            uint32_t isp_offset, const char *data_name)
{
    require_host_success(host_run_reading("dd if=%s of=%s bs=1024 skip=%u count=%u" HOST_QUIET,
                                          isp_image, data_name, isp_offset / 1024,
                                          entry.image_size / 1024),
                         "dd (extracting partition data from the ISP image)");
}

// Cuts one partition's data into the numbered 2 MiB chunk files that the
// main script's "tftpboot" lines ask for.
void write_tftp_chunks(const char *data_name, const char *folder, uint32_t size,
                       uint32_t *chunk_number)
{
    // Numbers run on from one partition to the next. A first partition of 0x200400 bytes gives
    // TFTP0001.BIN (skip=0 count=2048) and TFTP0002.BIN (skip=2048 count=1); the next partition
    // starts at TFTP0003.BIN.
    for_each_chunk(size, [&](uint32_t o, uint32_t c) {
        require_host_success(host_run("dd if=%s of=%s/TFTP%04X.BIN bs=1024 skip=%u count=%u"
                                      HOST_QUIET,
                                      data_name, folder, (*chunk_number)++, o / 1024, c / 1024),
                             "dd (writing a TFTP chunk file)");
    });
}

void write_partition_data(const update_package *package, const char *output)
{
    char data_name[64];
    temp_name(data_name, sizeof data_name, "tmp");
    // Number 0 is left for the main script, which extract4update stores as TFTP0000.BIN.
    uint32_t chunk_number = 1;
    for (const partition_info &entry : package->header.partition_info) {
        // Covers unused entries as well as chosen partitions without data; neither takes up a
        // chunk number.
        if (entry.image_size == 0)
            continue;
        uint32_t isp_offset;
        if (!find_in_isp_image(&entry, &isp_offset))
            isp_fail(2129);
        extract_partition_data(package->isp_image, entry, isp_offset, data_name);
        // Encryption works on the temporary file in place, so it must come after the extraction
        // and before the data is appended to the output.
        if (package->encrypted)
            encrypt_package_piece(data_name, package->package_key);
        if (package->variant == UPDATE_VARIANT_TFTP)
            write_tftp_chunks(data_name, output, entry.image_size, &chunk_number);
        else
            require_host_success(host_run("cat %s >> %s", data_name, output),
                                 "cat (appending partition data to the update file)");
        host_run("rm -f %s", data_name);
    }
}

} // namespace

// Leaves *image_offset untouched when it returns false.
bool find_in_isp_image(const partition_info *entry, uint32_t *image_offset)
{
    char name[SIZE_PARTITION_NAME];
    read_partition_name(entry, name);
    const int idx = get_partition_info_idx_by_file_name(name);
    if (idx < 0)
        return false;
    *image_offset = isp_info.header.partition_info[idx].image_offset;
    return true;
}

void require_host_success(int status, const char *what)
{
    if (status != 0)
        isp_fail_msg("Error: %s failed (status %d); the update package is incomplete.\n",
                     what, status);
}

void encrypt_package_piece(const char *path, const uint8_t *key)
{
    if (aes_cbc_encrypt_file(path, key) != 0)
        exit(255);
}

// The order of the steps matters. The header must be loaded before partitions are chosen, and the
// choice made before the scripts are generated. gen_main_update_script sets the script key and
// main_script_size, and gen_init_update_script fills a field of the header, so the header file is
// written after both. The output then grows in the order header, data, main script. Returns 255
// for a wrong number of arguments.
int extract4update(int argc, char **argv, int variant)
{
    // Five words without a partition name are accepted and give a package without partition data.
    if (argc < FIRST_NAME_ARG || argc - FIRST_NAME_ARG > NUM_OF_PARTITION) {
        print_usage(argv[0], argv[1], variant);
        return 255;
    }
    const char *mode = argv[2];
    const char *output = argv[4];

    static update_package package;
    // Static storage keeps its values between calls, so it is cleared by hand.
    memset(&package, 0, sizeof package);
    package.variant = variant;
    package.isp_image = argv[3];
    check_script_key_setting();
    package.encrypted = resolve_encryption_mode(mode, package.package_key);

    load_isp_header(package.isp_image, 1707, 1712);
    // Must come before the output is touched: the redirection would truncate an image of the same
    // path, and rm -rf would delete one inside the output folder.
    refuse_output_over_input(output, package.isp_image,
                             variant == UPDATE_VARIANT_TFTP);
    compile_string_for_part_sizes(package.part_sizes, sizeof package.part_sizes);
    start_update_header(&package);

    if (variant == UPDATE_VARIANT_TFTP && package.encrypted) {
        printf("\n\n\nWarning: encryption mode for \"extract4tftpupdate\" is not "
               "supported, forced to aes_none\n\n");
        // Without the flush, a piped stdout could hold the warning back until after the pause.
        fflush(stdout);
        sleep(5);
        package.encrypted = false;
    }

    // Runs after the encryption mode is settled and before the existing output is replaced, so a
    // wrong partition name leaves an earlier package as it was.
    select_partitions(&package, argc - FIRST_NAME_ARG, argv + FIRST_NAME_ARG);

    char main_script_name[64], header_name[64];
    temp_name(main_script_name, sizeof main_script_name, "tmp_file_main_script");
    temp_name(header_name, sizeof header_name, "tmp_file_file_header");
    gen_main_update_script(&package, main_script_name);
    gen_init_update_script(&package);
    write_header_file(&package, header_name);

    // The old output is replaced here, once the names, the data ranges and the total size have
    // been accepted.
    if (variant == UPDATE_VARIANT_TFTP)
        require_host_success(host_run("rm -rf %s && mkdir -p %s", output, output),
                             "rm/mkdir (making the output folder)");
    else
        require_host_success(host_run("cat %s > %s", header_name, output),
                             "cat (starting the update file)");

    // Appends in table order, which has to match the offsets that select_partitions gave out.
    write_partition_data(&package, output);

    // In the update file the main script lands directly behind the data, at ISP_HEADER_SIZE +
    // data_size_total.
    if (variant == UPDATE_VARIANT_TFTP)
        require_host_success(host_run("cat %s > %s/TFTP0000.BIN", main_script_name, output),
                             "cat (writing TFTP0000.BIN)");
    else
        require_host_success(host_run("cat %s >> %s", main_script_name, output),
                             "cat (appending the main update script)");

    host_run("rm -f %s", header_name);
    host_run("rm -f %s", main_script_name);
    // The package is static, so the keys would stay in memory after the return. Unlike memset,
    // explicit_bzero is not dropped by the optimizer.
    explicit_bzero(package.package_key, sizeof package.package_key);
    explicit_bzero(package.script_key, sizeof package.script_key);
    return 0;
}
