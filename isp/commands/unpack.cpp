// unpack_image: splits an image into its files in a fresh folder, with the
// script isp.sh that packs them again.
#include "commands/commands.h"

#include "engine/file_copy.h"
#include "format/header.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/host_command.h"
#include "host/partial_output.h"
#include "host/progress.h"
#include "isp.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Characters that the shell never interprets inside a word.
bool is_shell_safe(const char *name)
{
    if (name[0] == '\0')
        return false;
    for (const char *p = name; *p; p++)
        if (!isalnum((unsigned char)*p) && !strchr("_-.,:+@%/=", *p))
            return false;
    return true;
}

void write_repack_script(const std::string &script_path,
                         const char names[][SIZE_PARTITION_NAME], int count)
{
    const std::string shown = name_for_messages(script_path);
    FILE *fp = fopen(script_path.c_str(), "w");
    if (!fp)
        isp_fail_msg("Error: Can't create %s: %s\n", shown.c_str(), strerror(errno));
    fprintf(fp, "#!/bin/sh\n\n");
    fprintf(fp, "# cp -f new_file . \n\n");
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
    if (!close_written_stream(fp))
        isp_fail_msg("Error: Can't write %s: %s\n", shown.c_str(), strerror(errno));
}

// Each file holds what the image has of its range: an image that ends
// early gives a shorter file, as a copy with dd would.
file_copy extraction(const char *input, const std::string &target,
                     uint32_t offset, uint32_t size)
{
    return {input, offset, size, target.c_str(), -1, 0, true};
}

// The output folder is replaced whole once the files are written: only a
// folder that unpack_image made (it holds isp.sh), an empty one, or any with
// --force.
void refuse_folder_not_made_by_unpack(const char *folder)
{
    struct stat st;
    if (lstat(folder, &st) != 0)
        return;  // nothing there yet
    if (!S_ISDIR(st.st_mode))
        isp_fail_msg("Error: the output folder %s exists and is no folder; "
                     "unpack_image would remove it. Choose another output folder, or "
                     "add --force to replace it.\n", folder);
    bool empty = true;
    if (DIR *dir = opendir(folder)) {
        while (struct dirent *entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                empty = false;
                break;
            }
        closedir(dir);
    }
    if (empty)
        return;
    const std::string script = std::string(folder) + "/isp.sh";
    if (lstat(script.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return;  // an earlier unpack: unpacked anew as always
    isp_fail_msg("Error: the output folder %s is not empty and holds no isp.sh of an "
                 "earlier unpack_image; unpack_image replaces the folder and would "
                 "delete its files. Choose another output folder, or add --force to "
                 "replace it.\n", folder);
}

}  // namespace

int unpack_image(int argc, char **argv)
{
    // "--force", anywhere after the sub-command, lets a folder of other files
    // be replaced.
    bool force = false;
    std::vector<char *> words;
    for (int i = 0; i < argc; i++) {
        if (i >= 2 && strcmp(argv[i], "--force") == 0)
            force = true;
        else
            words.push_back(argv[i]);
    }
    words.push_back(nullptr);
    argc = (int)words.size() - 1;
    argv = words.data();

    load_input_image(argc, argv, " [--force]", 1462, 1467);
    const char *input = argv[2];
    const char *folder = argv[3];

    // Names come from the image: all are checked before anything is written.
    static char names[NUM_OF_PARTITION][SIZE_PARTITION_NAME];
    const partition_info *table = isp_info.header.partition_info;
    int count = 0;
    while (count < NUM_OF_PARTITION && table[count].image_offset != 0) {
        read_partition_name(&table[count], names[count]);
        check_partition_name_is_safe(names[count]);
        count++;
    }
    if (!force)
        refuse_folder_not_made_by_unpack(folder);

    // Written beside the folder and put in its place when whole: a killed
    // run leaves no half folder under its name, and an earlier one stays
    // until then.
    partial_output output = create_partial_folder(folder);
    if (!output.in_place)
        printf("%s is written as %s, renamed to %s when whole\n", folder,
               output.temporary.c_str(), output.path.c_str());
    const std::string written = output.temporary;
    std::vector<std::string> targets;
    for (int i = 0; i < count; i++)
        targets.push_back(written + "/" + names[i]);
    targets.push_back(written + "/xboot0");
    targets.push_back(written + "/uboot0");
    std::vector<file_copy> copies;
    for (int i = 0; i < count; i++)
        copies.push_back(extraction(input, targets[i], table[i].image_offset,
                                    table[i].image_size));
    copies.push_back(extraction(input, targets[count], 0, XBOOT_AREA_SIZE));
    copies.push_back(extraction(input, targets[count + 1], XBOOT_AREA_SIZE,
                                UBOOT_AREA_SIZE));
    progress_start(bytes_to_copy(copies.data(), (int)copies.size()));
    copy_files(copies.data(), (int)copies.size());
    progress_end();

    std::string script_path = written + "/isp.sh";
    write_repack_script(script_path, names, count);
    make_executable(script_path.c_str());
    finish_partial_output(&output);
    host_run_shown("\n\n", "\n", "ls -lFh %s", folder);
    return 0;
}
