// ispsim: runs the scripts of ISP images and update packages on a modelled
// unit (boot loader, RAM, NAND or eMMC) kept in a state folder. Each
// sub-command is a row of the table below: its name, handler and usage.
#include "base/files.h"
#include "base/model_error.h"
#include "base/numbers.h"
#include "base/progress.h"
#include "boot_command.h"
#include "loader/entries.h"
#include "model/partition_contents.h"
#include "model/scratch_unit.h"
#include "model/unit.h"
#include "project_version.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options after the command, as name -> value ("" for flags).
class option_list {
public:
    option_list(int argc, char **argv, const std::vector<std::string> &with_value,
                const std::vector<std::string> &flags)
    {
        for (int i = 0; i < argc; i++) {
            const std::string name = argv[i];
            if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                values_[name] = "";
            } else if (std::find(with_value.begin(), with_value.end(), name) != with_value.end()) {
                if (i + 1 >= argc)
                    throw usage_error(name + " needs a value");
                values_[name] = argv[++i];
            } else {
                throw usage_error("unknown option " + name);
            }
        }
    }
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    std::string get(const std::string &name, const std::string &fallback = "") const
    {
        auto it = values_.find(name);
        return it == values_.end() ? fallback : it->second;
    }
    std::string required(const std::string &name) const
    {
        if (!has(name))
            throw usage_error(name + " is required");
        return get(name);
    }
    uint64_t number(const std::string &name, uint64_t fallback) const
    {
        if (!has(name))
            return fallback;
        uint64_t value;
        if (!parse_number(get(name), &value))
            throw usage_error(name + " takes a decimal or 0x hexadecimal number, not \"" +
                              get(name) + "\"");
        return value;
    }
    // A size: a number, optionally followed by K, M or G, as isp takes them.
    uint64_t size(const std::string &name, uint64_t fallback) const
    {
        if (!has(name))
            return fallback;
        std::string text = get(name);
        unsigned shift = 0;
        const char unit = text.empty() ? 0 : (char)toupper((unsigned char)text.back());
        if (unit == 'K' || unit == 'M' || unit == 'G') {
            shift = unit == 'K' ? 10 : unit == 'M' ? 20 : 30;
            text.pop_back();
        }
        uint64_t value;
        if (!parse_number(text, &value) || value > (UINT64_MAX >> shift))
            throw usage_error(name + " takes a size (decimal or 0x hexadecimal, optionally "
                              "followed by K, M or G), not \"" + get(name) + "\"");
        return value << shift;
    }

private:
    std::map<std::string, std::string> values_;
};

// What the model made of the sizes given: a NAND of any whole number of
// erase blocks works for isp, update, tftp, read and env; ispsim boot
// needs one that QEMU's NAND chip can be.
void print_geometry(const unit_config &c)
{
    if (c.medium == "emmc") {
        printf("ispsim: eMMC of 0x%llx bytes (%llu blocks of 512 bytes)\n",
               (unsigned long long)c.emmc_size, (unsigned long long)(c.emmc_size / 512));
        return;
    }
    printf("ispsim: NAND of 0x%llx bytes: %llu erase blocks of 0x%llx, %zu bad\n",
           (unsigned long long)c.nand_size, (unsigned long long)(c.nand_size / c.nand_block_size),
           (unsigned long long)c.nand_block_size, c.bad_blocks.size());
    if (nand_simulator_id(c.nand_size, c.nand_block_size).empty())
        printf("ispsim: note: ispsim boot can't start this unit: QEMU's NAND chip takes %s\n",
               nand_simulator_geometries);
}

int command_init(const std::string &state, int argc, char **argv)
{
    const option_list o(argc, argv,
                        {"--medium", "--nand-block-size", "--nand-size", "--bad-blocks",
                         "--emmc-size"},
                        {"--force"});
    unit_config c;
    c.medium = o.required("--medium");
    c.nand_size = o.size("--nand-size", c.nand_size);
    c.nand_block_size = o.size("--nand-block-size", c.nand_block_size);
    c.emmc_size = o.size("--emmc-size", c.emmc_size);
    std::istringstream list(o.get("--bad-blocks"));
    std::string item;
    while (std::getline(list, item, ',')) {
        uint64_t block;
        if (!parse_number(item, &block))
            throw usage_error("--bad-blocks takes erase-block numbers separated by commas");
        c.bad_blocks.insert(block);
    }
    const std::string problem = check_unit_config(c);
    if (!problem.empty())
        throw usage_error(problem);
    const std::vector<std::string> old = unit::files_in(state);
    if (!old.empty() && !o.has("--force"))
        throw usage_error(state + " holds a unit already (" + old.front() +
                          "); add --force to replace the whole unit, or choose another "
                          "--state folder");
    unit::remove(state);
    unit::create(state, c);
    printf("ispsim: blank %s unit in %s%s\n", c.medium.c_str(), state.c_str(),
           old.empty() ? "" : ", in place of the unit that was there");
    print_geometry(c);
    return 0;
}

