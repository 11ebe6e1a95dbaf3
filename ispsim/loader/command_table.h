// The table of commands: name, fewest and most arguments (the command's own
// name counted, as argv[0]), handler and usage.  A family such as "nand"
// has a table of its sub-commands of the same form, looked up by argv[1].
#pragma once

#include "loader/command_handler.h"
#include "loader/session.h"

#include <cstddef>

struct command_entry {
    const char *name;
    int min_args;
    int max_args;
    command_handler handler;
    const char *usage;
    // What the unit's loader prints around the usage: a summary line
    // before it and lines after it (none when null).
    const char *summary = nullptr;
    const char *usage_detail = nullptr;
};

// Runs argv[0] from the top-level table: an unknown command or a wrong
// number of arguments throws a model_rejection; more than 16 words print
// the usage and return 1, as on the unit.
int run_command(session &s, const arguments &argv);

// Runs the sub-command argv[1] of a family from `table` (n entries).
int run_sub_command(session &s, const arguments &argv, const command_entry *table, size_t n);

template <size_t N>
int run_sub_command(session &s, const arguments &argv, const command_entry (&table)[N])
{
    return run_sub_command(s, argv, table, N);
}
