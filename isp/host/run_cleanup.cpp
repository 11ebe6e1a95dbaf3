// The names a run removes when it ends early, and the handlers that remove
// them at exit and on a stopping signal.  The handler does only what is safe
// in a signal handler: system calls on open folders and fixed buffers, no
// memory allocation and no locks (a stopped run may be inside malloc).
#include "host/run_cleanup.h"

#include "host/failure.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

struct removal {
    volatile int folder_fd;  // -1: a free slot
    char name[NAME_MAX + 1];
};

// A few per run: the folder of temporary files, the outputs, and an earlier
// output moved aside.
constexpr int MAX_REMOVALS = 16;
removal removals[MAX_REMOVALS];
// The process that registered them; a forked child, before it runs its
// program, leaves them alone.
volatile pid_t removals_owner = 0;

// Removes what lies in the open folder `fd` (read with getdents64, which,
// unlike readdir, allocates nothing).
void remove_entries(int fd)
{
    alignas(8) char buffer[2048];
    ssize_t got;
    lseek(fd, 0, SEEK_SET);
    while ((got = getdents64(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const struct dirent64 *entry = reinterpret_cast<struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
                remove_tree_at(fd, name);
        }
    }
}

void remove_registered(void)
{
    if (removals_owner != getpid())
        return;
    for (removal &r : removals) {
        const int fd = r.folder_fd;
        if (fd >= 0) {
            remove_tree_at(fd, r.name);
            r.folder_fd = -1;
        }
    }
}

void remove_registered_on_signal(int signal_number)
{
    remove_registered();
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_handlers(void)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (removal &r : removals)
        r.folder_fd = -1;
    removals_owner = getpid();
    atexit(remove_registered);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous;
        if (sigaction(signal_number, nullptr, &previous) == 0 &&
            previous.sa_handler == SIG_DFL)
            ::signal(signal_number, remove_registered_on_signal);
    }
}

}  // namespace

void remove_tree_at(int folder_fd, const char *name)
{
    // Linux refuses to unlink a folder with EISDIR; anything else is gone,
    // or was never there.
    if (unlinkat(folder_fd, name, 0) == 0 || errno != EISDIR)
        return;
    const int fd = openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // A pass may miss entries that move in the folder's index as others are
    // removed; the next pass finds them.
    for (int pass = 0; pass < 4; pass++) {
        remove_entries(fd);
        if (unlinkat(folder_fd, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY)
            break;
    }
    close(fd);
}

void remove_when_the_run_ends(int folder_fd, const char *name)
{
    install_handlers();
    if (strlen(name) > NAME_MAX)
        isp_fail_msg("Error: the temporary name %s is too long.\n", name);
    for (removal &r : removals)
        if (r.folder_fd < 0) {
            strcpy(r.name, name);
            r.folder_fd = folder_fd;  // last: a handler sees the slot whole
            return;
        }
    isp_fail_msg("Error: too many unfinished outputs.\n");
}

void keep_when_the_run_ends(int folder_fd, const char *name)
{
    for (removal &r : removals)
        if (r.folder_fd == folder_fd && strcmp(r.name, name) == 0)
            r.folder_fd = -1;
}
