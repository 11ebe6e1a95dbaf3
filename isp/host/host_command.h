// Every command the tool runs is built here.  In the format, each %s stands
// for a file name: it is quoted so that the shell takes it as data, never as
// syntax, and a name that begins with "-" is prefixed with "./" so that no
// utility reads it as an option.  Numbers use %u, %x, %d.  Fixed text such as
// HOST_QUIET is part of the format itself.  A command that would not fit
// SIZE_SHELL_COMMAND bytes ends the run with a message and status 255.
#pragma once

#include <cstddef>
#include <cstdio>

#define SIZE_SHELL_COMMAND 1024     // every host command fits this buffer
#define SIZE_TEMP_NAME 384         // a temporary file's path

// Appended to a host command whose output is unwanted.
#define HOST_QUIET " 1> /dev/null 2>&1 "

// Builds the command into `cmd` (SIZE_SHELL_COMMAND bytes).
void host_format(char *cmd, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Runs a built command through the shell; returns its exit status, or -1
// when it could not be run.
int host_system(const char *cmd);

// host_format, then host_system.
int host_run(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// host_format, then opens the command's standard output for reading (popen).
FILE *host_popen(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Ends the run when a command failed (a status other than 0):
// "Error: <what> failed (status <status>); the <made> is incomplete."
void require_host_success(int status, const char *what, const char *made);

// Prints `before`, the command with its file names as given (unquoted, as a
// user would type it for ordinary names) and `after`, then runs the quoted
// command; returns its status as host_system does.
int host_run_shown(const char *before, const char *after, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Quotes `name` for the shell the way host_format does ("'it'\''s'").
// Returns false when the result would not fit `capacity`.
bool host_quote(const char *name, char *out, size_t capacity);

// ---- temporary files ---------------------------------------------------------

// Temporary file name: `prefix` followed by the process id as 8 lower-case
// hex digits ("tmp%08x"), in the run's private folder (mode 0700) under
// $TMPDIR (/tmp when unset), which is made on the first call and removed
// with everything in it when the process ends, by exit or by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT.  A folder that can't be made ends the run.
void temp_name(char *out, size_t capacity, const char *prefix);

// The run's private folder for temporary files ("" before the first
// temp_name call).
const char *temp_folder(void);
