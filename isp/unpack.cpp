// unpack_image: splits an image into its files in a fresh folder, with the
// script isp.sh that packs them again.
#include "isp.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Characters that the shell never interprets inside a word.
bool is_shell_safe(const char *name)
{
    // Unquoted, an empty name would vanish from the command line and shift the words after it.
    if (name[0] == '\0')
        return false;
    for (const char *p = name; *p; p++)
        if (!isalnum((unsigned char)*p) && !strchr("_-.,:+@%/=", *p))
            return false;
    return true;
}

// Entry i of names must belong to entry i of the table in isp_info, since the part size is read
// from there.
void write_repack_script(const std::string &script_path,
                         const char names[][SIZE_PARTITION_NAME], int count)
{
    FILE *fp = fopen(script_path.c_str(), "w");
    if (!fp)
        isp_fail_msg("Error: Can't create %s\n", script_path.c_str());
    fprintf(fp, "#!/bin/sh\n\n");
    fprintf(fp, "# cp -f new_file . \n\n");
    // The relative paths hold when the script is run inside the unpacked folder, with isp in the
    // folder above.
    fprintf(fp, "../isp pack_image ISPBOOOT.BIN \\\n");
    fprintf(fp, "    xboot0 uboot0");
    for (int i = 0; i < count; i++) {
        // Ordinary names stand as they are; others are quoted for the shell.
        char word[4 * SIZE_PARTITION_NAME + 8];
        if (is_shell_safe(names[i]))
            snprintf(word, sizeof word, "%.32s", names[i]);
        else
            host_quote(names[i], word, sizeof word);
        fprintf(fp, " \\\n    %-15s 0x%x", word,
                isp_info.header.partition_info[i].part_size);
    }
    fprintf(fp, "\n\n");
    // Buffered text may reach the disk only at fclose, so a full disk can show up here first.
    if (fclose(fp) != 0)
        isp_fail_msg("Error: Can't write %s\n", script_path.c_str());
}

// Copies whole KiB, so offset and size must be multiples of 1024: offset 0x100400 becomes
// skip=1025.
void extract(const char *input, const char *folder, const char *name,
             uint32_t offset, uint32_t size)
{
    host_run("dd if=%s of=%s/%s bs=1024 skip=%u count=%u" HOST_QUIET, input,
             folder, name, offset / 1024, size / 1024);
}

}  // namespace

int unpack_image(int argc, char **argv)
{
    load_input_image(argc, argv, 1462, 1467);
    const char *input = argv[2];
    const char *folder = argv[3];

    // Names come from the image: all are checked before anything is written.
    static char names[NUM_OF_PARTITION][SIZE_PARTITION_NAME];
    const partition_info *table = isp_info.header.partition_info;
    int count = 0;
    // The first entry with a zero offset ends the table; entries behind it are not looked at.
    while (count < NUM_OF_PARTITION && table[count].image_offset != 0) {
        read_partition_name(&table[count], names[count]);
        check_partition_name_is_safe(names[count]);
        count++;
    }

    // Removing the folder first keeps files of an earlier run from mixing with the new ones.
    if (host_run_shown("", "\n", "rm -rf %s && mkdir -p %s", folder, folder) != 0) {
        printf("Error: Can't create folder %s\n", folder);
        return -1;
    }
    for (int i = 0; i < count; i++)
        extract(input, folder, names[i], table[i].image_offset,
                table[i].image_size);
    // The two boot pieces have no table entry here: they lie at fixed places, xboot0 at the start
    // of the image and uboot0 directly behind its area.
    extract(input, folder, "xboot0", 0, XBOOT_AREA_SIZE);
    extract(input, folder, "uboot0", XBOOT_AREA_SIZE, UBOOT_AREA_SIZE);

    std::string script_path = std::string(folder) + "/isp.sh";
    // Takes the same names and count as the extraction, so its lines match the files just written,
    // in table order.
    write_repack_script(script_path, names, count);
    host_run("chmod +x %s", script_path.c_str());
    host_run_shown("\n\n", "\n", "ls -lFh %s", folder);
    return 0;
}
