// Variables and the console: echo, setenv, printenv, setexpr, env save,
// test.
#include "loader/commands.h"

#include "base/model_error.h"
#include "base/numbers.h"
#include "loader/command_table.h"
#include "model/power_cut.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::string joined(const arguments &argv, size_t first)
{
    std::string text;
    for (size_t i = first; i < argv.size(); i++)
        text += (i > first ? " " : "") + argv[i];
    return text;
}

void check_variable_name(const std::string &name)
{
    if (name.empty() || name.find('=') != std::string::npos)
        reject("\"%s\" is not a variable name", name.c_str());
}

// The boot loader's numbers are 32-bit on the unit. It reads other texts
// too (digits up to the first other character, the low 32 bits); the
// model lacks that and refuses them.
uint64_t word_argument(const std::string &text)
{
    uint64_t value = 0;
    if (!parse_hex(text, &value) || value > 0xFFFFFFFF)
        reject("setexpr operand \"%s\": the model lacks operands other than 32-bit "
               "hexadecimal numbers",
               text.c_str());
    return value;
}

int do_env_save(session &s, const arguments &)
{
    printf("Saving Environment to the unit's environment area... ");
    try {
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

int do_env_set(session &s, const arguments &argv)
{
    return do_setenv(s, arguments(argv.begin() + 1, argv.end()));
}

const command_entry env_commands[] = {
    {"save", 2, 2, do_env_save, "env save"},
    {"set", 3, 16, do_env_set, "env set [-f] name [value ...]"},
};

// test's numbers: 0x hexadecimal, a leading 0 octal, decimal otherwise,
// digits up to the first other character, as on the unit.
long test_number(const std::string &text)
{
    return strtol(text.c_str(), nullptr, 0);
}

// test with three operands; false when `op` is no operator the model has.
bool binary_test(const std::string &a, const std::string &op, const std::string &b, bool *result)
{
    if (op == "=" || op == "!=")
        *result = (a == b) == (op == "=");
    else if (op == "<" || op == ">")
        *result = op == "<" ? a < b : a > b;
    else if (op == "-eq" || op == "-ne")
        *result = (test_number(a) == test_number(b)) == (op == "-eq");
    else if (op == "-lt" || op == "-ge")
        *result = (test_number(a) < test_number(b)) == (op == "-lt");
    else if (op == "-gt" || op == "-le")
        *result = (test_number(a) > test_number(b)) == (op == "-gt");
    else
        return false;
    return true;
}

}  // namespace

int do_echo(session &, const arguments &argv)
{
    const bool no_newline = argv.size() > 1 && argv[1] == "-n";
    printf("%s%s", joined(argv, no_newline ? 2 : 1).c_str(), no_newline ? "" : "\n");
    return 0;
}

int do_setenv(session &s, const arguments &given)
{
    // -f forces a write-protected variable; the model has none.
    arguments argv = given;
    if (argv.size() > 2 && argv[1] == "-f")
        argv.erase(argv.begin() + 1);
    if (argv[1].find('=') != std::string::npos) {
        printf("## Error: illegal character '='in variable name \"%s\"\n", argv[1].c_str());
        return 1;
    }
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
    if (argv.size() == 4)
        reject("wrong number of arguments; usage: setexpr name value [+|- value]");
    if (argv.size() == 5) {
        const uint64_t operand = word_argument(argv[4]);
        if (argv[3] == "+")
            result += operand;
        else if (argv[3] == "-")
            result -= operand;
        else
            reject("setexpr operator \"%s\": the model lacks it (it has + and -)",
                   argv[3].c_str());
    }
    s.env.set(argv[1], bare_hex(result & 0xFFFFFFFF));
    return 0;
}

int do_env(session &s, const arguments &argv)
{
    return run_sub_command(s, argv, env_commands);
}

// The unit's loader: no operand or one is false; of two, -z and -n test
// the second, any other pair is true.
int do_test(session &, const arguments &argv)
{
    const std::vector<std::string> a(argv.begin() + 1, argv.end());
    bool result = false;
    if (a.size() == 2)
        result = a[0] == "-z" ? a[1].empty() : a[0] == "-n" ? !a[1].empty() : true;
    else if (a.size() >= 3 && !(a.size() == 3 && binary_test(a[0], a[1], a[2], &result)))
        reject("test expression \"%s\": the model lacks it (it has =, !=, <, >, -eq, -ne, "
               "-lt, -gt, -le, -ge, -z and -n; no !, -a or -o)",
               joined(argv, 1).c_str());
    return result ? 0 : 1;
}