void parse_script_key(const std::string &hex, uint8_t key[16])
{
    if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw usage_error("--script-key takes 32 hexadecimal digits");
    for (int i = 0; i < 16; i++)
        key[i] = (uint8_t)std::stoi(hex.substr(2 * i, 2), nullptr, 16);
}

entry_options storage_options(const option_list &o)
{
    entry_options options;
    options.storage = o.required("--storage");
    options.interface = o.get("--if", "usb");
    if (options.interface != "usb" && options.interface != "mmc" && options.interface != "nvm")
        throw usage_error("--if is usb, mmc or nvm");
    return options;
}

// --power-cut N, --count-operations and --fail-env-save N of the isp,
// update and tftp entries.
void fault_options(const option_list &o, entry_options *options)
{
    options->power_cut = o.number("--power-cut", 0);
    if (o.has("--power-cut") && options->power_cut == 0)
        throw usage_error("--power-cut counts flash operations from 1");
    options->count_operations = o.has("--count-operations");
    options->fail_env_save = o.number("--fail-env-save", 0);
    if (o.has("--fail-env-save") && options->fail_env_save == 0)
        throw usage_error("--fail-env-save counts the run's env saves from 1");
}

// Runs an entry on the unit of `state`; with --count-operations on a
// scratch copy of it, so that counting changes nothing.
int run_entry(const std::string &state, const entry_options &options,
              int (*entry)(unit &, const entry_options &))
{
    std::unique_ptr<scratch_unit> scratch;
    if (options.count_operations)
        scratch.reset(new scratch_unit(state));
    unit u(scratch ? scratch->dir() : state);
    return entry(u, options);
}

int command_isp(const std::string &state, int argc, char **argv)
{
    const option_list o(argc, argv,
                        {"--storage", "--image", "--if", "--power-cut", "--fail-env-save"},
                        {"--force-abort", "--count-operations"});
    entry_options options = storage_options(o);
    fault_options(o, &options);
    options.image = o.get("--image", options.image);
    options.force_abort = o.has("--force-abort");
    return run_entry(state, options, run_isp_entry);
}

int command_update(const std::string &state, int argc, char **argv)
{
    const option_list o(argc, argv,
                        {"--storage", "--file", "--script-key", "--if", "--power-cut",
                         "--fail-env-save"},
                        {"--count-operations"});
    entry_options options = storage_options(o);
    fault_options(o, &options);
    options.file = o.required("--file");
    if (o.has("--script-key"))
        parse_script_key(o.get("--script-key"), options.script_key);
    else
        default_script_key(options.script_key);
    return run_entry(state, options, run_update_entry);
}

int command_tftp(const std::string &state, int argc, char **argv)
{
    const option_list o(argc, argv, {"--server", "--power-cut", "--fail-env-save"},
                        {"--count-operations"});
    entry_options options;
    options.server = o.required("--server");
    fault_options(o, &options);
    return run_entry(state, options, run_tftp_entry);
}

int command_read(const std::string &state, int argc, char **argv)
{
    if (argc != 2)
        throw usage_error("read takes NAME OUTFILE");
    unit u(state);
    const std::string out_path = argv[1];
    const std::vector<uint8_t> bytes = partition_contents(u, argv[0]);
    write_whole_file(out_path, bytes.data(), bytes.size());
    return 0;
}

int command_env(const std::string &state, int argc, char **)
{
    if (argc != 0)
        throw usage_error("env takes no arguments");
    unit u(state);
    environment env;
    if (!u.load_environment(&env)) {
        fprintf(stderr, "ispsim: the unit has no valid saved environment (bad CRC: never saved, "
                        "or torn by a power cut)\n");
        return 1;
    }
    for (const auto &var : env.all())
        printf("%s=%s\n", var.first.c_str(), var.second.c_str());
    return 0;
}

