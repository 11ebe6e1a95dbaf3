// The table of commands and of the platform family's sub-commands, the
// look-up that checks a command's word count, and "ispkx progress".
#include "loader/command_table.h"

#include "base/model_error.h"
#include "base/numbers.h"
#include "loader/commands.h"

#include <cstdio>

namespace {

// Turns the words of a command into a call of its handler. run_command looks argv[0] up in this
// table, run_sub_command looks argv[1] up in a family's table, and both end in run_entry, which
// checks the word count before the handler runs. A handler can therefore index argv up to its
// entry's min_args without a check of its own. An "ispkx" command passes through twice, with the
// same unshifted argv each time.
const command_entry commands[] = {
    {"echo", 1, 16, do_echo, "echo [-n] [args..]", "echo args to console",
     "    - echo args to console; -n suppresses newline"},
    {"setenv", 2, 16, do_setenv, "setenv [-f] name [value ...]"},
    {"printenv", 1, 16, do_printenv, "printenv [name ...]"},
    {"setexpr", 3, 5, do_setexpr, "setexpr name value [+|- value]"},
    {"env", 2, 16, do_env, "env save | env set [-f] name [value ...]"},
    {"test", 1, 16, do_test, "test a = b | a != b | -z a | -n a | a -eq|-ne|-lt|-gt|-le|-ge b"},
    {"mw.b", 3, 4, do_mw_b, "mw.b address value [count]"},
    {"mw.l", 3, 4, do_mw_l, "mw.l address value [count]"},
    {"md.b", 2, 3, do_md_b, "md.b address [count]"},
    {"md5sum", 3, 4, do_md5sum, "md5sum address count [variable]"},
    {"aes", 6, 6, do_aes, "aes dec key_address source destination length"},
    {"source", 2, 2, do_source, "source address"},
    {"fatload", 5, 7, do_fatload, "fatload interface device address file [bytes [position]]"},
    {"fatinfo", 2, 3, do_fatinfo, "fatinfo interface [device]"},
    {"fatls", 2, 4, do_fatls, "fatls interface [device] [folder]"},
    {"tftpboot", 3, 3, do_tftpboot, "tftpboot address [server:]file"},
    {"usb", 2, 2, do_usb, "usb start"},
    {"nand", 2, 6, do_nand, "nand info|erase.chip|erase.part|bad|write|read|write.bblk|read.bblk|write.bhdr ..."},
    {"mtdparts", 1, 6, do_mtdparts, "mtdparts [default|delall|add nand0 size[@offset] name]"},
    {"mmc", 2, 6, do_mmc, "mmc dev|rescan|part|partconf|write|read ..."},
    {"gpt", 5, 5, do_gpt, "gpt write mmc 0 partitions"},
    {"uuid", 2, 2, do_uuid, "uuid variable"},
    {"ispkx", 2, 4, do_ispkx, "ispkx sanity_check|find_area|set_emmc_blk|progress|set_emmc_part_info ..."},
};

// The counts include both "ispkx" and the sub-command, so the 4 of "progress" leaves two figures.
// The "ispkx" row of the top table is checked first, and its range of 2 to 4 has to cover every
// row here.
const command_entry ispkx_commands[] = {
    {"sanity_check", 4, 4, do_ispkx_sanity_check, "ispkx sanity_check block_size total_size"},
    {"find_area", 4, 4, do_ispkx_find_area, "ispkx find_area start size"},
    {"set_emmc_blk", 4, 4, do_ispkx_set_emmc_blk, "ispkx set_emmc_blk name block_offset"},
    {"progress", 4, 4, do_ispkx_progress, "ispkx progress written verified"},
    {"set_emmc_part_info", 2, 2, do_ispkx_set_emmc_part_info, "ispkx set_emmc_part_info"},
};

// Names match exactly and the first match wins; null means no such name, and the callers choose
// the message.
const command_entry *find_entry(const command_entry *table, size_t n, const std::string &name)
{
    for (size_t i = 0; i < n; i++)
        if (name == table[i].name)
            return &table[i];
    return nullptr;
}

// The unit's loader takes at most 16 words a command, the command's own
// name counted; past that it prints the command's usage and fails with
// $? = 1, and the script goes on.
const int most_words = 16;

// The returned 1 becomes the command's status, so the caller carries on instead of seeing an
// exception. An entry without a summary, such as "setenv", prints just the "Usage:" part.
int print_usage(const command_entry &entry)
{
    if (entry.summary)
        printf("%s - %s\n\n", entry.name, entry.summary);
    printf("Usage:\n%s\n", entry.usage);
    if (entry.usage_detail)
        printf("%s\n", entry.usage_detail);
    return 1;
}

int run_entry(session &s, const arguments &argv, const command_entry &entry)
{
    const int count = (int)argv.size();
    // Tested before the entry's own range: 17 words exceed every max_args as well, and would
    // otherwise be rejected instead of giving the usage and status 1.
    if (count > most_words)
        return print_usage(entry);
    // The message leaves out argv[0] but counts a sub-command's name: "ispkx find_area 0" has 3
    // words where 4 are needed, and is reported as 2 arguments.
    if (count < entry.min_args || count > entry.max_args)
        reject("wrong number of arguments (%d) for \"%s\"; usage: %s", count - 1,
               argv[0].c_str(), entry.usage);
    return entry.handler(s, argv);
}

}  // namespace

int run_command(session &s, const arguments &argv)
{
    const command_entry *entry = find_entry(commands, std::size(commands), argv[0]);
    const std::string &name = argv[0];
    // These special messages depend on the look-up having failed, so a table entry with one of
    // these names would take precedence.
    if (!entry && (name == "while" || name == "until" || name == "for" || name == "do" ||
                   name == "done"))
        reject("\"%s\": the model lacks the shell's loops (while, until, for)", name.c_str());
    if (!entry && name == "!")
        reject("\"!\" before a command: the model lacks it");
    if (!entry && name.find('=') != std::string::npos)
        reject("\"%s\": the model lacks the shell's local variables (name=value); "
               "setenv sets a variable",
               name.c_str());
    if (!entry)
        reject("unknown command \"%s\"", name.c_str());
    // entry can't be null here, since reject throws.
    return run_entry(s, argv, *entry);
}

// Reads argv[1] unchecked, so a family's row in the top table needs a min_args of at least 2. The
// handler finds its own arguments from argv[2] on.
int run_sub_command(session &s, const arguments &argv, const command_entry *table, size_t n)
{
    const command_entry *entry = find_entry(table, n, argv[1]);
    if (!entry)
        reject("unknown sub-command \"%s %s\"", argv[0].c_str(), argv[1].c_str());
    return run_entry(s, argv, *entry);
}

int do_ispkx(session &s, const arguments &argv)
{
    return run_sub_command(s, argv, ispkx_commands);
}

int do_ispkx_progress(session &s, const arguments &argv)
{
    const uint64_t written = hex_argument(argv[2], "bytes written");
    const uint64_t verified = hex_argument(argv[3], "bytes verified");
    // Two zeros start a new count rather than adding nothing.
    if (written == 0 && verified == 0) {
        s.progress.restart();
        return 0;
    }
    // Without isp_size_total the total stays 0; the display then still adds up the bytes but draws
    // nothing.
    uint64_t total = 0;
    if (s.env.has("isp_size_total"))
        total = hex_argument(s.env.get("isp_size_total"), "isp_size_total");
    // The figures are increments, added to those before. With a total of 0x1000, a first call with
    // 0x800 written and 0 verified gives 2048 * 100 / 8192 = 25 %.
    s.progress.add(written, verified, total);
    return 0;
}
