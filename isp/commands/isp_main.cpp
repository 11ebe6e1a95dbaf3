// Front end: checks the host utilities the tool can't work without, stamps
// the program-wide header record and runs the sub-command's operation.
#include "commands/commands.h"

#include "commands/version.h"
#include "engine/work_pool.h"
#include "host/host_command.h"
#include "isp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The table's function pointers take only argc and argv, so these two wrappers supply the third
// argument that tells the update file (0) from the TFTP folder (1).
static int run_extract4update(int argc, char **argv)
{
    return extract4update(argc, argv, 0);
}

static int run_extract4tftpupdate(int argc, char **argv)
{
    return extract4update(argc, argv, 1);
}

// Declared ahead because the table below points to print_help, which in turn walks the table.
static int print_help(int argc, char **argv);

// A null summary marks an alias: it can be called but is neither listed by "isp help" nor given a
// usage of its own. An entry with a summary needs non-null arguments, if only "", because the help
// functions read their first character.
struct sub_command {
    const char *name;
    int (*operation)(int argc, char **argv);
    const char *arguments;  // for "isp help"
    const char *summary;
    const char *notes;      // for "isp SUB --help", after the summary
    // info and verify only read: they run no host utility, so they work
    // where mkimage is not installed.
    bool runs_host_utilities = true;
};

// The unit geometry that info and verify check an ISP image against.
#define UNIT_OPTIONS_NOTE                                                              \
    "--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] or --emmc SIZE (sizes as pack_image\n"     \
    "takes them, up to 1T; erase blocks of 128K and no bad blocks unless given)\n"     \
    "also checks that an ISP image fits such a unit: on NAND the size that the\n"      \
    "unit's sanity check requires (the partitions and 1/32 more for bad blocks)\n"     \
    "against the good blocks after block 0, and the last boot-area entry in whole\n"   \
    "erase blocks; on eMMC the partition table against the device.\n"

// This is a macro rather than a constant so that the preprocessor can join it to the string
// literals beside it in the notes.
#define PARTITION_NOTE "PARTITION names a partition of the image's table; at most 111.\n"

const char update_notes[] =
    "MODE is aes_none (plain), aes_random (a fresh random key), a key of 32\n"
    "lower-case hex digits, or a pass phrase (its MD5 digest is the key).  So that\n"
    "the secret is not on the command line, where every user of the machine can\n"
    "see it, MODE may also be\n"
    "  --pass-file=PATH   the key or pass phrase is the content of the file PATH\n"
    "                     (one line end at its end is dropped)\n"
    "  --pass-env=NAME    the key or pass phrase is the value of the environment\n"
    "                     variable NAME\n" PARTITION_NOTE;

// The order here is the order of the help list. An entry that leaves out the last field gets true,
// so the help entries also go through the utility check, while info and verify turn it off. A new
// sub-command that runs mkimage or md5sum must keep the default.
static const sub_command sub_commands[] = {
    {"pack_image", pack_image,
     "OUTPUT XBOOT UBOOT [PARTITION_FILE PART_SIZE]...",
     "packs the boot loaders and the partition files into an ISP image",
     "The scripts load the image by OUTPUT's file name from the root of the unit's\n"
     "storage.  XBOOT (at most 64 KiB), UBOOT (at most 960 KiB) and the partition\n"
     "files are padded in place; a missing partition file is made empty.\n"
     "PART_SIZE: a whole number in decimal, 0x hexadecimal or 0 octal, optionally\n"
     "followed by K, M or G (KiB, MiB, GiB); below 4 GiB.\n"
     "Partition names (the files' last path components) and OUTPUT's file name\n"
     "hold only letters, digits and . _ - +, and each partition name is given once.\n"},
    {"unpack_image", unpack_image, "IMAGE OUTPUT_FOLDER [--force]",
     "splits an ISP image into its files and a script isp.sh that packs them again",
     "An existing OUTPUT_FOLDER is replaced once the new one is whole.  A folder that\n"
     "is not empty and holds no isp.sh of an earlier unpack_image is refused unless\n"
     "--force is given.\n"},
    {"extract4update", run_extract4update,
     "MODE IMAGE UPDATE_FILE [PARTITION]...",
     "derives an update file for the named partitions (MODE: aes_none, aes_random, a "
     "key of 32 hex digits or a pass phrase)", update_notes},
    {"extract4tftpupdate", run_extract4tftpupdate,
     "MODE IMAGE OUTPUT_FOLDER [PARTITION]...",
     "derives a folder of TFTP update files (never encrypted)",
     "MODE is aes_none: a TFTP update folder is never encrypted.  Any other mode\n"
     "(aes_random, a key, a pass phrase, --pass-file=, --pass-env=) is overruled:\n"
     "a warning, a pause of 5 seconds, then the folder is written plain.\n" PARTITION_NOTE},
    {"gen_files_for_boot_from_storage", gen_files_for_boot_from_storage,
     "IMAGE OUTPUT_FOLDER",
     "writes the first MiB as ISPBOOOT.BIN and every partition into KX_IMGS",
     "An existing OUTPUT_FOLDER is replaced once the new one is whole.\n"},
    {"info", show_file_info, "FILE [--json] [--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] | --emmc SIZE]",
     "shows what an ISP image, update file or TFTP update folder holds",
     "--json (before or after FILE) prints one JSON document.\n" UNIT_OPTIONS_NOTE, false},
    {"verify", verify_file, "FILE [--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] | --emmc SIZE]",
     "checks an ISP image, update file or TFTP update folder; status 0 when intact",
     UNIT_OPTIONS_NOTE, false},
    {"help", print_help, "", "shows this list (also --help, -h)", nullptr},
    {"--help", print_help, nullptr, nullptr, nullptr},
    {"-h", print_help, nullptr, nullptr, nullptr},
};

