// What a command's handler is: it gets the session and the command's words
// (its own name as argv[0]) and returns the command's status, $?.  The
// handlers (commands.h) and the table that lists them (command_table.h)
// both stand on this.
#pragma once

#include "loader/session.h"

#include <string>
#include <vector>

using arguments = std::vector<std::string>;
using command_handler = int (*)(session &, const arguments &);
