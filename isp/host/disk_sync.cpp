// fsync of outputs and their folders, and the file-by-file move of a folder
// output into a folder that can't be replaced whole.
#include "host/disk_sync.h"

#include "host/files.h"
#include "host/run_cleanup.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The background flush of the outputs a pass writes.
struct flusher {
    std::mutex lock;
    std::condition_variable wake;
    std::map<int, uint64_t> unflushed;  // bytes written since the last flush
    std::set<int> due;                  // outputs with FLUSH_STEP or more of them
    std::map<int, int> failed;          // the first error of each output's flushes
    bool stopping = false;
    std::thread thread;
};
// Null outside begin_background_flush and end_background_flush; start_writeback then gives only
// the kernel hint. It is read without a lock, so both calls belong where no other thread is
// writing outputs.
flusher *running_flusher;

void flush_due_outputs(flusher *f)
{
    std::unique_lock<std::mutex> hold(f->lock);
    for (;;) {
        f->wake.wait(hold, [f] { return f->stopping || !f->due.empty(); });
        // What fell due is flushed even when the pass has ended meanwhile:
        // every output of a flush step or more has its flush, whatever the
        // timing.
        if (f->due.empty())
            return;
        const int fd = *f->due.begin();
        f->due.erase(f->due.begin());
        hold.unlock();
        // The kernel reports a failed write-back to one sync call only: the
        // final fsync would find nothing wrong.
        const int error = fdatasync(fd) == 0 ? 0 : errno;
        hold.lock();
        if (error && error != EINVAL && error != EROFS && error != ENOTSUP)
            f->failed.emplace(fd, error);
    }
}

// Opens `name` in the open folder without following a link; a folder only
// when `folder` is set.
int open_below(int folder_fd, const std::string &name, bool folder)
{
    // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since it was
    // looked at.
    return openat(folder_fd, name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK));
}

}  // namespace

void start_writeback(int fd, uint64_t offset, uint64_t length)
{
    sync_file_range(fd, (off64_t)offset, (off64_t)length, SYNC_FILE_RANGE_WRITE);
    flusher *f = running_flusher;
    if (!f)
        return;
    std::lock_guard<std::mutex> hold(f->lock);
    uint64_t &unflushed = f->unflushed[fd];
    unflushed += length;
    // With 20 MiB writes the count goes 20, 40: the second one queues the output and the count
    // restarts at 0, not 8. Nothing is lost, as fdatasync takes all the file has so far.
    if (unflushed >= FLUSH_STEP) {
        unflushed = 0;
        f->due.insert(fd);
        f->wake.notify_one();
    }
}

void begin_background_flush(void)
{
    running_flusher = new flusher;
    hold_stop_signals();  // they go to the thread that registers names
    running_flusher->thread = std::thread(flush_due_outputs, running_flusher);
    release_stop_signals();
}

std::map<int, int> end_background_flush(void)
{
    flusher *f = running_flusher;
    {
        std::lock_guard<std::mutex> hold(f->lock);
        f->stopping = true;
        f->wake.notify_one();
    }
    f->thread.join();
    running_flusher = nullptr;
    const std::map<int, int> failed = std::move(f->failed);
    delete f;
    return failed;
}

void sync_to_disk(int fd, const std::string &shown)
{
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        fail_cant_write(shown.c_str(), errno);
}

std::vector<std::string> folder_entries(int fd)
{
    // The whole list is read before a caller acts on it, so the renames in move_tree_into can't
    // disturb the reading.
    std::vector<std::string> names;
    // The duplicate shares its read position with `fd`, so a second listing through the same
    // descriptor would start at the end.
    const int own = dup(fd);  // closedir closes it
    DIR *dir = own < 0 ? nullptr : fdopendir(own);
    if (!dir) {
        if (own >= 0)
            close(own);
        return names;
    }
    while (const struct dirent *entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

void sync_tree(int fd, const std::string &shown)
{
    for (const std::string &name : folder_entries(fd)) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            continue;
        const int inner = open_below(fd, name, S_ISDIR(st.st_mode));
        if (inner < 0)
            fail_cant_write((shown + "/" + name).c_str(), errno);
        if (S_ISDIR(st.st_mode))
            sync_tree(inner, shown + "/" + name);
        else
            sync_to_disk(inner, shown + "/" + name);
        close(inner);
    }
    // The folder comes last, after all it holds.
    sync_to_disk(fd, shown);
}

void move_tree_into(int from_fd, int to_fd, const std::string &shown_to)
{
    for (const std::string &name : folder_entries(from_fd)) {
        const std::string shown = shown_to + "/" + name;
        struct stat st;
        if (fstatat(from_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            fail_cant_write(shown.c_str(), errno);
        if (!S_ISDIR(st.st_mode)) {
            // Replaces a file of the same name; a symbolic link is moved as a link.
            if (renameat(from_fd, name.c_str(), to_fd, name.c_str()) != 0)
                fail_cant_write(shown.c_str(), errno);
            continue;
        }
        // An existing folder is merged into. If the name is a file instead, open_below fails on it
        // and the run ends.
        if (mkdirat(to_fd, name.c_str(), 0777) != 0 && errno != EEXIST)
            fail_cant_write(shown.c_str(), errno);
        const int from = open_below(from_fd, name, true);
        const int to = open_below(to_fd, name, true);
        if (from < 0 || to < 0)
            fail_cant_write(shown.c_str(), errno);
        move_tree_into(from, to, shown);
        close(from);
        close(to);
    }
    sync_to_disk(to_fd, shown_to);
}
