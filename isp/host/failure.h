// Every failure of the tool ends the process with status 255.  A numbered
// failure point prints its line ("Error: isp: <point>") on standard output
// and one line on standard error that names the file or argument and says
// why ("isp: <point>: <reason>").
#pragma once

// Prints "Error: isp: <point>" on standard output, then one line on standard
// error, "isp: <point>: <reason>", and ends the process with status 255.
// isp_fail gives the failure point's general meaning as the reason;
// isp_fail_because the caller's own text, which names the file or argument
// and says why (the system's error text where there is one).
[[noreturn]] void isp_fail(int failure_point);
[[noreturn]] void isp_fail_because(int failure_point, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// The same lines, returning -1, for the steps whose caller decides how the
// run ends.
int report_failure_point(int failure_point);
int report_failure_point_because(int failure_point, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Prints the message and ends the process with status 255.
[[noreturn]] void isp_fail_msg(const char *fmt, ...)
    __attribute__((format(printf, 1, 2)));

// The same, with one line on standard error that says why: "isp: <reason>".
[[noreturn]] void isp_fail_msg_because(const char *reason, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// A sub-command whose standard output is one document (info --json) prints
// its failures itself: `printer` gets the text that would go to standard
// output, the failure point (0 for none) and the reason (empty for none),
// and prints them in place of that text.  The reason's line on standard
// error stays.
using failure_printer = void (*)(const char *message, int failure_point,
                                 const char *reason);
void print_failures_with(failure_printer printer);

// Prints the usage text of a sub-command that lacks arguments ("<program>
// <sub-command> <arguments>" and the note) and ends with status 255.
[[noreturn]] void fail_with_usage(char **argv, const char *arguments,
                                  const char *note);
