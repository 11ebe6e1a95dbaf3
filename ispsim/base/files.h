// Writing a whole file of this machine: the unit's settings, the files a
// boot hands to QEMU, a partition read out.
#pragma once

#include <cstddef>
#include <string>

// Writes `size` bytes to `path`, in place of what was there. Throws
// std::runtime_error ("can't write PATH: REASON") when that fails.
void write_whole_file(const std::string &path, const void *bytes, size_t size);
void write_whole_file(const std::string &path, const std::string &text);