// "isp SUB --help": the sub-command's own usage.
static int print_sub_command_help(const sub_command &command, char **argv)
{
    // The space after the name is printed only when arguments follow, so "help" leaves no blank at
    // the line's end.
    printf("Usage: %s %s%s%s\n    %s\n", argv[0], command.name,
           *command.arguments ? " " : "", command.arguments, command.summary);
    // The notes may be null, as they are for "help".
    if (command.notes)
        printf("\n%s", command.notes);
    return 0;
}

// The argument count is unused but keeps the signature that the table's operation pointer
// requires.
static int print_help(int, char **argv)
{
    printf("Usage: %s SUB_COMMAND ARGUMENTS...\n\n", argv[0]);
    for (const sub_command &command : sub_commands)
        if (command.summary)
            printf("  %s%s%s\n      %s\n", command.name, *command.arguments ? " " : "",
                   command.arguments, command.summary);
    printf("  --version\n      prints the version (no utility check)\n");
    printf("\nISP_SCRIPT_KEY (32 lower-case hex digits), when set, replaces the "
           "built-in script key of update packages.\n");
    printf("ISP_WORKERS (1 to %d), when set, is the number of workers instead of one "
           "per core.\n", MAX_POOL_WORKERS);
    return 0;
}

// The package that brings each utility, named after the message for a
// missing one.
struct host_utility {
    // The name is both what "which" looks up and what the error message shows; the package appears
    // only in the install hint.
    const char *name;
    const char *package;
};

static const host_utility host_utilities[] = {
    {"mkimage", "u-boot-tools"},
    {"md5sum", "coreutils"},
};

// Ends the run with status 255 when a utility is missing.
static void check_host_utilities(void)
{
    printf("Check host utilities ...\n ");
    for (const host_utility &utility : host_utilities) {
        // A status other than 0 from "which" means that PATH doesn't lead to the utility. The
        // first one missing ends the run, so a second one is reported only on the next run.
        if (host_run_shown("\n", "\n", "which %s", utility.name) != 0) {
            printf("Error: please add path to %s in PATH. Current PATH:\n", utility.name);
            // getenv gives null when PATH is not set, and null must not reach printf's %s.
            const char *path = getenv("PATH");
            printf("%s\n", path ? path : "");  // the line "echo $PATH" printed
            printf("%s comes with the package %s (Debian, Ubuntu: sudo apt install %s).\n",
                   utility.name, utility.package, utility.package);
            // This ends the process from inside the check, so isp_main neither stamps the header
            // record nor starts an operation.
            exit(255);
        }
    }
    printf("\n\n");
}

int isp_main(int argc, char **argv)
{
    // Without a sub-command argv[1] is null, so this test must come before the comparisons below.
    if (argc < 2) {
        printf("\n\nUsage:\n");
        printf("    %s sub_cmd ... \n\n", argv[0]);
        printf("Run \"%s help\" for the sub-commands and what they do.\n", argv[0]);
        return 255;
    }
    // Answered ahead of the table lookup, so the version is printed even where mkimage is missing
    // or ISP_WORKERS is malformed. Further arguments are ignored.
    if (strcmp(argv[1], "--version") == 0)
        return print_version();
    // Only an exact name matches; a null pointer after the loop means that the sub-command is
    // unknown.
    const sub_command *command = nullptr;
    for (const sub_command &candidate : sub_commands) {
        if (strcmp(argv[1], candidate.name) == 0) {
            command = &candidate;
            break;
        }
    }
    // An unknown sub-command is checked too: with mkimage missing, the run ends here with status
    // 255 and never reaches the "Unknown sub_cmd" message and its status 1.
    if (!command || command->runs_host_utilities)
        check_host_utilities();
    pool_worker_count();  // a malformed ISP_WORKERS is refused before any work
    // This has to precede the operation, since pack_image, for one, adds its flag and its
    // partition table to the same isp_info.header.
    stamp_isp_info();
    if (command) {
        // The word --help counts only as the sole argument: "isp info FILE --help" goes to the
        // operation instead. Aliases have no summary, so "isp -h --help" prints the whole list. As
        // the utility check has already run, "isp pack_image --help" needs mkimage while "isp info
        // --help" does not.
        if (argc == 3 && strcmp(argv[2], "--help") == 0 && command->summary)
            return print_sub_command_help(*command, argv);
        // The operation gets argv unshifted, so its own arguments start at argv[2], and its result
        // becomes the return value.
        return command->operation(argc, argv);
    }
    // Status 1 tells a mistyped sub-command from the 255 given when there is none at all.
    printf("Unknown sub_cmd: %s\n\n", argv[1]);
    printf("Run \"%s help\" for the list of sub-commands.\n", argv[0]);
    return 1;
}