int command_boot(const std::string &state, int argc, char **argv)
{
    const option_list o(argc, argv, {"--kernel", "--initrd", "--root", "--append",
                                     "--timeout", "--results", "--loader"},
                        {"--interactive"});
    boot_options options;
    const std::string loader = o.get("--loader", "builtin");
    if (loader != "builtin" && loader != "u-boot")
        throw usage_error("--loader is builtin or u-boot");
    options.loader = loader == "u-boot" ? boot_loader::stock : boot_loader::builtin;
    options.kernel_part = o.get("--kernel", options.kernel_part);
    options.initrd_part = o.get("--initrd", options.initrd_part);
    options.root_part = o.get("--root", options.root_part);
    options.append = o.get("--append");
    options.interactive = o.has("--interactive");
    // an interactive unit runs until it is powered off
    options.timeout_seconds = (unsigned)o.number(
        "--timeout", options.interactive ? 0 : options.timeout_seconds);
    options.results = o.get("--results");
    unit u(state);
    return run_boot(u, state, options);
}

// The sub-commands in the order of the usage. A handler takes the words
// after the sub-command's name and checks them itself.
struct sub_command {
    const char *name;
    int (*handler)(const std::string &state, int argc, char **argv);
    const char *usage;  // its lines of the usage, after "ispsim --state DIR NAME"
};

const sub_command sub_commands[] = {
    {"init", command_init,
     " --medium nand|emmc [--nand-block-size N] [--nand-size N]\n"
     "                          [--bad-blocks B,B,...] [--emmc-size N] [--force]"},
    {"isp", command_isp, " --storage FOLDER [--image NAME] [--if usb|mmc|nvm] [--force-abort]"},
    {"update", command_update,
     " --storage FOLDER --file NAME [--script-key HEX] [--if usb|mmc|nvm]"},
    {"tftp", command_tftp,
     " --server FOLDER\n"
     "      isp, update and tftp also take [--power-cut N] [--count-operations]\n"
     "                                     [--fail-env-save N]\n"
     "      (--count-operations prints the count alone and leaves the unit unchanged)"},
    {"read", command_read, " NAME OUTFILE"},
    {"env", command_env, ""},
    {"boot", command_boot,
     " [--kernel NAME] [--initrd NAME] [--root NAME] [--append ARGS]\n"
     "                          [--timeout SECONDS] [--results FILE] [--interactive]\n"
     "                          [--loader builtin|u-boot]  (u-boot: eMMC only; the loader's\n"
     "                          image in $ISPSIM_U_BOOT)"},
};

void print_usage()
{
    printf("usage:\n");
    for (const sub_command &command : sub_commands)
        printf("  ispsim --state DIR %s%s\n", command.name, command.usage);
    fputs("  ispsim --version\n"
          "  ispsim --help\n"
          "Sizes are decimal or 0x hexadecimal, optionally followed by K, M or G (KiB, MiB,\n"
          "GiB); bad blocks are erase-block numbers. init refuses a folder that holds a unit\n"
          "unless --force is given, which replaces the whole unit.\n",
          stdout);
}

// "init, isp, ... or boot": the names for a message.
std::string sub_command_names()
{
    std::string names;
    const size_t count = sizeof sub_commands / sizeof sub_commands[0];
    for (size_t i = 0; i < count; i++)
        names += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(sub_commands[i].name);
    return names;
}

int run(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("ispsim %s\n", PROJECT_VERSION_TEXT);
        return 0;
    }
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        print_usage();
        return 0;
    }
    if (argc < 2 || strcmp(argv[1], "--state") != 0)
        throw usage_error("the state folder comes first: --state DIR COMMAND ...");
    if (argc < 3)
        throw usage_error("--state needs a folder");
    if (argc < 4)
        throw usage_error("no command after --state " + std::string(argv[2]) + ": " +
                          sub_command_names());
    const std::string state = argv[2], name = argv[3];
    for (const sub_command &command : sub_commands)
        if (name == command.name)
            return command.handler(state, argc - 4, argv + 4);
    throw usage_error("unknown command " + name);
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    install_console();
    try {
        return run(argc, argv);
    } catch (const usage_error &error) {
        fprintf(stderr, "ispsim: %s (ispsim --help shows the usage)\n", error.what());
    } catch (const std::exception &error) {
        fprintf(stderr, "ispsim: %s\n", error.what());
    }
    return 2;
}
