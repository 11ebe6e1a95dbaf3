// isp: the build host's tool for ISP images (flash-programming images) and
// the update packages derived from them.
//
// One program-wide record, isp_info, holds the 16 KiB image header that every
// sub-command works on, followed by the paths that packing was given.  The
// header's layout is defined once here and used by the writer and every
// reader.  All numbers in the file are unsigned 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#define NUM_OF_PARTITION 111
#define SIZE_INIT_SCRIPT 2048
#define SIZE_FILE_PATH 256          // path fields: at most 255 characters
#define SIZE_SHELL_COMMAND 1024     // every host command fits this buffer
#define SIZE_TEMP_NAME 384         // a temporary file's path
#define SIZE_MD5_TEXT 36            // 32 hex digits, zero-terminated, padded

#define XBOOT_AREA_SIZE 0x10000u    // image bytes 0x000000..0x00FFFF
#define UBOOT_AREA_SIZE 0xF0000u    // image bytes 0x010000..0x0FFFFF
#define ISP_HEADER_OFFSET 0x100000u // the header always starts here
#define ISP_HEADER_SIZE 0x4000u
#define FIRST_PARTITION_OFFSET (ISP_HEADER_OFFSET + ISP_HEADER_SIZE)
#define IMAGE_ALIGNMENT 1024u       // data and script images start on 1 KiB
#define SCRIPT_CHUNK_SIZE 0x200000u // the most a script loads into RAM at once

#define PART_FLAG_BOOT_AREA 0x1
#define PART_FLAG_BOOT_AREA_END 0x2
#define PART_FLAG_LOADER 0x4

#define HEADER_FLAG_USERDATA 0x1    // NAND script adds "userdata" at the end

// Appended to a host command whose output is unwanted.
#define HOST_QUIET " 1> /dev/null 2>&1 "

struct partition_info {
    char file_name[32];       // last path component, at most 31 characters
    char md5[SIZE_MD5_TEXT];  // digest of the padded data, lower-case hex
    uint32_t image_offset;    // from the first byte of the image; 0 = unused
    uint32_t image_size;      // file size rounded up to 1 KiB
    uint32_t part_start;      // sum of part_size of ordinary entries before
    uint32_t part_size;       // size on the flash, >= image_size
    uint32_t flags;           // PART_FLAG_*
    uint8_t reserved[40];
};
static_assert(sizeof(partition_info) == 128, "table entry is 128 bytes");

// The 16 KiB header at ISP_HEADER_OFFSET of an image; an update package's
// header has the same framework.
struct isp_image_header {
    char signature[32];                  // "Vantor_ISP_image", zero-padded
    uint8_t init_script[SIZE_INIT_SCRIPT];  // wrapped init script image
    uint32_t header_flags;               // HEADER_FLAG_USERDATA
    uint8_t reserved[92];
    struct partition_info partition_info[NUM_OF_PARTITION];
};
static_assert(sizeof(isp_image_header) == ISP_HEADER_SIZE, "header is 16 KiB");
static_assert(offsetof(isp_image_header, init_script) == 0x20, "init_script");
static_assert(offsetof(isp_image_header, header_flags) == 0x820, "flags");
static_assert(offsetof(isp_image_header, partition_info) == 0x880, "table");

struct isp_info_record {
    struct isp_image_header header;      // byte for byte as in the file
    char file_path[NUM_OF_PARTITION][SIZE_FILE_PATH];  // packing only
    char xboot_path[SIZE_FILE_PATH];
    char uboot_path[SIZE_FILE_PATH];
    char output_name[SIZE_FILE_PATH];
};

extern struct isp_info_record isp_info;
extern const char file_header_signature[17];

// ---- front end -------------------------------------------------------------

int isp_main(int argc, char **argv);

// Clears isp_info and stamps the signature into it.
void stamp_isp_info(void);

// ---- failures --------------------------------------------------------------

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

// Prints the usage text of a sub-command that lacks arguments ("<program>
// <sub-command> <arguments>" and the note) and ends with status 255.
[[noreturn]] void fail_with_usage(char **argv, const char *arguments,
                                  const char *note);

// ---- file sizes ------------------------------------------------------------

// The file's size; false when it can't be queried (no such file).
bool query_file_size(const char *path, uint64_t *size);

// `size` rounded up to a multiple of IMAGE_ALIGNMENT.
uint64_t round_up_to_kib(uint64_t size);

// Sets the file's length to `length`, never below its current size (zero
// bytes appended); ends the run with a message when that fails.
void extend_file(const char *path, uint64_t length);

// Removes a file as "rm -f" does, without starting a process (a missing
// file is no error), and drops its cached digests.
void remove_file(const char *path);

// Ends the run with a message when the file exists and, padded to 1 KiB, is
// 4 GiB or larger: sizes in the image are 32-bit.
void refuse_file_of_4_gib(const char *path);

// ---- image header ----------------------------------------------------------

