// Every failure of the tool ends the process with status 255.  A numbered
// failure point prints its line ("Error: isp: <point>") on standard output
// and one line on standard error that names the file or argument and says
// why ("isp: <point>: <reason>").
#include "host/failure.h"

#include "host/progress.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What each failure point means, for a caller that has nothing more
// specific to say.
const char *failure_point_meaning(int failure_point)
{
    switch (failure_point) {
    case 265: return "no memory for the cipher's buffer";
    case 286: case 292: return "the file to be encrypted can't be opened";
    case 301: return "the data to be encrypted can't be read whole";
    case 310: return "the encrypted data can't be written whole";
    case 387: return "a file can't be read for its digest";
    case 396: return "a digest range does not start on a 1 KiB boundary";
    case 415: return "a digest range can't be read whole";
    case 509: return "the flash script's text file can't be created";
    case 869: return "a boot-area partition is larger than one 2 MiB chunk";
    case 1862: return "a boot-area partition is larger than one 2 MiB chunk";
    default: return "the step failed";
    }
}

failure_printer custom_printer = nullptr;

std::string formatted(const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    const int length = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(length > 0 ? (size_t)length : 0, '\0');
    if (length > 0)
        vsnprintf(&text[0], text.size() + 1, fmt, ap);
    return text;
}

// The text for standard output, or for the sub-command's own printer.
void print_message(const std::string &message, int failure_point, const std::string &reason)
{
    if (custom_printer)
        custom_printer(message.c_str(), failure_point, reason.c_str());
    else
        fputs(message.c_str(), stdout);
    fflush(stdout);
}

// The failure point's line, then its reason; errno outlives the progress
// line's clean-up, so that a reason with %m names the error of the step.
void report_failure(int failure_point, const char *fmt, va_list ap)
{
    const int saved_errno = errno;
    progress_end();
    errno = saved_errno;
    const std::string reason = fmt ? formatted(fmt, ap) : failure_point_meaning(failure_point);
    print_message("Error: isp: " + std::to_string(failure_point) + "\n", failure_point, reason);
    fprintf(stderr, "isp: %d: %s\n", failure_point, reason.c_str());
    fflush(stderr);
}

}  // namespace

int report_failure_point(int failure_point)
{
    return report_failure_point_because(failure_point, nullptr);
}

int report_failure_point_because(int failure_point, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report_failure(failure_point, fmt, ap);
    va_end(ap);
    return -1;
}

void isp_fail(int failure_point)
{
    report_failure_point_because(failure_point, nullptr);
    exit(255);
}

void isp_fail_because(int failure_point, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report_failure(failure_point, fmt, ap);
    va_end(ap);
    exit(255);
}

void isp_fail_msg(const char *fmt, ...)
{
    progress_end();
    va_list ap;
    va_start(ap, fmt);
    print_message(formatted(fmt, ap), 0, "");
    va_end(ap);
    exit(255);
}

void isp_fail_msg_because(const char *reason, const char *fmt, ...)
{
    progress_end();
    va_list ap;
    va_start(ap, fmt);
    print_message(formatted(fmt, ap), 0, reason);
    va_end(ap);
    fprintf(stderr, "isp: %s\n", reason);
    exit(255);
}

void print_failures_with(failure_printer printer)
{
    custom_printer = printer;
}

void fail_with_usage(char **argv, const char *arguments, const char *note)
{
    const std::string program = argv[0], sub_command = argv[1];
    print_message("\n" + program + " error: missing parameter(s)\n\nUsage:\n" + program + " " +
                      sub_command + " " + arguments + "\n\tNote: " + note + "\n",
                  0, "");
    exit(255);
}
