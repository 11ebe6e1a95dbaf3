// Files on the host: their sizes and removal, reads and writes at an
// offset, the outputs that copies and writes fill in place, and the guard
// that keeps an output from destroying the input image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The file's size; false when it can't be queried (no such file).
bool query_file_size(const char *path, uint64_t *size);

// Removes a file as "rm -f" does, without starting a process (a missing
// file is no error), and drops its cached digests.
void remove_file(const char *path);

// Moves a file as mv does, without starting a process: a rename, or where
// `to` lies on another file system a copy of the bytes (readable by its
// owner alone) and the removal of `from`.  False when the file could not be
// moved whole (errno says why); a copy cut short is removed.
bool move_file(const char *from, const char *to);

// Adds the execute bits that the umask allows, as "chmod +x" does, without
// starting a process; false when the mode can't be changed.
bool make_executable(const char *path);

// "Error: Can't open <path>" with the system's reason (errno) on standard
// error; ends the process with status 255.
[[noreturn]] void fail_cant_open(const char *path);

// "Error: can't write <shown>: <the system's text for error>"; ends the
// process with status 255.
[[noreturn]] void fail_cant_write(const char *shown, int error);

// The last component of `path` (after its last "/"; `path` itself when it
// has none).
const char *last_path_component(const char *path);

// Makes `path` anew (empty) as the output that copies and writes fill in
// place, and returns its descriptor; when it can't be made the run ends
// with the failure point.  write_at writes `size` bytes of `data` at
// `offset` and returns false when they can't be written whole; read_at
// reads them and returns false when they can't be read whole (a read error,
// or the file ends early).
int create_output(const char *path, int failure_point);

// Closes a stream that was written to; false, with errno set, when any of
// its writes failed, also one that failed in an earlier flush, which fclose
// alone does not always report.
bool close_written_stream(FILE *fp);
bool write_at(int fd, const void *data, size_t size, uint64_t offset);
bool read_at(int fd, void *data, size_t size, uint64_t offset);

// Refuses, with a message and status 255, an output that would destroy the
// input image before it is read: the image itself (a file output), or a
// folder that holds it (an output folder, which is replaced whole).
void refuse_output_over_input(const char *output, const char *input,
                              bool output_is_folder);
