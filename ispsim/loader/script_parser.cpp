// Parsing a script text into statements: tokens (words, separators,
// && and ||, an error token), then commands and if/elif/else/fi blocks.
#include "loader/script.h"

#include "base/model_error.h"

namespace {

// An error token ends the tokens where the text stops making sense, so
// that the statements before it can still be parsed and run.
enum class token_kind { word, separator, newline, and_op, or_op, error, end };

struct token {
    token_kind kind;
    std::string text;  // a word as written; the message of an error
    bool plain;        // a word without quotes or escapes: may be a keyword
    int line;
};

class syntax {
public:
    explicit syntax(const std::string &script_name) : name_(script_name) {}
    [[noreturn]] void fail(int line, const std::string &what) const
    {
        model_rejection error("syntax error: " + what);
        error.where = name_ + ", line " + std::to_string(line);
        throw error;
    }

private:
    std::string name_;
};

// Where the quote opened at text[open] closes: text.size() when it does
// not, past it when the model lacks what it holds. A ' inside "..." opens
// a quote of its own on the unit's loader ("'x y'" is x y; "it's" never
// closes); a \" inside "..." the model lacks.
size_t quote_end(const std::string &text, size_t open)
{
    const char quote = text[open];
    for (size_t k = open + 1; k < text.size(); k++) {
        if (text[k] == quote)
            return k;
        if (quote == '"' && text[k] == '\\' && k + 1 < text.size() && text[k + 1] == '"')
            return text.size() + 1;
        if (quote == '"' && text[k] == '\'') {
            k = text.find('\'', k + 1);
            if (k == std::string::npos)
                return text.size();
        }
    }
    return text.size();
}

std::vector<token> tokenize(const std::string &text)
{
    std::vector<token> tokens;
    int line = 1;
    size_t i = 0;
    const auto error = [&](const std::string &what) {
        tokens.push_back({token_kind::error, what, false, line});
        i = text.size();
    };
    while (i < text.size()) {
        const char c = text[i];
        // A CR is no blank: a CRLF script keeps it in its last word of each
        // line ("then\r" is no keyword), as the unit's loader does.
        if (c == ' ' || c == '\t') {
            i++;
        } else if (c == '\n') {
            tokens.push_back({token_kind::newline, "", false, line++});
            i++;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                i++;
        } else if (c == ';') {
            tokens.push_back({token_kind::separator, "", false, line});
            i++;
        } else if (c == '&' || c == '|') {
            if (i + 1 >= text.size() || text[i + 1] != c) {
                error(std::string("a lone '") + c + "'");
                break;
            }
            tokens.push_back({c == '&' ? token_kind::and_op : token_kind::or_op, "", false, line});
            i += 2;
        } else {
            token word{token_kind::word, "", true, line};
            while (i < text.size()) {
                const char w = text[i];
                if (w == ' ' || w == '\t' || w == '\n' || w == ';' || w == '&' || w == '|')
                    break;
                if (w == '"' || w == '\'') {
                    word.plain = false;
                    const size_t close = quote_end(text, i);
                    if (close >= text.size()) {
                        error(close == text.size() ? std::string("no closing ") + w
                                                   : "\\\" inside \"...\": the model lacks it");
                        break;
                    }
                    for (size_t k = i; k < close; k++)
                        line += text[k] == '\n';
                    word.text += text.substr(i, close - i + 1);
                    i = close + 1;
                } else if (w == '\\' && i + 1 < text.size()) {
                    word.plain = false;
                    word.text += text.substr(i, 2);
                    line += text[i + 1] == '\n';
                    i += 2;
                } else {
                    word.text += w;
                    i++;
                }
            }
            tokens.push_back(word);
        }
    }
    tokens.push_back({token_kind::end, "", false, line});
    return tokens;
}

bool is_keyword(const token &t)
{
    return t.kind == token_kind::word && t.plain &&
           (t.text == "if" || t.text == "then" || t.text == "elif" || t.text == "else" ||
            t.text == "fi");
}

class parser {
public:
    parser(std::vector<token> tokens, const syntax &errors)
        : tokens_(std::move(tokens)), errors_(errors)
    {
    }

