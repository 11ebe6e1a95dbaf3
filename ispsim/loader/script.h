// A boot-loader script parsed into statements: commands joined by && and
// ||, and if/elif/else/fi blocks.  Words keep their quotes and variable
// references; they are expanded only when their command runs, so that each
// command sees what the commands before it set.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct command_node {
    int line;
    std::vector<std::string> words;  // as written
};

struct and_or_node {
    std::vector<command_node> commands;
    std::vector<bool> and_before;  // for commands[1..]: true "&&", false "||"
};

struct if_node;
struct statement {
    and_or_node list;                 // when branch is empty
    std::shared_ptr<if_node> branch;  // an if block
};
using block = std::vector<statement>;

struct if_node {
    int line;
    std::vector<block> conditions;  // "if" and each "elif"
    std::vector<block> bodies;
    block else_body;
};

struct model_rejection;
struct parsed_script {
    block statements;
    // A syntax error (unbalanced if, stray keyword, open quote, a lone & or
    // |) naming the script and line; `statements` are then those before
    // the statement that holds it, which the unit's loader runs before it
    // stops at the error.
    std::shared_ptr<model_rejection> error;
};

parsed_script parse_script(const std::string &text, const std::string &script_name);
