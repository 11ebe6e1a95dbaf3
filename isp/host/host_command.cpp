// The one place where the tool's shell commands are built and run.  File
// names are quoted so that the shell takes them as data: a name with spaces,
// quotes, "$(...)", backticks, ";", "&" or "*" reaches the utility unchanged,
// and a name that begins with "-" gets "./" in front so no utility reads it
// as an option.
#include "host/host_command.h"

#include "host/digest_cache.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/run_cleanup.h"
#include "isp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// `quoted` is for text the shell runs, `given` for text that is only shown.
enum class names_as { quoted, given };

// Inside single quotes the shell treats only the quote itself as special, so that is the one
// character replaced: the quoting is closed, an escaped quote added and the quoting opened again.
// The name -it's becomes './-it'\''s', and an empty name becomes '' and so stays an argument.
std::string quote_name(const char *name)
{
    std::string out = "'";
    if (name[0] == '-')
        out += "./";
    for (const char *p = name; *p; p++) {
        if (*p == '\'')
            out += "'\\''";
        else
            out += *p;
    }
    out += "'";
    return out;
}

// Formats one conversion (the text of `directive`, "%" to conversion letter)
// taking its argument from `ap`.
void format_one(std::string &out, const std::string &directive, char conversion,
                va_list *ap, names_as names, bool forget_digests)
{
    // Text too long for this buffer is cut at 4095 characters, which is still over the 1023 that
    // build_command accepts, so a cut piece ends the run and is never executed.
    char piece[SIZE_SHELL_COMMAND * 4];
    std::string length;
    // Collects the length letters, "ll" from "%08llx". They choose the type va_arg reads, which
    // must match what the caller passed or the later arguments are misread. "h" falls to the int
    // cases, since a short is passed as an int.
    for (char c : directive)
        if (c == 'l' || c == 'z' || c == 'h')
            length += c;
    switch (conversion) {
    case 's': {
        const char *name = va_arg(*ap, const char *);
        // Takes the name as given, before quoting, and does so for every %s, whether the command
        // reads or writes that file.
        if (forget_digests)
            forget_cached_digests(name);
        std::string text = names == names_as::quoted ? quote_name(name) : name;
        std::string plain = directive;
        plain.back() = 's';
        snprintf(piece, sizeof piece, plain.c_str(), text.c_str());
        break;
    }
    case 'd': case 'i': case 'c':
        if (length == "l")
            snprintf(piece, sizeof piece, directive.c_str(), va_arg(*ap, long));
        else if (length == "ll")
            snprintf(piece, sizeof piece, directive.c_str(), va_arg(*ap, long long));
        else if (length == "z")
            snprintf(piece, sizeof piece, directive.c_str(), va_arg(*ap, ssize_t));
        else
            snprintf(piece, sizeof piece, directive.c_str(), va_arg(*ap, int));
        break;
    default:  // u, x, X, o
        if (length == "l")
            snprintf(piece, sizeof piece, directive.c_str(), va_arg(*ap, unsigned long));
        else if (length == "ll")
            snprintf(piece, sizeof piece, directive.c_str(),
                     va_arg(*ap, unsigned long long));
        else if (length == "z")
            snprintf(piece, sizeof piece, directive.c_str(), va_arg(*ap, size_t));
        else
            snprintf(piece, sizeof piece, directive.c_str(), va_arg(*ap, unsigned));
        break;
    }
    out += piece;
}

// `ap` is consumed; a va_list passed by pointer keeps its position across
// the conversions.
void build_command(char *cmd, const char *fmt, va_list *ap, names_as names,
                   bool forget_digests)
{
    std::string out;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p++;
            continue;
        }
        const char *start = p++;
        // "*" is not among the accepted characters, so a width can't come from an argument.
        while (*p && strchr("-+ #0123456789.lzh", *p))
            p++;
        // An unknown conversion, or a "%" at the end, ends the run: without its type the argument
        // can't be skipped, and those after it would be misread.
        if (!*p || !strchr("sdicuxXo", *p))
            isp_fail_msg("Error: bad host command format: %s\n", fmt);
        format_one(out, std::string(start, p + 1), *p, ap, names,
                   forget_digests);
    }
    // Refused and not shortened, because a cut could fall inside a quoted name and change what the
    // shell does. 1023 characters fit with the closing null; 1024 don't.
    if (out.size() >= SIZE_SHELL_COMMAND)
        isp_fail_msg("Error: shell command longer than %d bytes (shorten the "
                     "file names): %.80s...\n",
                     SIZE_SHELL_COMMAND - 1, out.c_str());
    memcpy(cmd, out.c_str(), out.size() + 1);
}

FILE *open_pipe(const char *cmd)
{
    // The child writes to the same standard error directly, so text still buffered here would come
    // out after the child's.
    fflush(stdout);
    fflush(stderr);
    return popen(cmd, "r");
}

}  // namespace

