// gen_files_for_boot_from_storage: the first MiB of an image (xboot and
// uboot areas) as ISPBOOOT.BIN, and each non-empty partition as a file of
// its own in the sub-folder KX_IMGS.
#include "commands/commands.h"

#include "engine/file_copy.h"
#include "format/header.h"
#include "host/failure.h"
#include "host/host_command.h"
#include "host/partial_output.h"
#include "host/progress.h"
#include "isp.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

int gen_files_for_boot_from_storage(int argc, char **argv)
{
    load_input_image(argc, argv, "", 2204, 2209);
    const char *input = argv[2];
    const char *folder = argv[3];
    // An empty name names no folder to write.
    if (folder[0] == '\0')
        isp_fail_msg("Error: the output folder name is empty.\n");

    // Names come from the image: all are checked before anything is written.
    const partition_info *table = isp_info.header.partition_info;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        char name[SIZE_PARTITION_NAME];
        read_partition_name(&table[i], name);
        if (table[i].image_size != 0)
            check_partition_name_is_safe(name);
    }

    // Written beside the folder and put in its place when whole: a killed
    // run leaves no half set of files under its name.
    partial_output output = create_partial_folder(folder);
    const std::string images = output.temporary + "/KX_IMGS";
    if (mkdir(images.c_str(), 0777) != 0) {
        const int error = errno;
        isp_fail_msg("Error: can't create %s: %s\n", name_for_messages(images).c_str(),
                     strerror(error));
    }

    // Each file holds what the image has of its range, as a copy with dd
    // would: an image that ends early gives a shorter file.
    std::vector<std::string> targets;
    std::vector<file_copy> copies;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        if (table[i].image_size == 0)
            continue;
        char name[SIZE_PARTITION_NAME];
        read_partition_name(&table[i], name);
        targets.push_back(images + "/" + name);
        copies.push_back({input, table[i].image_offset, table[i].image_size, nullptr,
                          -1, 0, true});
    }
    targets.push_back(images + "/../ISPBOOOT.BIN");
    copies.push_back({input, 0, ISP_HEADER_OFFSET, nullptr, -1, 0, true});
    for (size_t i = 0; i < copies.size(); i++)
        copies[i].target = targets[i].c_str();
    progress_start(bytes_to_copy(copies.data(), (int)copies.size()));
    copy_files(copies.data(), (int)copies.size());
    progress_end();
    finish_partial_output(&output);
    host_run("find %s -name '*' -type f -print0 | xargs -0 ls -lF", folder);
    return 0;
}
