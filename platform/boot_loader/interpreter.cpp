/*
 * Runs a script by walking the tree that parse_script builds: blocks run their statements in
 * order, if nodes and && / || lists choose what runs by exit status, and single commands are
 * expanded and passed to run_command. The whole text is parsed before the first command runs, but
 * a word is expanded only when its command runs, so it sees the variables and $? left by earlier
 * commands. That shared state lives in the session, while rejections, power cuts and "exit" leave
 * through exceptions.
 */
#include "interpreter.h"

#include "command_table.h"
#include "model_error.h"
#include "power_cut.h"
#include "script.h"

#include <cctype>

namespace {

bool name_char(char c)
{
    return isalnum((unsigned char)c) || c == '_';
}

class runner {
public:
    runner(session &s, const std::string &name) : s_(s), name_(name) {}

    int run_block(const block &statements)
    {
        // An empty block succeeds, so an if with no matching condition and no else also gives 0.
        int status = 0;
        for (const statement &st : statements)
            status = st.branch ? run_if(*st.branch) : run_and_or(st.list);
        return status;
    }

private:
    int run_if(const if_node &node)
    {
        for (size_t i = 0; i < node.conditions.size(); i++)
            if (run_block(node.conditions[i]) == 0)
                return run_block(node.bodies[i]);
        return run_block(node.else_body);
    }

    int run_and_or(const and_or_node &list)
    {
        // Operators apply left to right with equal rank. For "a && b || c" with a failing,
        // and_before is {true, false}: b is skipped because true != (status == 0), the status
        // stays 1, and c runs.
        int status = run_one(list.commands[0]);
        for (size_t i = 1; i < list.commands.size(); i++)
            if (list.and_before[i - 1] == (status == 0))
                status = run_one(list.commands[i]);
        return status;
    }

    int run_one(const command_node &command)
    {
        const std::string where = name_ + ", line " + std::to_string(command.line);
        try {
            arguments argv;
            for (const std::string &word : command.words) {
                bool empty = false;
                std::string expanded = expand_word(word, s_, &empty);
                // A quoted "" is kept as an empty argument, while an unset, unquoted $name
                // vanishes from the command.
                if (!empty)
                    argv.push_back(expanded);
            }
            if (argv.empty())
                return s_.last_status = 0;
            if (argv[0] == "exit")
                return run_exit(argv, where);
            return s_.last_status = run_command(s_, argv);
        } catch (model_rejection &error) {
            // With nested scripts the innermost runner fills this in first, and the outer ones
            // must leave it alone so that the message names the line that failed.
            if (error.where.empty())
                error.where = where;
            throw;
        } catch (power_lost &cut) {
            if (cut.where.empty())
                cut.where = where;
            throw;
        }
    }

    int run_exit(const arguments &argv, const std::string &where)
    {
        if (argv.size() > 2)
            reject("wrong number of arguments; usage: exit [status]");
        int code = 0;
        if (argv.size() == 2) {
            try {
                size_t used = 0;
                code = std::stoi(argv[1], &used, 10);
                // stoi stops quietly at the first character that is no digit: "12x" gives 12 with
                // used == 2, so the length comparison is what refuses it.
                if (used != argv[1].size())
                    throw std::invalid_argument("status");
            } catch (const std::exception &) {
                reject("exit status \"%s\" is not a number", argv[1].c_str());
            }
        }
        throw script_exit{code, where};
    }

    session &s_;
    std::string name_;
};

}  // namespace

// Makes one pass from left to right. Text that comes from a variable is copied as it is, neither
// split at spaces nor searched again for quotes or $.
std::string expand_word(const std::string &raw, const session &s, bool *empty)
{
    // A variable set to itself twice over doubles with each line; without a
    // bound a short script would take all the host's memory.
    const size_t most_expanded_bytes = 0x100000;
    std::string out;
    bool quoted = false, in_double = false;
    for (size_t i = 0; i < raw.size(); i++) {
        const char c = raw[i];
        if (c == '"') {
            in_double = !in_double;
            quoted = true;
        } else if (c == '\'' && !in_double) {
            const size_t close = raw.find('\'', i + 1);
            out += raw.substr(i + 1, close - i - 1);
            quoted = true;
            i = close;
        } else if (c == '\\' && i + 1 < raw.size()) {
            quoted = true;
            // A backslash before a newline joins the two lines, so neither character is kept.
            if (raw[i + 1] != '\n')
                out += raw[i + 1];
            i++;
        } else if (c == '$' && i + 1 < raw.size() && raw[i + 1] == '?') {
            out += std::to_string(s.last_status);
            i++;
        } else if (c == '$' && i + 1 < raw.size() && raw[i + 1] == '{') {
            const size_t close = raw.find('}', i + 2);
            if (close == std::string::npos)
                reject("no closing '}' in \"%s\"", raw.c_str());
            out += s.env.get(raw.substr(i + 2, close - i - 2));
            i = close;
        } else if (c == '$' && i + 1 < raw.size() && name_char(raw[i + 1])) {
            size_t end = i + 1;
            while (end < raw.size() && name_char(raw[end]))
                end++;
            out += s.env.get(raw.substr(i + 1, end - i - 1));
            // The loop's i++ then lands on the first character after the name: for "$ab-c", end is
            // 3 and i becomes 2.
            i = end - 1;
        } else {
            out += c;
        }
        if (out.size() > most_expanded_bytes)
            reject("a word expands to more than 0x%zx bytes", most_expanded_bytes);
    }
    *empty = out.empty() && !quoted;
    return out;
}

int run_script(session &s, const std::string &text, const std::string &name)
{
    const block statements = parse_script(text, name);
    runner r(s, name);
    return r.run_block(statements);
}
