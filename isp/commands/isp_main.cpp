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
#include <string>
#include <unistd.h>

// Turns the first command-line word into a call through one table, whose rows also supply the help
// texts. Control enters at isp_main, which answers a missing sub-command and --version at once. It
// then runs the utility check, the worker-count check and the header stamping, in that order,
// before it looks for a matching row. The chosen operation gets the whole argument vector, and its
// result becomes isp_main's. The small wrappers adapt an operation with an extra parameter to the
// table's signature.
static int run_extract4update(int argc, char **argv)
{
    return extract4update(argc, argv, 0);
}

// Shares extract4update with the wrapper above; only the last argument, 1 instead of 0, selects
// the TFTP form.
static int run_extract4tftpupdate(int argc, char **argv)
{
    return extract4update(argc, argv, 1);
}

// Declared ahead because the table holds its address while its body walks the table.
static int print_help(int argc, char **argv);

// One row of the dispatch table. The operation receives argv unshifted: argv[1] is the
// sub-command's name and its own arguments start at argv[2].
struct sub_command {
    const char *name;
    int (*operation)(int argc, char **argv);
    // An empty string means no arguments. It must not be null in a row that has a summary, since
    // both help printers dereference it.
    const char *arguments;  // for "isp help"
    // Null keeps a row out of the "isp help" list and out of "isp SUB --help"; the aliases --help
    // and -h use this.
    const char *summary;
    // May be null, in which case only the usage and the summary are printed.
    const char *notes;      // for "isp SUB --help", after the summary
};

// The unit geometry that info and verify check an ISP image against.
#define UNIT_OPTIONS_NOTE                                                              \
    "--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] or --emmc SIZE (sizes as pack_image\n"      \
    "takes them; erase blocks of 128K and no bad blocks unless given) also checks\n"   \
    "that an ISP image fits such a unit: on NAND the size that the unit's sanity\n"    \
    "check requires (the partitions and 1/32 more for bad blocks) against the good\n" \
    "blocks after block 0, and the last boot-area entry in whole erase blocks; on\n"  \
    "eMMC the partition table against the device.\n"

const char update_notes[] =
    "MODE is aes_none (plain), aes_random (a fresh random key), a key of 32\n"
    "lower-case hex digits, or a pass phrase (its MD5 digest is the key).  So that\n"
    "the secret is not on the command line, where every user of the machine can\n"
    "see it, MODE may also be\n"
    "  --pass-file=PATH   the key or pass phrase is the content of the file PATH\n"
    "                     (one line end at its end is dropped)\n"
    "  --pass-env=NAME    the key or pass phrase is the value of the environment\n"
    "                     variable NAME\n"
    "PARTITION names a partition of the image's table; at most 111.\n";

// Names are compared whole and the first match wins, so each must be unique. The order of the rows
// is also the order of the help list.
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
     "derives a folder of TFTP update files (never encrypted)", update_notes},
    {"gen_files_for_boot_from_storage", gen_files_for_boot_from_storage,
     "IMAGE OUTPUT_FOLDER",
     "writes the first MiB as ISPBOOOT.BIN and every partition into KX_IMGS",
     "An existing OUTPUT_FOLDER is replaced once the new one is whole.\n"},
    {"info", show_file_info, "FILE [--json] [--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] | --emmc SIZE]",
     "shows what an ISP image, update file or TFTP update folder holds",
     "--json (before or after FILE) prints one JSON document.\n" UNIT_OPTIONS_NOTE},
    {"verify", verify_file, "FILE [--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] | --emmc SIZE]",
     "checks an ISP image, update file or TFTP update folder; status 0 when intact",
     UNIT_OPTIONS_NOTE},
    {"help", print_help, "", "shows this list (also --help, -h)", nullptr},
    {"--help", print_help, nullptr, nullptr, nullptr},
    {"-h", print_help, nullptr, nullptr, nullptr},
};

// "isp SUB --help": the sub-command's own usage.
static int print_sub_command_help(const sub_command &command, char **argv)
{
    // The first %s after the name is the separating space, left out when there are no arguments:
    // "isp help --help" prints "Usage: isp help" with nothing trailing.
    printf("Usage: %s %s%s%s\n    %s\n", argv[0], command.name,
           *command.arguments ? " " : "", command.arguments, command.summary);
    if (command.notes)
        printf("\n%s", command.notes);
    return 0;
}

