// Running a parsed script: expanding words as each command runs, the
// if/elif/else/fi blocks and && / || lists, $?, and "exit".
#include "loader/interpreter.h"

#include "base/model_error.h"
#include "loader/command_table.h"
#include "loader/script.h"
#include "model/power_cut.h"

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

    // The unit's loader ends the whole list at the first command that an
    // && or || skips: "test a = b && echo A || echo B" prints nothing.
    int run_and_or(const and_or_node &list)
    {
        int status = run_one(list.commands[0]);
        for (size_t i = 1; i < list.commands.size(); i++) {
            if (list.and_before[i - 1] != (status == 0))
                break;
            status = run_one(list.commands[i]);
        }
        return status;
    }

    int run_one(const command_node &command)
    {
        const std::string where = name_ + ", line " + std::to_string(command.line);
        try {
            arguments argv;
            for (const std::string &word : command.words)
                expand_word(word, s_, &argv);
            if (argv.empty())
                return s_.last_status = 0;
            if (argv[0] == "exit")
                return run_exit(argv, where);
            return s_.last_status = run_command(s_, argv);
        } catch (model_rejection &error) {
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

namespace {

// The words a command line's word becomes, built a character at a time.
class word_splitter {
public:
    explicit word_splitter(arguments *words) : words_(words) {}
    void add(char c)
    {
        // A variable set to itself twice over doubles with each line;
        // without a bound a short script would take all the host's memory.
        const size_t most_expanded_bytes = 0x100000;
        if (++bytes_ > most_expanded_bytes)
            reject("a word expands to more than 0x%zx bytes", most_expanded_bytes);
        word_ += c;
        open_ = true;
    }
    void add(const std::string &text)
    {
        for (char c : text)
            add(c);
    }
    // A quote makes a word even when it holds nothing.
    void begin() { open_ = true; }
    void split()
    {
        if (open_)
            words_->push_back(word_);
        word_.clear();
        open_ = false;
    }

    // An unquoted expansion: the unit's loader splits the value at blanks
    // and removes the quotes it holds ("setenv q '\"x y\"'; echo $q" prints
    // x y); its $ and ; stay as they are.
    void add_unquoted(const std::string &value)
    {
        char quote = 0;
        for (char c : value) {
            if (quote && c == quote)
                quote = 0;
            else if (quote)
                add(c);
            else if (c == '"' || c == '\'') {
                quote = c;
                begin();
            } else if (c == ' ' || c == '\t' || c == '\n')
                split();
            else
                add(c);
        }
    }

private:
    arguments *words_;
    std::string word_;
    bool open_ = false;
    size_t bytes_ = 0;
};

// The value of $? or a variable at raw[i] ('$'); *end is set past it.
// false for a '$' that starts none: it stays as written ($0, $1, a lone $).
bool variable_at(const std::string &raw, size_t i, const session &s, std::string *value,
                 size_t *end)
{
    if (i + 1 >= raw.size())
        return false;
    if (raw[i + 1] == '?') {
        *value = std::to_string(s.last_status);
        *end = i + 2;
        return true;
    }
    if (raw[i + 1] == '{') {
        const size_t close = raw.find('}', i + 2);
        if (close == std::string::npos)
            reject("no closing '}' in \"%s\"", raw.c_str());
        *value = s.env.get(raw.substr(i + 2, close - i - 2));
        *end = close + 1;
        return true;
    }
    if (!name_char(raw[i + 1]) || isdigit((unsigned char)raw[i + 1]))
        return false;
    size_t stop = i + 1;
    while (stop < raw.size() && name_char(raw[stop]))
        stop++;
    *value = s.env.get(raw.substr(i + 1, stop - i - 1));
    *end = stop;
    return true;
}

}  // namespace

void expand_word(const std::string &raw, const session &s, arguments *words)
{
    word_splitter out(words);
    bool in_double = false;
    for (size_t i = 0; i < raw.size(); i++) {
        const char c = raw[i];
        std::string value;
        size_t end = 0;
        if (c == '"') {
            in_double = !in_double;
            out.begin();
        } else if (c == '\'') {
            // Inside '...' (also within "...") the unit's loader drops each
            // backslash and keeps the character after it.
            const size_t close = raw.find('\'', i + 1);
            out.begin();
            for (size_t k = i + 1; k < close; k++)
                out.add(raw[k] == '\\' && k + 1 < close ? raw[++k] : raw[k]);
            i = close;
        } else if (c == '\\' && i + 1 < raw.size()) {
            // A backslash-newline keeps the newline on the unit's loader.
            out.add(raw[++i]);
        } else if (c == '$' && variable_at(raw, i, s, &value, &end)) {
            if (in_double)
                out.add(value);
            else
                out.add_unquoted(value);
            i = end - 1;
        } else {
            out.add(c);
        }
    }
    out.split();
}

int run_script(session &s, const std::string &text, const std::string &name)
{
    const parsed_script script = parse_script(text, name);
    runner r(s, name);
    const int status = r.run_block(script.statements);
    if (script.error)
        throw *script.error;
    return status;
}
