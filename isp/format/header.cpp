// Reading the 16 KiB header of an existing image, and the check that keeps
// names taken from an image inside the output folder.
#include "format/header.h"

#include "format/arguments.h"
#include "host/failure.h"
#include "host/files.h"
#include "isp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Fills the shared isp_info.header from a file and vets the names found in its table. Both
// load_isp_header and load_input_image end up in load_header_at, which reads the whole header
// before it compares the signature. A name is first copied out by read_partition_name, because
// check_partition_name_is_safe needs terminated text.
void load_isp_header(const char *path, int seek_failure_point,
                     int read_failure_point)
{
    load_header_at(path, ISP_HEADER_OFFSET, seek_failure_point,
                   read_failure_point);
}

void load_header_at(const char *path, long offset, int seek_failure_point,
                    int read_failure_point)
{
    FILE *fp = fopen(path, "rb");
    if (!fp)
        fail_cant_open(path);
    if (fseek(fp, offset, SEEK_SET) != 0)
        isp_fail_because(seek_failure_point, "%s can't be positioned at its header "
                         "(byte 0x%lx): %s", path, offset, strerror(errno));
    // Seeking past the end of a file succeeds, so a file that is too short shows up here as a
    // short read; ferror tells a read error from a plain end of file.
    if (fread(&isp_info.header, 1, ISP_HEADER_SIZE, fp) != ISP_HEADER_SIZE) {
        if (ferror(fp))
            isp_fail_because(read_failure_point, "the header of %s (0x%x bytes at "
                             "0x%lx) can't be read: %s", path, ISP_HEADER_SIZE, offset,
                             strerror(errno));
        isp_fail_because(read_failure_point, "%s ends before the end of its header "
                         "(0x%x bytes at 0x%lx); it is no whole %s", path,
                         ISP_HEADER_SIZE, offset,
                         offset == 0 ? "update file" : "ISP image");
    }
    fclose(fp);
    if (memcmp(&isp_info.header, file_header_signature,
               sizeof file_header_signature) != 0)
        isp_fail_msg("Error: %s doesn't have correct signature.\n", path);
}

// The output folder is replaced whole: an input inside it would be lost.
void load_input_image(int argc, char **argv, const char *more_arguments,
                      int seek_failure_point, int read_failure_point)
{
    // argv holds the program, the sub-command, the input and the output folder, hence at least
    // four entries.
    if (argc < 4)
        fail_with_usage(argv, ("input output_folder" + std::string(more_arguments)).c_str(),
                        "an existing output_folder is replaced once the new one is whole.");
    load_isp_header(argv[2], seek_failure_point, read_failure_point);
    refuse_output_over_input(argv[3], argv[2], true);
}

void read_partition_name(const struct partition_info *entry,
                         char name[SIZE_PARTITION_NAME])
{
    // The field has no terminator when all 32 bytes are used; the length is then 32 and the zero
    // goes into name[32], the last byte of the buffer.
    size_t length = strnlen(entry->file_name, sizeof entry->file_name);
    memcpy(name, entry->file_name, length);
    name[length] = '\0';
}

void check_partition_name_is_safe(const char *name)
{
    // With "/" excluded the name is a single path component, so only the exact names "." and ".."
    // are special; "a..b" passes.
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
        strchr(name, '/'))
        isp_fail_msg("Error: the image names a partition \"%s\", which is not "
                     "a plain file name; nothing was written.\n",
                     printable_name(name).c_str());
}
