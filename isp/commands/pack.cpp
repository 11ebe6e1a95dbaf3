// pack_image: builds an ISP image from the two boot-loader files and pairs of
// partition file and partition size.  Input files are padded in place.
#include "commands/commands.h"

#include "commands/argument_order.h"
#include "engine/digest.h"
#include "engine/file_copy.h"
#include "format/arguments.h"
#include "format/file_size.h"
#include "host/digest_cache.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/host_command.h"
#include "host/partial_output.h"
#include "host/progress.h"
#include "isp.h"
#include "scripts/flash_script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct pack_names {
    char init_text[SIZE_TEMP_NAME];    // the init script text
    char init_image[SIZE_TEMP_NAME];   // the init script image
    char nand_script[SIZE_TEMP_NAME];
    char emmc_script[SIZE_TEMP_NAME];
};

// Refuses, before any file is changed, what the image can't hold.
void check_pack_arguments(int argc, char **argv)
{
    if (argc < 5)
        fail_with_usage(argv, "output xboot uboot [partition_file partition_size] ...",
                        "xboot, uboot and partition files are padded in place.");
    int pairs = (argc - 5 + 1) / 2;
    if (pairs > NUM_OF_PARTITION)
        isp_fail_msg("Error: %d partition files given; the image holds at most "
                     "%d.\n", pairs, NUM_OF_PARTITION);
    for (int p = 3; p < argc; p += p < 5 ? 1 : 2)
        refuse_file_of_4_gib(argv[p]);
    // An empty last component would leave an entry without a name: a gap
    // in the table that the scripts and unpacking can't follow.
    for (int p = 5; p < argc; p += 2) {
        const char *slash = strrchr(argv[p], '/');
        if ((slash ? slash[1] : argv[p][0]) == '\0')
            isp_fail_msg("Error: partition file \"%s\" names no file (its last "
                         "path component is empty).\n", argv[p]);
    }
    // One file can't be padded to both areas: the uboot padding would grow
    // the xboot area and move everything after it.
    struct stat xboot, uboot;
    if (stat(argv[3], &xboot) == 0 && stat(argv[4], &uboot) == 0 &&
        xboot.st_dev == uboot.st_dev && xboot.st_ino == uboot.st_ino)
        isp_fail_msg("Error: xboot %s and uboot %s are the same file; each needs "
                     "a file of its own.\n", argv[3], argv[4]);
}

const char *const identity_labels[] = {"xboot", "uboot"};

// The path as the file system resolves it: the real path of its folder and
// its last component ("" when the folder does not exist).
std::string resolved_path(const char *path)
{
    std::string folder(path, last_path_component(path) - path);
    char *real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    if (!real)
        return "";
    std::string resolved = std::string(real) + "/" + last_path_component(path);
    free(real);
    return resolved;
}

bool same_file(const char *a, const char *b)
{
    if (strcmp(a, b) == 0)
        return true;
    struct stat sa, sb;
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::string ra = resolved_path(a), rb = resolved_path(b);
    return !ra.empty() && ra == rb;
}

// The output is written last, over whatever has its name: it must be none
// of the inputs, by path or by identity (a hard or symbolic link).
void refuse_output_that_is_an_input(int argc, char **argv)
{
    const char *output = argv[2];
    for (int p = 3; p < argc; p += p < 5 ? 1 : 2) {
        if (!same_file(output, argv[p]))
            continue;
        if (p < 5)
            isp_fail_msg("Error: the output %s is the %s file %s; packing would "
                         "destroy it. Choose another output.\n", output,
                         identity_labels[p - 3], argv[p]);
        isp_fail_msg("Error: the output %s is the partition file %s; packing would "
                     "destroy it. Choose another output.\n", output, argv[p]);
    }
}

// Proves that the image can be written, without changing a file that is
// already there.
void check_output_is_writable(const char *output)
{
    if (strlen(output) >= SIZE_FILE_PATH)
        isp_fail_because(1069, "the output name %.40s... has %zu characters; at most "
                         "%d are allowed", output, strlen(output), SIZE_FILE_PATH - 1);
    strcpy(isp_info.output_name, output);
    if (!is_unit_name(image_file_name()))
        isp_fail_msg("Error: the output's file name \"%s\" is no name the unit can "
                     "load: the scripts load the image by its file name from the root "
                     "of the unit's storage; use only letters, digits and . _ - +.\n",
                     printable_name(image_file_name()).c_str());
    // The image is made under a temporary name in the output's folder and
    // renamed over whatever file has the name: the folder must take new
    // names.  The final name itself is not touched before the image is whole.
    const std::string folder(output, last_path_component(output) - output);
    struct stat st;
    int error = 0;
    if (faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK,
                  AT_EACCESS) != 0)
        error = errno;
    else if (stat(output, &st) == 0 && S_ISDIR(st.st_mode))
        error = EISDIR;
    if (error != 0) {
        printf("Fail to open %s\n", output);
        fflush(stdout);
        fprintf(stderr, "isp: can't write the output %s: %s\n", output, strerror(error));
        exit(255);
    }
}

