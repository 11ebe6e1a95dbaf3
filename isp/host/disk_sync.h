// Getting written files onto the disk: an output is renamed to its final
// name only once its data and folders are there, so that a power loss after
// the run can't leave a name with missing or empty data behind it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// fsync of an open file or folder; a failure ends the run with a message
// naming `shown`.  A file system that can't sync (no such operation) is no
// failure: it has nothing to write out.
void sync_to_disk(int fd, const std::string &shown);

// Asks the kernel to start writing a range of an output to the disk now,
// without waiting for it, so that the final fsync finds most of it there
// already and the run's work and the disk's overlap.  Only a hint: an
// error changes nothing.  Between begin_background_flush and
// end_background_flush, every FLUSH_STEP bytes of an output also have a
// thread of their own (which sleeps meanwhile) flush what the output has so
// far from the disk's cache onto its storage (fdatasync): a disk that caches
// writes takes the data only then, and would otherwise take all of it in
// the final fsync, after the work.  A failed flush is the output's failure
// for good: the kernel reports it to that flush alone, and a later fsync
// finds nothing wrong.
void start_writeback(int fd, uint64_t offset, uint64_t length);
void begin_background_flush(void);
// Returns once the flushing thread has stopped (the outputs may be closed),
// with the first error of each output whose flush failed, by descriptor.
std::map<int, int> end_background_flush(void);
#define FLUSH_STEP (32u << 20)

// fsync of every file and folder below the open folder `fd` (symbolic
// links are not followed), then of the folder itself.
void sync_tree(int fd, const std::string &shown);

// Moves what lies in the open folder `from_fd` into the open folder `to_fd`
// on the same file system, one rename per file, making the folders it
// lacks; each folder is written to disk after its renames.  A folder that
// has one of the names as a folder keeps its other files.
void move_tree_into(int from_fd, int to_fd, const std::string &shown_to);

// The names in an open folder, without "." and "..".
std::vector<std::string> folder_entries(int fd);