// Declares `cmd` holding the command built from the enclosing variadic
// function's format and arguments, file names quoted.
#define BUILD_QUOTED_COMMAND(cmd, fmt, forget_digests)                      \
    char cmd[SIZE_SHELL_COMMAND];                                           \
    {                                                                       \
        va_list ap;                                                         \
        va_start(ap, fmt);                                                  \
        build_command(cmd, fmt, &ap, names_as::quoted, forget_digests);     \
        va_end(ap);                                                         \
    }

void host_format(char *cmd, const char *fmt, ...)
{
    BUILD_QUOTED_COMMAND(built, fmt, true);
    // Copies the whole array whatever the command's length, so `cmd` must have all
    // SIZE_SHELL_COMMAND bytes.
    memcpy(cmd, built, sizeof built);
}

int host_system(const char *cmd)
{
    fflush(stdout);
    fflush(stderr);
    int status = system(cmd);
    if (status == -1)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A shell killed by a signal gives 128 plus its number, as shells report it: 137 for SIGKILL
    // (9).
    return 128 + WTERMSIG(status);
}

int host_run(const char *fmt, ...)
{
    BUILD_QUOTED_COMMAND(cmd, fmt, true);
    return host_system(cmd);
}

FILE *host_popen(const char *fmt, ...)
{
    BUILD_QUOTED_COMMAND(cmd, fmt, true);
    // Null when popen fails; otherwise the caller closes the stream with pclose.
    return open_pipe(cmd);
}

int host_run_shown(const char *before, const char *after, const char *fmt, ...)
{
    char shown[SIZE_SHELL_COMMAND];
    char cmd[SIZE_SHELL_COMMAND];
    va_list ap, ap_shown;
    va_start(ap, fmt);
    // The arguments are walked twice, and build_command uses up the list it gets, so the shown
    // text needs its own copy.
    va_copy(ap_shown, ap);
    // No digests are dropped here, as the second build does that for the same names.
    build_command(shown, fmt, &ap_shown, names_as::given, false);
    build_command(cmd, fmt, &ap, names_as::quoted, true);
    va_end(ap_shown);
    va_end(ap);
    // May stay in the buffer for now; host_system flushes it before the command starts, so it
    // comes before the command's own output.
    printf("%s%s%s", before, shown, after);
    return host_system(cmd);
}

bool host_quote(const char *name, char *out, size_t capacity)
{
    std::string quoted = quote_name(name);
    // The closing null needs room too: the name a becomes 3 characters and needs a capacity of 4.
    // `out` is left untouched on failure.
    if (quoted.size() >= capacity)
        return false;
    memcpy(out, quoted.c_str(), quoted.size() + 1);
    return true;
}

void require_host_success(int status, const char *what, const char *made)
{
    if (status != 0)
        isp_fail_msg("Error: %s failed (status %d); the %s is incomplete.\n", what, status,
                     made);
}

// ---- the run's private folder for temporary files ---------------------------

namespace {

// Empty until the folder is made, which is how temp_name knows to make it.
char private_folder[SIZE_FILE_PATH];

// Made with mkdtemp under $TMPDIR, which stays open so that the folder is
// removed there, by its name, when the run ends.
void make_private_folder(void)
{
    const char *base = getenv("TMPDIR");
    if (!base || base[0] == '\0')
        base = "/tmp";
    if (strlen(base) > SIZE_FILE_PATH - 16)
        isp_fail_msg("Error: TMPDIR (%s) is too long for the folder of temporary "
                     "files; set TMPDIR to a shorter path.\n", base);
    const int base_fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    snprintf(private_folder, sizeof private_folder, "%s/isp-XXXXXX", base);
    // No stop signal between the making and the registration.
    hold_stop_signals();
    const bool made = base_fd >= 0 && mkdtemp(private_folder);
    const int error = errno;
    if (made)
        remove_when_the_run_ends(base_fd, last_path_component(private_folder));
    release_stop_signals();
    if (!made) {
        private_folder[0] = '\0';
        isp_fail_msg("Error: can't make a folder for temporary files under %s: %s; "
                     "set TMPDIR to a folder you may write to.\n", base,
                     strerror(error));
    }
}

}  // namespace

const char *temp_folder(void)
{
    return private_folder;
}

void temp_name(char *out, size_t capacity, const char *prefix)
{
    if (private_folder[0] == '\0')
        make_private_folder();
    // The name depends only on the prefix and the process, so files in use together need different
    // prefixes: "tmp" in process 4660 always gives tmp00001234. snprintf returns the length it
    // wanted, so a result equal to `capacity` already means the name was cut.
    if ((size_t)snprintf(out, capacity, "%s/%s%08x", private_folder, prefix,
                         (unsigned)getpid()) >= capacity)
        isp_fail_msg("Error: the temporary file name %s/%s... does not fit; set "
                     "TMPDIR to a shorter path.\n", private_folder, prefix);
}
