// QEMU run and watched for ispsim boot: the console relayed as it comes,
// the hand-over moments noted, the time limit kept.
#include "guest_console.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts QEMU as a child process with its standard output on a pipe, and follows it until it exits
// or its time is up. run_guest alternates between reading the pipe and asking whether the child
// has ended; relay hands each chunk it reads to the real standard output and to a console_watch.
// The watch rebuilds lines from the chunks and writes times and early lines into the caller's
// guest_console, which must therefore outlive the run.
const char loader_handover[] = "Starting kernel ...";
const char kernel_first_line[] = "Booting Linux on physical CPU";

// Splits the console into lines and notes when the markers came.
class console_watch {
public:
    console_watch(guest_console *console, std::chrono::steady_clock::time_point start)
        : console_(console), start_(start)
    {
    }

    // Chunks end anywhere, so the unfinished line waits in line_ for the next call: "Booting Li"
    // followed by "nux on physical CPU" and a newline is still recognised.
    void take(const char *bytes, size_t size)
    {
        for (size_t i = 0; i < size; i++) {
            if (bytes[i] == '\n')
                end_line();
            else if (bytes[i] != '\r')
                line_ += bytes[i];
        }
    }

    // A last line without its newline.
    void finish()
    {
        if (!line_.empty())
            end_line();
    }

    // Lines count only until the kernel's first one, which is itself not stored; the loader's
    // hand-over line is. Times are taken when a line ends, and the first hand-over seen keeps its
    // time.
    void end_line()
    {
        if (console_->kernel_start < 0) {
            const double now =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            if (line_.find(kernel_first_line) != std::string::npos)
                console_->kernel_start = now;
            else {
                if (console_->loader_done < 0 && line_.find(loader_handover) != std::string::npos)
                    console_->loader_done = now;
                console_->before_kernel.push_back(line_);
            }
        }
        line_.clear();
    }

private:
    guest_console *console_;
    std::chrono::steady_clock::time_point start_;
    std::string line_;
};

// Copies what QEMU wrote to standard output and to the watch; false at the
// pipe's end.
bool relay(int from, console_watch *watch)
{
    char buffer[4096];
    const ssize_t got = read(from, buffer, sizeof buffer);
    // An interrupted read is no end of the pipe, so the caller goes on polling.
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (got <= 0)
        return false;
    fwrite(buffer, 1, (size_t)got, stdout);
    fflush(stdout);
    watch->take(buffer, (size_t)got);
    return true;
}

}  // namespace

int run_guest(const std::vector<std::string> &args, unsigned timeout_seconds, bool interactive,
              guest_console *console)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error(std::string("can't start QEMU: ") + strerror(errno));
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("can't start QEMU: ") + strerror(errno));
    if (pid == 0) {
        const int null = interactive ? -1 : open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        // Only standard output enters the pipe; standard error stays the inherited one, so a
        // failed exec is reported there.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execvp(argv[0], argv.data());
        fprintf(stderr, "ispsim: can't run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    // While the parent held a write end of its own, read could never report the pipe's end.
    close(out[1]);
    struct sigaction ignore = {}, previous = {};
    // Ignored only after the fork, because an ignored signal stays ignored through exec and Ctrl-C
    // would then not end QEMU.
    ignore.sa_handler = SIG_IGN;
    if (interactive)
        sigaction(SIGINT, &ignore, &previous);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(timeout_seconds);
    console_watch watch(console, start);
    bool open_pipe = true;
    // result keeps -1 unless the child is seen to exit, which is how a timeout reaches the caller.
    int status = 0, result = -1;
    for (;;) {
        if (open_pipe) {
            // Waiting at most 100 ms keeps the exit and the deadline checked while the guest is
            // silent.
            struct pollfd ready = {out[0], POLLIN, 0};
            if (poll(&ready, 1, 100) > 0)
                open_pipe = relay(out[0], &watch);
        } else {
            poll(nullptr, 0, 100);
        }
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Death by a signal becomes 128 plus its number, so signal 11 gives 139.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0 && errno != EINTR)
            throw std::runtime_error(std::string("lost QEMU: ") + strerror(errno));
        // With a limit of 0 the deadline equals the start, so the limit must be tested for 0
        // first.
        if (timeout_seconds != 0 && std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    // What QEMU wrote before it ended lies in the pipe already: read without
    // waiting for its end, which a process QEMU left behind may hold open.
    struct pollfd ready = {out[0], POLLIN, 0};
    while (open_pipe && poll(&ready, 1, 0) > 0)
        open_pipe = relay(out[0], &watch);
    watch.finish();
    close(out[0]);
    if (interactive)
        sigaction(SIGINT, &previous, nullptr);
    return result;
}