// Loads the header of the image at `path` into isp_info.header: open, seek to
// ISP_HEADER_OFFSET, read ISP_HEADER_SIZE bytes, compare the signature.  The
// two failure points are the caller's own.
void load_isp_header(const char *path, int seek_failure_point,
                     int read_failure_point);

// The same steps for a header at another offset: 0 in an update file.
void load_header_at(const char *path, long offset, int seek_failure_point,
                    int read_failure_point);

// An entry's name as a zero-terminated text, also when an image from
// elsewhere fills all 32 bytes of `file_name`.
#define SIZE_PARTITION_NAME 33
void read_partition_name(const struct partition_info *entry,
                         char name[SIZE_PARTITION_NAME]);

// Start of the sub-commands that read an image into a folder (arguments
// "input output_folder"): the usage text when arguments are missing, then
// the input's header loaded with the caller's failure points; an input that
// lies inside the output folder (which is replaced whole) is refused.
void load_input_image(int argc, char **argv, int seek_failure_point,
                      int read_failure_point);

// Refuses, with a message and status 255, an output that would destroy the
// input image before it is read: the image itself (a file output), or a
// folder that holds it (an output folder, which is replaced whole).
void refuse_output_over_input(const char *output, const char *input,
                              bool output_is_folder);

// Refuses, with a message and status 255, a partition name taken from an
// image that would leave the output folder if used as a file name ("/",
// ".", "..", empty).
void check_partition_name_is_safe(const char *name);

// ---- digest and sizing helpers ---------------------------------------------

int get_partition_info_idx_by_file_name(const char *name);

// Digest of the whole file (offset 0 and size 0) or of a byte range, as the
// host md5sum utility prints it, computed in process.  A range that reaches
// past the end of the file digests the bytes that are there.  Failures end
// the process: a file that can't be read (387 whole file, 415 range), an
// offset that is not a multiple of 1024 (396).  Digests are cached for the
// run, keyed by (path, offset, size) and checked against the file's
// identity, size and times; a host command that names the file drops its
// cached digests.  A range that starts at 0 and covers the whole file shares
// the whole-file digest.
int md5sum(const char *path, uint32_t offset, uint32_t size, char *md5_text);

// The digest text of bytes in memory.
void md5_of_bytes(const void *data, size_t length, char *md5_text);

struct md5_request {
    const char *path;
    uint32_t offset;
    uint32_t size;      // 0 at offset 0: the whole file
    // 0: the digest of the range.  Otherwise the digest of every piece of
    // `chunk` bytes of the range (the last piece holding the remainder), at
    // most MAX_DIGEST_CHUNK, and the range's own digest too when
    // `with_range` is set, all from one read of the data.
    uint32_t chunk = 0;
    bool with_range = false;
};
#define MAX_DIGEST_CHUNK 0x200000u

// Computes the digests of `count` requests ahead of time on every core, so
// that the md5sum calls that follow find them cached.  Requests that can't
// be computed here (a missing file, a bad offset) are left for md5sum itself
// to report.
void md5sum_prefetch(const struct md5_request *requests, int count);

// Drops every cached digest of `path` (called for each file a host command
// names).
void forget_cached_digests(const char *path);
int compile_string_for_part_sizes(char *text, int capacity);
uint32_t cal_block_size_required(void);
uint32_t cal_total_nand_size_required(void);
void dump_isp_info(void);

// ---- operations ------------------------------------------------------------

int pack_image(int argc, char **argv);
int unpack_image(int argc, char **argv);
int extract4update(int argc, char **argv, int variant);  // 0 file, 1 TFTP
int gen_files_for_boot_from_storage(int argc, char **argv);
int gen_script_main(const char *script_image_name, int medium);  // 0 NAND, 1 eMMC

// "info" and "verify": what an ISP image, an update file or a TFTP update
// folder holds, and whether it is intact (status 0, else 255).
int show_file_info(int argc, char **argv);
int verify_file(int argc, char **argv);

// Computes ahead, on several cores, the whole-file digest of every partition
// file of the table and the digest of every chunk that the flash scripts
// verify (packing only: reads file_path).
void prefetch_partition_digests(void);

// Packing's parts: the init ISP script wrapped into the header's
// init_script field, and the usage summary.
void make_init_script(uint32_t nand_script_size, uint32_t nand_script_offset,
                      uint32_t emmc_script_size, uint32_t emmc_script_offset);
void print_pack_summary(void);

// ---- work pool and file copies ----------------------------------------------
//
// Work on file data is cut into independent jobs (a chunk's digest, a piece
// of a copy, a run of cipher segments).  A pool of one worker per core runs
// them; each worker has its own buffer, and results are stored by job index,
// never by the order in which workers finish.

// Runs job(index, buffer) for every index from 0 to count - 1 and returns
// when all are done.  `buffer` is the worker's own, `buffer_size` bytes.
// A job returns the number of data bytes it has dealt with, for the
// progress display.
typedef uint64_t (*pool_job)(void *context, int index, uint8_t *buffer);
void run_pool_jobs(int count, size_t buffer_size, pool_job job, void *context);

