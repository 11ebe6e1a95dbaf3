// The scratch copy of a unit for --count-operations: its files copied with
// their holes into a folder of the state folder, removed at the end.
#include "model/scratch_unit.h"

#include "model/unit.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail_copy(const std::string &path)
{
    throw std::runtime_error("can't copy " + path + " for counting: " + strerror(errno));
}

// Copies the data of `from` into a new file `to`; the holes of a sparse
// flash file (a blank eMMC) stay holes.
void copy_keeping_holes(const std::string &from, const std::string &to)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0)
        fail_copy(from);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0 || ftruncate(out, st.st_size) != 0)
        fail_copy(to);
    std::vector<char> buffer(0x100000);
    off_t data = 0;
    while ((data = lseek(in, data, SEEK_DATA)) >= 0) {
        const off_t hole = lseek(in, data, SEEK_HOLE);
        for (off_t at = data; at < hole;) {
            const ssize_t n = pread(in, buffer.data(),
                                    (size_t)std::min<off_t>(buffer.size(), hole - at), at);
            if (n <= 0 || pwrite(out, buffer.data(), (size_t)n, at) != n)
                fail_copy(from);
            at += n;
        }
        data = hole;
    }
    if (errno != ENXIO)  // the end of the data
        fail_copy(from);
    close(in);
    if (close(out) != 0)
        fail_copy(to);
}

}  // namespace

scratch_unit::scratch_unit(const std::string &state)
{
    unit check(state);  // a folder without a unit is refused as for any run
    std::string pattern = state + "/.count-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        throw std::runtime_error("can't make a folder in " + state + " to count in: " +
                                 strerror(errno));
    dir_ = pattern;
    try {
        for (const std::string &name : unit::files_in(state)) {
            // The environment's description names the unit's own area;
            // ispsim boot's folder plays no part in a run.
            if (name == "fw_env.config" || name == "boot" || name == "env.bin.new")
                continue;
            copy_keeping_holes(state + "/" + name, dir_ + "/" + name);
        }
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        throw;
    }
}

scratch_unit::~scratch_unit()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}