    // Statements up to one of the keywords in `stops` (or the end when
    // `stops` is empty); the stop keyword is left unread.
    block parse_block(const std::vector<std::string> &stops)
    {
        block statements;
        while (true) {
            skip_separators();
            const token &t = peek();
            if (t.kind == token_kind::end) {
                if (!stops.empty())
                    errors_.fail(t.line, "missing '" + stops.back() + "'");
                return statements;
            }
            for (const std::string &stop : stops)
                if (is_keyword(t) && t.text == stop)
                    return statements;
            statements.push_back(parse_statement());
        }
    }

    // The whole script; at a syntax error, the statements before the one
    // that holds it, and the error.
    parsed_script parse_script_statements()
    {
        parsed_script script;
        try {
            script.statements = parse_block({});
        } catch (const model_rejection &error) {
            script.statements = std::move(partial_);
            script.error = std::make_shared<model_rejection>(error);
            return script;
        }
        return script;
    }

private:
    statement parse_statement()
    {
        const token &t = peek();
        statement st;
        if (is_keyword(t)) {
            if (t.text != "if")
                errors_.fail(t.line, "unexpected '" + t.text + "'");
            st = {{}, parse_if()};
        } else if (t.kind == token_kind::word) {
            st = {parse_and_or(), nullptr};
        } else {
            errors_.fail(t.line, "a command is missing before '&&' or '||'");
        }
        if (depth_ == 0)
            partial_.push_back(st);
        return st;
    }

    // Every look at a token fails at an error token.
    const token &peek() const
    {
        const token &t = tokens_[at_];
        if (t.kind == token_kind::error)
            errors_.fail(t.line, t.text);
        return t;
    }
    const token &next() { return tokens_[at_++]; }

    void skip_separators()
    {
        while (peek().kind == token_kind::separator || peek().kind == token_kind::newline)
            at_++;
    }

    std::shared_ptr<if_node> parse_if()
    {
        auto node = std::make_shared<if_node>();
        node->line = next().line;  // "if"
        // Blocks are parsed, run and freed recursively: a bound on the
        // nesting keeps a hostile script from exhausting the stack.
        const int most_nested_ifs = 100;
        if (++depth_ > most_nested_ifs)
            errors_.fail(node->line, "if blocks nested more than " +
                                         std::to_string(most_nested_ifs) + " deep");
        while (true) {
            node->conditions.push_back(parse_block({"then"}));
            if (node->conditions.back().empty())
                errors_.fail(peek().line, "'then' without a condition");
            next();  // "then"
            node->bodies.push_back(parse_block({"elif", "else", "fi"}));
            const token &keyword = next();
            if (keyword.text == "elif")
                continue;
            if (keyword.text == "else") {
                node->else_body = parse_block({"fi"});
                next();
            }
            break;
        }
        const token &after = peek();
        if (after.kind != token_kind::separator && after.kind != token_kind::newline &&
            after.kind != token_kind::end)
            errors_.fail(after.line, "'fi' must end its line or be followed by ';'");
        depth_--;
        return node;
    }

    command_node parse_command()
    {
        command_node command{peek().line, {}};
        while (peek().kind == token_kind::word)
            command.words.push_back(next().text);
        return command;
    }

    and_or_node parse_and_or()
    {
        and_or_node list;
        list.commands.push_back(parse_command());
        while (peek().kind == token_kind::and_op || peek().kind == token_kind::or_op) {
            list.and_before.push_back(next().kind == token_kind::and_op);
            while (peek().kind == token_kind::newline)
                at_++;
            if (peek().kind != token_kind::word || is_keyword(peek()))
                errors_.fail(peek().line, "a command must follow '&&' or '||'");
            list.commands.push_back(parse_command());
        }
        return list;
    }

    std::vector<token> tokens_;
    size_t at_ = 0;
    int depth_ = 0;  // if blocks open around the current token
    block partial_;  // the top-level statements parsed so far
    const syntax &errors_;
};

}  // namespace

parsed_script parse_script(const std::string &text, const std::string &script_name)
{
    const syntax errors(script_name);
    parser p(tokenize(text), errors);
    return p.parse_script_statements();
}
