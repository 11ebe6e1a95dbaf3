// Every failure of the tool ends the process with status 255; temporary
// files made so far stay behind for inspection.
#include "isp.h"

#include <cstdarg>
#include <cstdlib>

int report_failure_point(int failure_point)
{
    progress_end();
    printf("Error: %s: %d\n", "isp", failure_point);
    return -1;
}

void isp_fail(int failure_point)
{
    report_failure_point(failure_point);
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
