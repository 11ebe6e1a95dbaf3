// Variables and the console: echo, setenv, printenv, setexpr, env save,
// test.
#include "commands.h"

#include "model_error.h"
#include "numbers.h"
#include "power_cut.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Puts the arguments from index `first` on back together with single spaces, whatever separated
// them in the script. Gives an empty string when there are none.
std::string joined(const arguments &argv, size_t first)
{
    std::string text;
    for (size_t i = first; i < argv.size(); i++)
        text += (i > first ? " " : "") + argv[i];
    return text;
}

// The name is written in front of "=" when variables are listed, so one that holds "=" itself
// could not be told from its value.
void check_variable_name(const std::string &name)
{
    if (name.empty() || name.find('=') != std::string::npos)
        reject("\"%s\" is not a variable name", name.c_str());
}

// The boot loader's numbers are 32-bit on the unit.
uint64_t word_argument(const std::string &text)
{
    const uint64_t value = hex_argument(text, "value");
    if (value > 0xFFFFFFFF)
        reject("value \"%s\" does not fit 32 bits", text.c_str());
    return value;
}

int do_env_save(session &s, const arguments &)
{
    printf("Saving Environment to the unit's environment area... ");
    try {
        // A storage error becomes an ordinary failed status that a script can test. A power cut
        // isn't an error of this command: it is passed on, so that no later command runs.
        s.device.save_environment(s.env);
    } catch (const std::runtime_error &error) {
        printf("\n");
        return command_failed("%s", error.what());
    } catch (const power_lost &) {
        printf("\n");  // the console stops in the middle of the line
        throw;
    }
    printf("OK\n");
    return 0;
}

const command_entry env_commands[] = {
    {"save", 2, 2, do_env_save, "env save"},
};

// Reads as many leading decimal digits as there are: "12abc" is 12, and text without digits is 0.
// Only the numeric tests use it; the other numbers in this loader are hex.
long decimal(const std::string &text)
{
    return strtol(text.c_str(), nullptr, 10);
}

}  // namespace

int do_echo(session &, const arguments &argv)
{
    printf("%s\n", joined(argv, 1).c_str());
    return 0;
}

// With a name alone the variable is removed; otherwise the remaining words are joined, so "setenv
// a b c" stores "b c".
int do_setenv(session &s, const arguments &argv)
{
    check_variable_name(argv[1]);
    if (argv.size() == 2)
        s.env.unset(argv[1]);
    else
        s.env.set(argv[1], joined(argv, 2));
    return 0;
}

int do_printenv(session &s, const arguments &argv)
{
    if (argv.size() == 1) {
        for (const auto &var : s.env.all())
            printf("%s=%s\n", var.first.c_str(), var.second.c_str());
        printf("\nEnvironment size: %zu variables\n", s.env.all().size());
        return 0;
    }
    int status = 0;
    // A missing name is reported but doesn't stop the loop: the others are still printed, and the
    // status is 1 if at least one was missing.
    for (size_t i = 1; i < argv.size(); i++) {
        if (s.env.has(argv[i])) {
            printf("%s=%s\n", argv[i].c_str(), s.env.get(argv[i]).c_str());
        } else {
            printf("## Error: \"%s\" not defined\n", argv[i].c_str());
            status = 1;
        }
    }
    return status;
}

int do_setexpr(session &s, const arguments &argv)
{
    check_variable_name(argv[1]);
    uint64_t result = word_argument(argv[2]);
    // Four words mean an operator without its operand. The command table can only give a lowest
    // and a highest count, so this gap between 3 and 5 is caught here.
    if (argv.size() == 4)
        reject("wrong number of arguments; usage: setexpr name value [+|- value]");
    if (argv.size() == 5) {
        const uint64_t operand = word_argument(argv[4]);
        if (argv[3] == "+")
            result += operand;
        else if (argv[3] == "-")
            result -= operand;
        else
            reject("setexpr operator \"%s\" is not + or -", argv[3].c_str());
    }
    // The mask gives the wrap-around of 32-bit arithmetic on the 64-bit result: 0 - 1 stores
    // ffffffff, and ffffffff + 1 stores 0.
    s.env.set(argv[1], bare_hex(result & 0xFFFFFFFF));
    return 0;
}

int do_env(session &s, const arguments &argv)
{
    return run_sub_command(s, argv, env_commands);
}

// Follows the shell's convention: status 0 means true and 1 false. The number of operands is
// looked at before the operator, so "test -n" is a test of one non-empty word, and thus true. "="
// compares text but "-eq" numbers: 010 and 10 differ for the first and are equal for the second.
int do_test(session &, const arguments &argv)
{
    const std::vector<std::string> a(argv.begin() + 1, argv.end());
    bool result;
    if (a.empty())
        result = false;
    else if (a.size() == 1)
        result = !a[0].empty();
    else if (a.size() == 2 && a[0] == "-z")
        result = a[1].empty();
    else if (a.size() == 2 && a[0] == "-n")
        result = !a[1].empty();
    else if (a.size() == 3 && a[1] == "=")
        result = a[0] == a[2];
    else if (a.size() == 3 && a[1] == "!=")
        result = a[0] != a[2];
    else if (a.size() == 3 && a[1] == "-eq")
        result = decimal(a[0]) == decimal(a[2]);
    else if (a.size() == 3 && a[1] == "-ne")
        result = decimal(a[0]) != decimal(a[2]);
    else if (a.size() == 3 && a[1] == "-lt")
        result = decimal(a[0]) < decimal(a[2]);
    else if (a.size() == 3 && a[1] == "-gt")
        result = decimal(a[0]) > decimal(a[2]);
    else
        reject("test expression \"%s\" is not supported", joined(argv, 1).c_str());
    return result ? 0 : 1;
}
