// Sizes in the image and padding of input files in place.
#pragma once

#include <cstdint>

// `size` rounded up to a multiple of IMAGE_ALIGNMENT.
uint64_t round_up_to_kib(uint64_t size);

// "Error: Can't pad <path> to <length> bytes; the image would be
// misaligned."; ends the process with status 255.
[[noreturn]] void fail_cant_pad(const char *path, uint64_t length);

// Sets the file's length to `length`, never below its current size (zero
// bytes appended); ends the run with a message when that fails.
void extend_file(const char *path, uint64_t length);

// Ends the run with a message when the file exists and, padded to 1 KiB, is
// 4 GiB or larger: sizes in the image are 32-bit.
void refuse_file_of_4_gib(const char *path);
