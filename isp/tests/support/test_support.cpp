/*
 * Runs programs, handles files and sets up scratch folders for the tests. Most tests go from a
 * fixture's temporary folder to pack_example, which fills it with repeatable data and runs the
 * tool there, and then read the results back as byte strings. Programs run in a child process, so
 * their folder and search path do not touch the test's own.
 */
#include "tests/support/test_support.h"

#include "isp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

run_result run_program(const std::string &dir, const std::string &program,
                       const std::vector<std::string> &args,
                       const std::string &path_env)
{
    // Output and errors get a pipe each, so that tests can look at them apart.
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return {-1, "", "pipe failed"};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        // The codes 126 and 127 tell a folder that can't be entered from a program that can't be
        // started. _exit keeps the child from flushing output buffers and running exit handlers
        // copied from the test process.
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        // The program itself is started by its path without a search; the changed PATH matters to
        // the commands that it runs in turn.
        if (!path_env.empty())
            setenv("PATH", path_env.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or the reads below would never see the
    // end of the output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result{-1, "", ""};
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    // Both pipes are drained together: reading one to its end first could hang, with the child
    // blocked on the other once that is full.
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; i++) {
            // A closed pipe's descriptor is set to -1, which poll ignores. Any event leads to a
            // read, not just POLLIN, because a hang-up may be reported alone.
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as a shell does it: signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status)
                                      : 128 + WTERMSIG(status);
    return result;
}

run_result run_isp(const std::string &dir, const std::vector<std::string> &args,
                   const std::string &path_env)
{
    return run_program(dir, ISP_EXECUTABLE, args, path_env);
}

// The same size and seed give the same bytes on every run, so a test can rebuild the expected
// contents instead of keeping them.
std::string pattern_bytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; i++) {
        state = state * 1103515245u + 12345u;
        // Setting the lowest bit makes every byte odd, so none is zero and the data can be told
        // from zero padding.
        bytes[i] = (char)((state >> 16) | 1);
    }
    return bytes;
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), bytes.size());
    if (!out)
        ADD_FAILURE() << "can't write " << path;
}

void make_file(const std::string &path, size_t size, unsigned seed)
{
    write_file(path, pattern_bytes(size, seed));
}

// A file that can't be opened gives an empty string, just as an empty file does; use file_exists
// or file_size to tell them apart.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool file_exists(const std::string &path)
{
    struct stat st;
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

// Each "./" adds two characters without changing which file a relative name means. A 12-character
// name gets 122 of them and comes to 256 characters, a 13-character one to 257.
std::string long_path(const std::string &name)
{
    std::string path;
    while (path.size() + name.size() < 256)
        path += "./";
    return path + name;
}

long long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

std::vector<std::string> list_folder(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives names in no fixed order; sorting lets tests compare against a plain list.
    std::sort(names.begin(), names.end());
    return names;
}

// The digest comes from the md5sum command, which makes it a check independent of the tool's own.
// An empty string means that it could not be had.
std::string md5_of(const std::string &bytes)
{
    char name[] = "/tmp/isp_md5_of_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return "";
    close(fd);
    write_file(name, bytes);
    std::string cmd = std::string("md5sum ") + name;
    std::string digest;
    if (FILE *fp = popen(cmd.c_str(), "r")) {
        char word[64] = "";
        if (fscanf(fp, "%63s", word) == 1)
            digest = word;
        pclose(fp);
    }
    unlink(name);
    return digest;
}

uint32_t read_le32(const std::string &bytes, size_t offset)
{
    uint32_t value = 0;
    // Starts at the highest byte and shifts down to the lowest: 00 44 00 00 gives 0x4400. A read
    // past the end throws out_of_range.
    for (int i = 3; i >= 0; i--)
        value = (value << 8) | (uint8_t)bytes.at(offset + i);
    return value;
}

void TempDirTest::SetUp()
{
    char name[] = "/tmp/isp_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
}

void TempDirTest::TearDown()
{
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        ADD_FAILURE() << "can't remove " << dir;
}

// The current folder belongs to the whole process, so the old one is noted before the change and
// TearDown goes back to it for the tests that follow.
void InTempDirTest::SetUp()
{
    TempDirTest::SetUp();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previous_dir = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
}

void InTempDirTest::TearDown()
{
    // Leaving comes before the base class removes the folder, so the process is not left in a
    // deleted one.
    if (chdir(previous_dir.c_str()) != 0)
        ADD_FAILURE() << "can't return to " << previous_dir;
    TempDirTest::TearDown();
}


run_result pack_example(const std::string &dir,
                        const std::vector<partition_spec> &partitions,
                        const std::string &output, size_t xboot_bytes,
                        size_t uboot_bytes)
{
    make_file(dir + "/xboot", xboot_bytes, 101);
    make_file(dir + "/uboot", uboot_bytes, 102);
    std::vector<std::string> args = {"pack_image", output, "xboot", "uboot"};
    unsigned seed = 1;
    for (const partition_spec &p : partitions) {
        // A negative size means that no file is made, though its name is still passed to the tool;
        // zero makes an empty file. Seeds count up only for files made here, so each partition
        // gets its own pattern, apart from 101 and 102 of the boot files.
        if (p.bytes >= 0)
            make_file(dir + "/" + p.file, p.bytes, seed++);
        args.push_back(p.file);
        args.push_back(p.size_arg);
    }
    return run_isp(dir, args);
}

struct partition_info table_entry(const std::string &image, int index)
{
    partition_info entry;
    size_t offset = ISP_HEADER_OFFSET + offsetof(isp_image_header, partition_info) +
                    index * sizeof entry;
    // The entry is copied out because a string's bytes need not be aligned for the struct. The
    // image must reach past the entry, as no bounds are checked here.
    memcpy(&entry, image.data() + offset, sizeof entry);
    return entry;
}