// The number of workers: one per core, or the number that ISP_WORKERS
// gives (1 to MAX_POOL_WORKERS); any other value of it ends the run with a
// message.  The output is the same whatever the number.
#define WORKERS_ENV "ISP_WORKERS"
#define MAX_POOL_WORKERS 256
int pool_worker_count(void);

// Buffer of each worker for copies and digests.
#define POOL_BUFFER_SIZE 0x200000u

struct file_copy {
    const char *source;
    uint64_t source_offset;
    uint64_t size;
    const char *target;      // made anew, unless target_fd is an open output
    int target_fd;           // -1, or the open output named `target`
    uint64_t target_offset;
    bool may_end_early;      // a source that ends early gives a short copy
};

// Copies byte ranges between files in the kernel (copy_file_range), or by
// reading and writing where the file systems can't; several at once.  A
// source that can't be read or ends early (unless allowed) and a target
// that can't be made or written end the run with a message and status 255.
// Of several copies into the same file made anew, only the last is made.
void copy_files(const struct file_copy *copies, int count);

// The bytes that the copies are to move, for the progress line.
uint64_t bytes_to_copy(const struct file_copy *copies, int count);

// Makes `path` anew (empty) as the output that copies and writes fill in
// place, and returns its descriptor; when it can't be made the run ends
// with the failure point.  write_at writes `size` bytes of `data` at
// `offset` and returns false when they can't be written whole; read_at
// reads them and returns false when they can't be read whole (a read error,
// or the file ends early).
int create_output(const char *path, int failure_point);
bool write_at(int fd, const void *data, size_t size, uint64_t offset);
bool read_at(int fd, void *data, size_t size, uint64_t offset);
// Closes an output; a failure (for example of a delayed write) ends the run
// with a message.
void close_output(int fd, const char *path);

// ---- progress ----------------------------------------------------------------
//
// When standard error is a terminal, an operation that moves much data shows
// one line there: bytes done of bytes to do, the rate and the time left,
// cleared at the end.  Otherwise nothing is shown.  The work pool counts the
// bytes its jobs have dealt with.

// Starts the line for a run that is to deal with `total` bytes.
void progress_start(uint64_t total);
// Counts `bytes` as done and shows the line (called by the pool, from any
// worker).
void progress_advance(uint64_t bytes);
// Takes the line away until the next bytes are counted (the pool, between
// its passes).
void progress_pause(void);
// Clears the line; nothing happens when none is shown.
void progress_end(void);

// ---- host commands ---------------------------------------------------------
//
// Every command the tool runs is built here.  In the format, each %s stands
// for a file name: it is quoted so that the shell takes it as data, never as
// syntax, and a name that begins with "-" is prefixed with "./" so that no
// utility reads it as an option.  Numbers use %u, %x, %d.  Fixed text such as
// HOST_QUIET is part of the format itself.  A command that would not fit
// SIZE_SHELL_COMMAND bytes ends the run with a message and status 255.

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

// Prints `before`, the command with its file names as given (unquoted, as a
// user would type it for ordinary names) and `after`, then runs the quoted
// command; returns its status as host_system does.
int host_run_shown(const char *before, const char *after, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Quotes `name` for the shell the way host_format does ("'it'\''s'").
// Returns false when the result would not fit `capacity`.
bool host_quote(const char *name, char *out, size_t capacity);

// Temporary file name: `prefix` followed by the process id as 8 lower-case
// hex digits ("tmp%08x"), in the run's private folder (mode 0700) under
// $TMPDIR (/tmp when unset), which is made on the first call and removed
// with everything in it when the process ends, by exit or by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT.  A folder that can't be made ends the run.
void temp_name(char *out, size_t capacity, const char *prefix);

// The run's private folder for temporary files ("" before the first
// temp_name call).
const char *temp_folder(void);

// ---- arguments that become part of the unit's scripts -------------------------

// The last component of `path` (after its last "/"; `path` itself when it
// has none).
const char *last_path_component(const char *path);

// The file name that the scripts of the image being packed load from the
// root of the unit's storage: the last component of output_name.
const char *image_file_name(void);

// True when `name` can be a word of the unit's scripts, mtdparts, GPT names
// and blkdevparts: not empty, not "." or "..", and only letters, digits and
// ". _ - +".
bool is_unit_name(const char *name);

// `text` with every byte outside printable ASCII as "\xNN", so that what
// was read from a file can't forge lines or move the cursor; line ends and
// tabs stay when `keep_layout` is set.
std::string escape_unprintable(const std::string &text, bool keep_layout);

// `name` with every byte outside printable ASCII (line ends and tabs too)
// as "\xNN", so that a name read from a file stays on one line.
std::string printable_name(const std::string &name);

// A partition size argument: a whole number in decimal, "0x" hexadecimal or
// leading-"0" octal, optionally followed by K, M or G (KiB, MiB, GiB), at
// most 0xffffffff.  False, with what is wrong in `why`, for anything else.
bool parse_size_argument(const char *text, uint32_t *size, std::string *why);
