// Reading the 16 KiB header of an existing image, the names of its table
// entries, and the check that keeps names taken from an image inside the
// output folder.
#pragma once

#include "isp.h"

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
// "input output_folder", and `more_arguments` for the usage text, such as
// " [--force]"): the usage text when arguments are missing, then
// the input's header loaded with the caller's failure points; an input that
// lies inside the output folder (which is replaced whole) is refused.
void load_input_image(int argc, char **argv, const char *more_arguments,
                      int seek_failure_point, int read_failure_point);

// Refuses, with a message and status 255, a partition name taken from an
// image that would leave the output folder if used as a file name ("/",
// ".", "..", empty).
void check_partition_name_is_safe(const char *name);
