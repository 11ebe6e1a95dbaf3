// Runs boot-loader scripts: expands each command's words when it runs,
// follows if/elif/else/fi and && / ||, keeps $?, and passes each command
// to the command table.
#pragma once

#include "loader/command_table.h"
#include "loader/session.h"

#include <string>

// Parses and runs a script text named `name` (for messages).  Returns the
// status of its last command.  A rejection or an "exit" propagates as an
// exception carrying the script's name and the line.
int run_script(session &s, const std::string &text, const std::string &name);

// Expands $name, ${name} and $? in a word as written, removes its quotes
// and appends the words it makes to `words`: none for an unquoted word
// that expands to nothing, several when an unquoted value holds blanks.
void expand_word(const std::string &raw, const session &s, arguments *words);
