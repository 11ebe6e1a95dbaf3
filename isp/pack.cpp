// pack_image: builds an ISP image from the two boot-loader files and pairs of
// partition file and partition size.  Input files are padded in place.
#include "isp.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <vector>

namespace {

struct pack_names {
    char init_text[64];    // the init script text
    char init_image[64];   // the init script image
    char nand_script[64];
    char emmc_script[64];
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

void check_output_is_writable(const char *output)
{
    if (strlen(output) >= SIZE_FILE_PATH)
        isp_fail(1069);
    strcpy(isp_info.output_name, output);
    FILE *fp = fopen(output, "wb");
    if (!fp)
        isp_fail_msg("Fail to open %s\n", output);
    fclose(fp);
    remove_file(output);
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

struct boot_loader_area {
    const char *label;
    uint32_t size;
    int missing_point;
    int too_long_point;
    char *stored_path;
};

void pad_boot_loader(const char *path, const boot_loader_area &area,
                     uint32_t *image_offset)
{
    uint64_t size;
    if (!query_file_size(path, &size))
        isp_fail(area.missing_point);
    if (round_up_to_kib(size) > area.size)
        isp_fail_msg("Error: %s size large than %d\n", area.label, (int)area.size);
    extend_file(path, area.size);
    *image_offset += area.size;
    if (strlen(path) >= SIZE_FILE_PATH)
        isp_fail(area.too_long_point);
    strcpy(area.stored_path, path);
}

void read_partition_pairs(int argc, char **argv)
{
    int index = 0;
    for (int p = 5; p < argc; p += 2, index++) {
        partition_info &entry = isp_info.header.partition_info[index];
        if (strlen(argv[p]) >= SIZE_FILE_PATH)
            isp_fail(1124);
        strcpy(isp_info.file_path[index], argv[p]);
        const char *slash = strrchr(argv[p], '/');
        snprintf(entry.file_name, sizeof entry.file_name, "%s",
                 slash ? slash + 1 : argv[p]);
        if (p + 1 >= argc)
            isp_fail(1133);
        entry.part_size = (uint32_t)strtoul(argv[p + 1], nullptr, 0);
    }
}

void fill_table(uint32_t *image_offset)
{
    uint32_t part_start = 0;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        partition_info &entry = isp_info.header.partition_info[i];
        if (entry.file_name[0] == '\0')
            continue;
        const char *path = isp_info.file_path[i];
        uint64_t size;
        if (!query_file_size(path, &size)) {
            host_run("touch %s", path);
            if (!query_file_size(path, &size))
                isp_fail(1208);
        }
        refuse_file_of_4_gib(path);
        entry.image_size = (uint32_t)round_up_to_kib(size);
        extend_file(path, entry.image_size);
        if (entry.part_size < entry.image_size)
            isp_fail_msg("Error: Assgined partition size is less than the image "
                         "size: %s, %u < %u\n",
                         entry.file_name, entry.part_size, entry.image_size);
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
    prefetch_partition_digests();
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        partition_info &entry = isp_info.header.partition_info[i];
        if (entry.file_name[0] != '\0')
            md5sum(isp_info.file_path[i], 0, 0, entry.md5);
    }
}

// Each partition file is read twice: for its digests, and when the image is
// joined.
void start_progress(void)
{
    uint64_t data = XBOOT_AREA_SIZE + UBOOT_AREA_SIZE;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        uint64_t size;
        if (isp_info.header.partition_info[i].file_name[0] != '\0' &&
            query_file_size(isp_info.file_path[i], &size))
            data += 2 * round_up_to_kib(size);
    }
    progress_start(data);
}

struct script_image {
    uint32_t size;
    uint32_t offset;
};

script_image add_script_image(const char *name, int medium, int failure_point,
                              uint32_t *image_offset)
{
    gen_script_main(name, medium);
    uint64_t size;
    if (!query_file_size(name, &size))
        isp_fail(failure_point);
    script_image image = {(uint32_t)round_up_to_kib(size), *image_offset};
    extend_file(name, image.size);
    advance_image_offset(image_offset, image.size, name);
    return image;
}

// The image is written in place: the header from memory, the boot areas,
// each partition's data and the two script images copied to their image
// offsets, several at once.
void assemble_image(const pack_names &names, const script_image &nand,
                    const script_image &emmc)
{
    const char *output = isp_info.output_name;
    const int fd = create_output(output, 1372);
    if (!write_at(fd, &isp_info.header, ISP_HEADER_SIZE, ISP_HEADER_OFFSET))
        isp_fail(1376);
    std::vector<file_copy> copies;
    copies.push_back({isp_info.xboot_path, 0, XBOOT_AREA_SIZE, output, fd, 0, false});
    copies.push_back({isp_info.uboot_path, 0, UBOOT_AREA_SIZE, output, fd,
                      XBOOT_AREA_SIZE, false});
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        if (entry.part_size != 0)
            copies.push_back({isp_info.file_path[i], 0, entry.image_size, output, fd,
                              entry.image_offset, false});
    }
    copies.push_back({names.nand_script, 0, nand.size, output, fd, nand.offset, false});
    copies.push_back({names.emmc_script, 0, emmc.size, output, fd, emmc.offset, false});
    copy_files(copies.data(), (int)copies.size());
    close_output(fd, output);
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

    uint32_t image_offset = ISP_HEADER_SIZE;
    check_output_is_writable(argv[2]);
    pad_boot_loader(argv[3], {"xboot", XBOOT_AREA_SIZE, 1100, 1095,
                              isp_info.xboot_path}, &image_offset);
    pad_boot_loader(argv[4], {"uboot", UBOOT_AREA_SIZE, 1119, 1114,
                              isp_info.uboot_path}, &image_offset);
    read_partition_pairs(argc, argv);
    start_progress();
    fill_table(&image_offset);

    script_image nand = add_script_image(names.nand_script, 0, 1228, &image_offset);
    script_image emmc = add_script_image(names.emmc_script, 1, 1243, &image_offset);
    make_init_script(nand.size, nand.offset, emmc.size, emmc.offset);
    assemble_image(names, nand, emmc);
    for (const char *name : {names.init_text, names.init_image,
                             names.nand_script, names.emmc_script})
        remove_file(name);
    progress_end();
    print_pack_summary();
    return 0;
}
