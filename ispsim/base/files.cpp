// Writing a whole file, every failure reported with its reason.
#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void fail_to_write(const std::string &path, int error)
{
    throw std::runtime_error("can't write " + path + ": " + strerror(error));
}

}  // namespace

void write_whole_file(const std::string &path, const void *bytes, size_t size)
{
    FILE *out = fopen(path.c_str(), "wb");
    if (!out)
        fail_to_write(path, errno);
    const bool written = fwrite(bytes, 1, size, out) == size;
    const int write_error = errno;
    // a write that failed only when flushed fails the close
    if (fclose(out) != 0 || !written)
        fail_to_write(path, written ? errno : write_error);
}

void write_whole_file(const std::string &path, const std::string &text)
{
    write_whole_file(path, text.data(), text.size());
}
