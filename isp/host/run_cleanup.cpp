// The names a run removes when it ends early, and the handlers that remove
// them at exit and on a stopping signal.  The handler does only what is safe
// in a signal handler: system calls on open folders and fixed buffers, no
// memory allocation and no locks (a stopped run may be inside malloc).
#include "host/run_cleanup.h"

#include "host/failure.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct removal {
    volatile int folder_fd;  // -1: a free slot
    char name[NAME_MAX + 1];
    char put_back_as[NAME_MAX + 1];  // "": removed, never put back
};

// A few per run: the folder of temporary files, the outputs, and an earlier
// output moved aside.
constexpr int MAX_REMOVALS = 16;
removal removals[MAX_REMOVALS];
// The process that registered them; a forked child, before it runs its
// program, leaves them alone.
volatile pid_t removals_owner = 0;

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int holds = 0;
sigset_t mask_before_hold;

sigset_t stop_signal_set(void)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : stop_signals)
        sigaddset(&set, signal_number);
    return set;
}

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

// An earlier output goes back under its name while nothing else has it.
bool put_back(const removal &r)
{
    struct stat st;
    return r.put_back_as[0] != '\0' &&
           fstatat(r.folder_fd, r.put_back_as, &st, AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT && renameat(r.folder_fd, r.name, r.folder_fd, r.put_back_as) == 0;
}

void remove_registered(void)
{
    if (removals_owner != getpid())
        return;
    for (removal &r : removals) {
        const int fd = r.folder_fd;
        if (fd >= 0) {
            if (!put_back(r))
                remove_tree_at(fd, r.name);
            r.folder_fd = -1;
        }
    }
}

// At exit the stop signals wait, so that a handler can't start the same
// removals over; they are never delivered, as the process ends.
void remove_registered_at_exit(void)
{
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    remove_registered();
}

// Runs with every signal blocked (the handler's mask), so that a second
// stop signal can't end the clean-up halfway; the signal raised again is
// delivered, with its default action, when the handler returns.
void remove_registered_on_signal(int signal_number)
{
    remove_registered();
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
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
    atexit(remove_registered_at_exit);
    struct sigaction handler = {};
    handler.sa_handler = remove_registered_on_signal;
    sigfillset(&handler.sa_mask);
    for (int signal_number : stop_signals) {
        struct sigaction previous;
        // A signal the caller ignores (nohup) stays ignored.
        if (sigaction(signal_number, nullptr, &previous) == 0 &&
            previous.sa_handler == SIG_DFL)
            sigaction(signal_number, &handler, nullptr);
    }
}

removal *registration_of(int folder_fd, const char *name)
{
    for (removal &r : removals)
        if (r.folder_fd == folder_fd && strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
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
            r.put_back_as[0] = '\0';
            r.folder_fd = folder_fd;  // last: a handler sees the slot whole
            return;
        }
    isp_fail_msg("Error: too many unfinished outputs.\n");
}

void keep_when_the_run_ends(int folder_fd, const char *name)
{
    if (removal *r = registration_of(folder_fd, name))
        r->folder_fd = -1;
}

void put_back_when_the_run_ends(int folder_fd, const char *name, const char *final_name)
{
    if (strlen(final_name) > NAME_MAX)
        isp_fail_msg("Error: the output name %s is too long.\n", final_name);
    hold_stop_signals();
    removal *r = registration_of(folder_fd, name);
    if (!r) {
        remove_when_the_run_ends(folder_fd, name);
        r = registration_of(folder_fd, name);
    }
    strcpy(r->put_back_as, final_name);
    release_stop_signals();
}

void hold_stop_signals(void)
{
    if (holds++ > 0)
        return;
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
}

void release_stop_signals(void)
{
    if (--holds == 0)
        pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}
