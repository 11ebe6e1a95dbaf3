// Front end: checks the host utilities the tool can't work without, stamps
// the program-wide header record and runs the sub-command's operation.
#include "isp.h"

#include <cstdlib>
#include <cstring>

struct isp_info_record isp_info;
const char file_header_signature[17] = "Vantor_ISP_image";

// Zeroes the whole record, paths included, so it has to run before an operation fills anything in;
// pack_image, for one, only ORs its flag into header_flags.
void stamp_isp_info(void)
{
    memset(&isp_info, 0, sizeof isp_info);
    // The 16 characters take half of the 32-byte field; strncpy fills the rest with zeros.
    strncpy(isp_info.header.signature, file_header_signature,
            sizeof isp_info.header.signature);
}

// Fixes the third argument, as the table's function pointers take only argc and argv.
static int run_extract4update(int argc, char **argv)
{
    return extract4update(argc, argv, 0);
}

static int run_extract4tftpupdate(int argc, char **argv)
{
    return extract4update(argc, argv, 1);
}

struct sub_command {
    const char *name;
    int (*operation)(int argc, char **argv);
};

static const sub_command sub_commands[] = {
    {"pack_image", pack_image},
    {"unpack_image", unpack_image},
    {"extract4update", run_extract4update},
    {"extract4tftpupdate", run_extract4tftpupdate},
    {"gen_files_for_boot_from_storage", gen_files_for_boot_from_storage},
};

static void check_host_utilities(void)
{
    static const char *const utilities[] = {"mkimage", "md5sum"};
    printf("Check host utilities ...\n ");
    for (const char *utility : utilities) {
        // A non-zero status counts as not found and ends the run with 255, before any operation
        // has started.
        if (host_run_shown("\n", "\n", "which %s", utility) != 0) {
            printf("Error: please add path to %s in PATH. Current PATH:\n",
                   utility);
            host_run("echo $PATH");
            exit(255);
        }
    }
    printf("\n\n");
}

// The operation receives argv unshifted, so its own arguments begin at argv[2]. A missing
// sub-command returns 255 before the utilities are looked for; an unknown one returns 1 after that
// check.
int isp_main(int argc, char **argv)
{
    if (argc < 2) {
        printf("\n\nUsage:\n");
        printf("    %s sub_cmd ... \n\n", argv[0]);
        return 255;
    }
    check_host_utilities();
    stamp_isp_info();
    for (const sub_command &command : sub_commands)
        if (strcmp(argv[1], command.name) == 0)
            return command.operation(argc, argv);
    printf("Unknown sub_cmd: %s\n\n", argv[1]);
    return 1;
}