// Adds `size` bytes of `what` to the running image offset.  Offsets in the
// image are 32-bit (and the FAT storage it is read from holds no file of
// 4 GiB), so an image that would reach 4 GiB is refused instead of wrapping.
void advance_image_offset(uint32_t *image_offset, uint32_t size, const char *what)
{
    if ((uint64_t)*image_offset + size > UINT32_MAX)
        isp_fail_msg("Error: with %s the image would reach 4 GiB; offsets in it "
                     "are 32-bit.\n", what);
    *image_offset += size;
}

// A file that packing pads in place must be a file it may write, unless it
// already has its padded length.
bool can_be_padded(const char *path, uint64_t size, uint64_t length)
{
    struct stat st;
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return size == length || (S_ISREG(st.st_mode) && access(path, W_OK) == 0);
}

struct boot_loader_area {
    const char *label;
    uint32_t size;
    int missing_point;
    int too_long_point;
    char *stored_path;
};

void check_boot_loader(const char *path, const boot_loader_area &area,
                       uint32_t *image_offset)
{
    uint64_t size;
    if (!query_file_size(path, &size))
        isp_fail_because(area.missing_point, "the %s file %s can't be found: %s",
                         area.label, path, strerror(errno));
    if (round_up_to_kib(size) > area.size)
        // "large than" as build scripts that match the message have always seen it.
        isp_fail_msg("Error: %s size large than %d\n", area.label, (int)area.size);
    if (!can_be_padded(path, size, area.size))
        fail_cant_pad(path, area.size);
    *image_offset += area.size;
    if (strlen(path) >= SIZE_FILE_PATH)
        isp_fail_because(area.too_long_point, "the %s path %.40s... has %zu "
                         "characters; at most %d are allowed", area.label, path,
                         strlen(path), SIZE_FILE_PATH - 1);
    strcpy(area.stored_path, path);
}

void read_partition_pairs(int argc, char **argv)
{
    int index = 0;
    for (int p = 5; p < argc; p += 2, index++) {
        partition_info &entry = isp_info.header.partition_info[index];
        if (strlen(argv[p]) >= SIZE_FILE_PATH)
            isp_fail_because(1124, "the partition path %.40s... has %zu characters; "
                             "at most %d are allowed", argv[p], strlen(argv[p]),
                             SIZE_FILE_PATH - 1);
        strcpy(isp_info.file_path[index], argv[p]);
        const char *name = last_path_component(argv[p]);
        if (!is_unit_name(name))
            isp_fail_msg("Error: the partition file %s gives the partition name \"%s\", "
                         "which the unit can't carry: partition names become words of "
                         "its scripts; use only letters, digits and . _ - +.\n",
                         printable_name(argv[p]).c_str(), printable_name(name).c_str());
        snprintf(entry.file_name, sizeof entry.file_name, "%s", name);
        if (strlen(name) >= sizeof entry.file_name)
            fprintf(stderr, "Warning: the partition name %s has %zu characters; the "
                    "image's table keeps its first %zu: %s. The update sub-commands "
                    "take either name.\n", name, strlen(name),
                    sizeof entry.file_name - 1, entry.file_name);
        if (p + 1 >= argc)
            isp_fail_because(1133, "the partition file %s has no partition size "
                             "after it: pack_image takes pairs of partition file and "
                             "size (%d words after uboot given)", argv[p], argc - 5);
        std::string why;
        if (!parse_size_argument(argv[p + 1], &entry.part_size, &why))
            isp_fail_msg("Error: the partition size \"%s\" of %s is refused: %s.\n",
                         printable_name(argv[p + 1]).c_str(), argv[p], why.c_str());
        for (int earlier = 0; earlier < index; earlier++)
            if (strcmp(isp_info.header.partition_info[earlier].file_name,
                       entry.file_name) == 0)
                isp_fail_msg("Error: the partition files %s and %s both give the "
                             "partition name %s; each partition needs a name of its "
                             "own.\n", isp_info.file_path[earlier], argv[p],
                             entry.file_name);
    }
}