static int print_help(int, char **argv)
{
    printf("Usage: %s SUB_COMMAND ARGUMENTS...\n\n", argv[0]);
    // The summary test also guards the dereference of arguments, which is null in the alias rows.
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

// Returns the first utility that is missing (its message printed), or
// nullptr when all are there.
static const char *check_host_utilities(void)
{
    static const char *const utilities[] = {"mkimage", "md5sum"};
    printf("Check host utilities ...\n ");
    for (const char *utility : utilities) {
        // Any non-zero status counts as missing, and the first such utility ends the check:
        // without mkimage, md5sum is not looked for.
        if (host_run_shown("\n", "\n", "which %s", utility) != 0) {
            printf("Error: please add path to %s in PATH. Current PATH:\n",
                   utility);
            host_run("echo $PATH");
            return utility;
        }
    }
    printf("\n\n");
    return nullptr;
}

// "info FILE --json" keeps standard output for its one JSON document: the
// check's lines go to standard error there, and a missing utility is
// reported in the document.
static void check_host_utilities_for(int argc, char **argv)
{
    bool json = false;
    // Starts after the sub-command, so --json counts at any later position. argv[1] is there
    // because isp_main has already returned when argc is below 2.
    for (int i = 2; i < argc; i++)
        json = json || (strcmp(argv[1], "info") == 0 && strcmp(argv[i], "--json") == 0);
    int saved_stdout = -1;
    if (json) {
        // Text still buffered must leave before descriptor 1 is switched, or it would come out on
        // standard error.
        fflush(stdout);
        // The switch is made on the descriptor, not on the stdio stream, so child processes that
        // inherit it write to standard error as well.
        saved_stdout = dup(STDOUT_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    const char *missing = check_host_utilities();
    if (saved_stdout >= 0) {
        // Pushes out the check's own lines while descriptor 1 still leads to standard error;
        // flushed after the dup2 below, they would land in front of the JSON document.
        fflush(stdout);
        dup2(saved_stdout, STDOUT_FILENO);
        close(saved_stdout);
        // Reported only after standard output is restored, so the document reaches the script that
        // reads it.
        if (missing) {
            const std::string message = "Error: please add path to " +
                                        std::string(missing) + " in PATH.";
            print_failure_as_json(message.c_str(), 0, "");
        }
    }
    // Applies with and without --json: no operation runs when a utility is missing, and the exit
    // status is 255 both times.
    if (missing)
        exit(255);
}

// Returns 255 without a sub-command, 1 for an unknown one and otherwise whatever the operation
// returns.
int isp_main(int argc, char **argv)
{
    if (argc < 2) {
        printf("\n\nUsage:\n");
        printf("    %s sub_cmd ... \n\n", argv[0]);
        printf("Run \"%s help\" for the sub-commands and what they do.\n", argv[0]);
        return 255;
    }
    // Answered before the utility check, so the version can be asked for on a host without
    // mkimage. "isp help" comes later and does need the check to pass.
    if (strcmp(argv[1], "--version") == 0)
        return print_version();
    check_host_utilities_for(argc, argv);
    pool_worker_count();  // a malformed ISP_WORKERS is refused before any work
    // Must precede the operation: pack_image, for one, ORs its flag into the header flags of the
    // shared isp_info and fills in the partition table there.
    stamp_isp_info();
    for (const sub_command &command : sub_commands) {
        if (strcmp(argv[1], command.name) != 0)
            continue;
        // Takes exactly three words: "isp info --help" prints the usage, while in "isp info FILE
        // --help" the word is passed on to the operation. An alias row has no summary, so "isp -h
        // --help" falls through to print_help.
        if (argc == 3 && strcmp(argv[2], "--help") == 0 && command.summary)
            return print_sub_command_help(command, argv);
        return command.operation(argc, argv);
    }
    printf("Unknown sub_cmd: %s\n\n", argv[1]);
    printf("Run \"%s help\" for the list of sub-commands.\n", argv[0]);
    return 1;
}
