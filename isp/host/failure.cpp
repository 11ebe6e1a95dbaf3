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

void print_reason(int failure_point, const char *fmt, va_list ap)
{
    fflush(stdout);
    fprintf(stderr, "isp: %d: ", failure_point);
    if (fmt)
        vfprintf(stderr, fmt, ap);
    else
        fputs(failure_point_meaning(failure_point), stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

// The failure point's line, then its reason; errno outlives the progress
// line's clean-up, so that a reason with %m names the error of the step.
void report_failure(int failure_point, const char *fmt, va_list ap)
{
    const int saved_errno = errno;
    progress_end();
    printf("Error: %s: %d\n", "isp", failure_point);
    errno = saved_errno;
    print_reason(failure_point, fmt, ap);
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
    vprintf(fmt, ap);
    va_end(ap);
    exit(255);
}

void fail_with_usage(char **argv, const char *arguments, const char *note)
{
    printf("\n%s error: missing parameter(s)\n\n", argv[0]);
    printf("Usage:\n");
    printf("%s %s %s\n", argv[0], argv[1], arguments);
    printf("\tNote: %s\n", note);
    exit(255);
}