// Every partition file as packing will find it, and the table that follows
// from the sizes, before any file is changed.  Missing files are noted in
// `missing`, to be made empty once every check has passed.
void plan_table(uint32_t *image_offset, std::vector<int> *missing)
{
    uint32_t part_start = 0;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        partition_info &entry = isp_info.header.partition_info[i];
        if (entry.file_name[0] == '\0')
            continue;
        const char *path = isp_info.file_path[i];
        uint64_t size = 0;
        struct stat st;
        if (stat(path, &st) != 0) {
            std::string folder(path, last_path_component(path) - path);
            if (folder.empty())
                folder = ".";
            struct stat fs;
            const bool folder_exists = stat(folder.c_str(), &fs) == 0;
            if (!folder_exists || !S_ISDIR(fs.st_mode))
                isp_fail_because(1208, "the partition file %s does not exist and "
                                 "can't be made: its folder %s %s", path, folder.c_str(),
                                 folder_exists ? "is no folder" : "does not exist");
            if (access(folder.c_str(), W_OK | X_OK) != 0)
                isp_fail_because(1208, "the partition file %s does not exist and "
                                 "can't be made in %s: %s", path, folder.c_str(),
                                 strerror(errno));
            missing->push_back(i);
        } else {
            if (S_ISDIR(st.st_mode))
                isp_fail_because(387, "the partition file %s is a folder, not a file",
                                 path);
            int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                isp_fail_because(387, "the partition file %s can't be read: %s", path,
                                 strerror(errno));
            close(fd);
            size = (uint64_t)st.st_size;
            refuse_file_of_4_gib(path);
        }
        entry.image_size = (uint32_t)round_up_to_kib(size);
        if (entry.part_size < entry.image_size)
            // "Assgined" as build scripts that match the message have always seen it.
            isp_fail_msg("Error: Assgined partition size is less than the image "
                         "size: %s, %u < %u\n",
                         entry.file_name, entry.part_size, entry.image_size);
        if (size != 0 && !can_be_padded(path, size, entry.image_size))
            fail_cant_pad(path, entry.image_size);
        entry.image_offset = *image_offset;
        advance_image_offset(image_offset, entry.image_size, path);
        entry.part_start = part_start;
        if (i <= 2) {
            entry.flags = PART_FLAG_BOOT_AREA;
            if (i == 2)
                entry.flags |= PART_FLAG_BOOT_AREA_END;
            else
                entry.flags |= PART_FLAG_LOADER;
        } else {
            part_start += entry.part_size;
        }
    }
    // The NAND script reads a boot-area entry back in one chunk; this is
    // found out when the script is written, after the table is whole.
    for (int i = 0; i <= 2; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        if (entry.part_size != 0)
            refuse_boot_area_beyond_one_chunk(entry, isp_info.file_path[i]);
    }
}

// Only now are files changed: missing partition files made empty (with a
// warning, so that a mistyped name is seen) and every input padded.
void make_and_pad_inputs(const std::vector<int> &missing)
{
    for (int i : missing) {
        const char *path = isp_info.file_path[i];
        fprintf(stderr, "Warning: the partition file %s does not exist; it is made "
                "empty.\n", path);
        int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            isp_fail_because(1208, "the partition file %s does not exist and can't be "
                             "made: %s", path, strerror(errno));
        close(fd);
        forget_cached_digests(path);
    }
    extend_file(isp_info.xboot_path, XBOOT_AREA_SIZE);
    extend_file(isp_info.uboot_path, UBOOT_AREA_SIZE);
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        if (entry.file_name[0] != '\0')
            extend_file(isp_info.file_path[i], entry.image_size);
    }
}

// The summary's last line names the partition files that were made empty,
// where a mistyped name can't be missed among the lines before.
void print_made_empty(const std::vector<int> &missing)
{
    if (missing.empty())
        return;
    std::string names;
    for (int i : missing)
        names += (names.empty() ? "" : ", ") + printable_name(isp_info.file_path[i]);
    printf("Warning: %zu partition file%s did not exist and %s made empty: %s\n",
           missing.size(), missing.size() == 1 ? "" : "s",
           missing.size() == 1 ? "was" : "were", names.c_str());
}

// One read of each partition file gives the table's digest of the file, the
// digests of the chunks the scripts verify and the file's copy into the
// image at its offset.
void digest_and_copy_partitions(const partial_output &image)
{
    std::vector<md5_request> requests;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        if (entry.file_name[0] == '\0')
            continue;
        md5_request request = {isp_info.file_path[i], 0, 0};
        if (entry.part_size != 0) {
            request.chunk = SCRIPT_CHUNK_SIZE;
            request.with_range = true;
            request.copy_fd = image.fd;
            request.copy_offset = entry.image_offset;
            request.copy_name = isp_info.output_name;
        }
        requests.push_back(request);
    }
    md5sum_prefetch(requests.data(), (int)requests.size());
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        partition_info &entry = isp_info.header.partition_info[i];
        if (entry.file_name[0] != '\0')
            md5sum(isp_info.file_path[i], 0, 0, entry.md5);
    }
}

// Each partition file is read once; the boot areas are copied.
void start_progress(void)
{
    uint64_t data = XBOOT_AREA_SIZE + UBOOT_AREA_SIZE;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        uint64_t size;
        if (isp_info.header.partition_info[i].file_name[0] != '\0' &&
            query_file_size(isp_info.file_path[i], &size))
            data += round_up_to_kib(size);
    }
    progress_start(data);
}

// Where a flash script image lies in the image being packed.
struct script_image_place {
    uint32_t size;
    uint32_t offset;
};

script_image_place add_script_image(const char *name, int medium, int failure_point,
                              uint32_t *image_offset)
{
    // A generator that failed has printed its failure point; the run then
    // ends as when no image was made, never with an image of an earlier run.
    const bool generated = gen_script_main(name, medium) == 0;
    uint64_t size;
    if (!generated || !query_file_size(name, &size))
        isp_fail_because(failure_point, "mkimage made no %s script image %s",
                         medium == MEDIUM_NAND ? "NAND" : "eMMC", name);
    script_image_place image = {(uint32_t)round_up_to_kib(size), *image_offset};
    extend_file(name, image.size);
    advance_image_offset(image_offset, image.size, name);
    return image;
}

// The image is written in place, around the partitions' data that are
// already there: the header from memory, the boot areas and the two script
// images copied to their image offsets.
void assemble_image(partial_output *image, const pack_names &names,
                    const script_image_place &nand, const script_image_place &emmc)
{
    const char *output = isp_info.output_name;
    const int fd = image->fd;
    if (!write_at(fd, &isp_info.header, ISP_HEADER_SIZE, ISP_HEADER_OFFSET))
        isp_fail_because(1376, "the header can't be written into %s: %s", output,
                         strerror(errno));
    const file_copy copies[] = {
        {isp_info.xboot_path, 0, XBOOT_AREA_SIZE, output, fd, 0, false},
        {isp_info.uboot_path, 0, UBOOT_AREA_SIZE, output, fd, XBOOT_AREA_SIZE, false},
        {names.nand_script, 0, nand.size, output, fd, nand.offset, false},
        {names.emmc_script, 0, emmc.size, output, fd, emmc.offset, false},
    };
    copy_files(copies, sizeof copies / sizeof copies[0]);
    finish_partial_output(image);
}

}  // namespace

int pack_image(int argc, char **argv)
{
    check_pack_arguments(argc, argv);

    pack_names names;
    temp_name(names.init_text, sizeof names.init_text, "tmp2");
    temp_name(names.init_image, sizeof names.init_image, "tmp3");
    temp_name(names.nand_script, sizeof names.nand_script, "isp_script_nand_");
    temp_name(names.emmc_script, sizeof names.emmc_script, "isp_script_emmc_");
    isp_info.header.header_flags |= HEADER_FLAG_USERDATA;

    // Every check of the arguments and files comes before any file is
    // changed: a refused run leaves every input as it was.
    uint32_t image_offset = ISP_HEADER_SIZE;
    hint_after_failure(pack_order_hint(argc, argv));
    check_output_is_writable(argv[2]);
    refuse_output_that_is_an_input(argc, argv);
    check_boot_loader(argv[3], {"xboot", XBOOT_AREA_SIZE, 1100, 1095,
                                isp_info.xboot_path}, &image_offset);
    check_boot_loader(argv[4], {"uboot", UBOOT_AREA_SIZE, 1119, 1114,
                                isp_info.uboot_path}, &image_offset);
    hint_after_failure("");
    read_partition_pairs(argc, argv);
    std::vector<int> missing;
    plan_table(&image_offset, &missing);

    make_and_pad_inputs(missing);
    // Written beside the final name and renamed when whole: a killed run
    // leaves no half image under that name.
    partial_output image = create_partial_output(isp_info.output_name, 1372);
    start_progress();
    digest_and_copy_partitions(image);

    script_image_place nand = add_script_image(names.nand_script, 0, 1228, &image_offset);
    script_image_place emmc = add_script_image(names.emmc_script, 1, 1243, &image_offset);
    make_init_script(nand.size, nand.offset, emmc.size, emmc.offset);
    assemble_image(&image, names, nand, emmc);
    for (const char *name : {names.init_text, names.init_image,
                             names.nand_script, names.emmc_script})
        remove_file(name);
    progress_end();
    print_pack_summary();
    print_made_empty(missing);
    return 0;
}
