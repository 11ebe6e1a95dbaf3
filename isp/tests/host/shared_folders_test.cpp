// Outputs in folders that others share, and in folders that are mount
// points.  A run makes its temporary names itself (random, never taken
// over), so runs that share a folder, even with the same process id in
// separate pid namespaces, keep out of each other's way; a name it did not
// make is never removed or followed; the final name is only ever the
// target of a rename; and a mount point as output folder gets the files.
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <set>
#include <sys/inotify.h>
#include <sys/wait.h>

namespace {

const std::vector<std::string> pack_inputs = {"xboot", "uboot", "xb1", "0x10000",
                                              "ub1", "0x100000", "env", "0x80000",
                                              "rootfs", "0x4000000"};

std::vector<std::string> pack_into(const std::string &output)
{
    std::vector<std::string> args = {"pack_image", output};
    args.insert(args.end(), pack_inputs.begin(), pack_inputs.end());
    return args;
}

// True when this machine lets a user make the namespaces `flags` name.
bool namespaces_allowed(const std::vector<std::string> &flags)
{
    std::vector<std::string> args = flags;
    args.insert(args.end(), {"--map-root-user", "/bin/true"});
    return run_program("/", "/usr/bin/unshare", args).status == 0;
}

// Starts `program` in `dir` with its output in `log`; when `gate` is given
// it waits for a byte on it first, so the caller knows its process id
// before it runs.
pid_t start(const std::string &dir, const std::vector<std::string> &words,
            const std::string &log, int gate = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        char byte;
        if (chdir(dir.c_str()) != 0 || (gate >= 0 && read(gate, &byte, 1) != 1))
            _exit(126);
        std::vector<char *> argv;
        for (const std::string &word : words)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The process that `parent` started (unshare's child), 0 while there is none.
pid_t child_of(pid_t parent)
{
    const std::string children =
        read_file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                  "/children");
    return children.empty() ? 0 : (pid_t)std::stol(children);
}

class SharedFolders : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
        ASSERT_NO_FATAL_FAILURE(pack_small_image(dir, 24 << 20));
    }

    void expect_verifies(const std::string &image)
    {
        run_result verified = run_user(dir, {"verify", image});
        EXPECT_EQ(verified.status, 0) << image << "\n" << verified.out;
    }

    // Entries of "out" whose names begin with ".isp-".
    std::vector<std::string> temporaries()
    {
        std::vector<std::string> found;
        for (const std::string &name : list_folder(path("out")))
            if (name.rfind(".isp-", 0) == 0)
                found.push_back(name);
        return found;
    }
};

// Two runs whose process ids are alike (each is the first process of its
// own pid namespace, as in two containers that share a build volume) pack
// into one folder at the same time: run A is stopped while its image is
// written, run B packs whole, then A goes on.  Both succeed, and each image
// is its own (it loads itself by its own name).
TEST_F(SharedFolders, RunsInSeparatePidNamespacesShareAFolder)
{
    if (!namespaces_allowed({"--pid", "--fork"}))
        GTEST_SKIP() << "this machine allows no pid namespaces";
    const std::vector<std::string> in_namespace = {"/usr/bin/unshare", "--pid", "--fork",
                                                   "--map-root-user", isp_under_test()};
    bool overlapped = false;
    for (int attempt = 0; attempt < 10 && !overlapped; attempt++) {
        ASSERT_EQ(system(("rm -rf '" + path("out") + "'/* '" + path("out") + "'/.isp-*").c_str()), 0);
        std::vector<std::string> words = in_namespace;
        for (const std::string &arg : pack_into("out/a.bin"))
            words.push_back(arg);
        const pid_t a = start(dir, words, path("a.log"));
        pid_t isp_a = 0;
        int status = 0;
        while (waitpid(a, &status, WNOHANG) == 0) {
            isp_a = child_of(a);
            if (isp_a != 0 && !temporaries().empty()) {
                kill(isp_a, SIGSTOP);
                overlapped = true;
                break;
            }
            usleep(200);
        }
        if (!overlapped)
            continue;  // A was done before it was seen writing
        std::vector<std::string> b_args = {"--pid", "--fork", "--map-root-user",
                                           isp_under_test()};
        for (const std::string &arg : pack_into("out/b.bin"))
            b_args.push_back(arg);
        run_result b = run_program(dir, "/usr/bin/unshare", b_args);
        kill(isp_a, SIGCONT);
        EXPECT_EQ(wait_for(a), 0) << read_file(path("a.log"));
        EXPECT_EQ(b.status, 0) << b.out << b.err;
        expect_verifies("out/a.bin");
        expect_verifies("out/b.bin");
        EXPECT_TRUE(temporaries().empty()) << temporaries().front();
    }
    EXPECT_TRUE(overlapped) << "run A always ended before it could be stopped";
}

// Links that another user put at the names a run of a given process id
// might once have used, pointing at that user's victim folder, are neither
// followed nor removed, whatever the run writes.
TEST_F(SharedFolders, LinksAtPlausibleTemporaryNamesAreLeftAlone)
{
    ASSERT_EQ(mkdir(path("victim").c_str(), 0755), 0);
    write_file(path("victim/precious"), "keep me");
    ASSERT_EQ(run_user(dir, {"unpack_image", "ISPBOOOT.BIN", "out/unpacked"}).status, 0);
    const std::map<std::string, std::string> victim = snapshot(path("victim"));
    struct run_case {
        const char *what;
        std::vector<std::string> args;
        const char *output;
    };
    const run_case cases[] = {
        {"pack_image", pack_into("out/new.bin"), "new.bin"},
        {"an encrypted update",
         {"extract4update", "aes_random", "ISPBOOOT.BIN", "out/UPDATE.BIN", "rootfs"},
         "UPDATE.BIN"},
        {"unpack_image over an earlier folder", {"unpack_image", "ISPBOOOT.BIN", "out/unpacked"},
         "unpacked"},
        {"boot-from-storage files", {"gen_files_for_boot_from_storage", "ISPBOOOT.BIN", "out/sd"},
         "sd"},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.what);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<std::string> words = {isp_under_test()};
        words.insert(words.end(), c.args.begin(), c.args.end());
        const pid_t pid = start(dir, words, path("run.log"), gate[0]);
        close(gate[0]);
        std::vector<std::string> planted;
        for (const char *kind : {"partial", "replaced"}) {
            char name[64];
            snprintf(name, sizeof name, ".isp-%08x.%s", (unsigned)pid, kind);
            planted.push_back(path("out/") + name);
            ASSERT_EQ(symlink(path("victim").c_str(), planted.back().c_str()), 0);
        }
        ASSERT_EQ(write(gate[1], "go", 1), 1);
        close(gate[1]);
        EXPECT_EQ(wait_for(pid), 0) << read_file(path("run.log"));
        EXPECT_TRUE(file_exists(path(std::string("out/") + c.output)));
        for (const std::string &link : planted) {
            char target[512] = {};
            EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0)
                << link << " was removed";
            EXPECT_EQ(std::string(target), path("victim"));
            unlink(link.c_str());
        }
        EXPECT_TRUE(snapshot(path("victim")) == victim) << "the victim's folder changed";
    }
}

// Names that appeared in or left a folder while a run wrote into it.
struct folder_events {
    std::set<std::string> created, deleted, moved_to;
};

folder_events watch_while(const std::string &folder, const std::function<void()> &run)
{
    folder_events events;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO), 0);
    run();
    alignas(struct inotify_event) char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += sizeof *event + event->len;
            const std::string name = event->len ? event->name : "";
            if (event->mask & IN_CREATE)
                events.created.insert(name);
            if (event->mask & IN_DELETE)
                events.deleted.insert(name);
            if (event->mask & IN_MOVED_TO)
                events.moved_to.insert(name);
        }
    }
    close(fd);
    return events;
}

// The final name is never made, opened or truncated: the whole output is
// renamed to it (pack_image's check that the output can be written
// included).  Every name the run removes is one it made.
TEST_F(SharedFolders, TheFinalNameOnlyEverReceivesTheWholeOutput)
{
    ASSERT_EQ(run_user(dir, {"unpack_image", "ISPBOOOT.BIN", "out/unpacked"}).status, 0);
    const std::pair<std::vector<std::string>, const char *> runs[] = {
        {pack_into("out/ISPBOOOT.BIN"), "ISPBOOOT.BIN"},
        {{"extract4update", "aes_none", "ISPBOOOT.BIN", "out/UPDATE.BIN", "rootfs"}, "UPDATE.BIN"},
        {{"unpack_image", "ISPBOOOT.BIN", "out/unpacked"}, "unpacked"},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.second);
        run_result r;
        const folder_events events =
            watch_while(path("out"), [&] { r = run_user(dir, run.first); });
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(events.created.count(run.second), 0u) << "the final name was made";
        EXPECT_EQ(events.moved_to.count(run.second), 1u);
        for (const std::string &name : events.deleted)
            EXPECT_EQ(events.created.count(name), 1u) << name << " was removed, not made";
    }
}

// An output folder that is a mount point (a card) can't be replaced by a
// rename: its files are written into it, and files of it that the output
// does not name stay.  Run in a mount namespace of the test's own, with a
// tmpfs mounted on out/card; what the card holds is copied out before the
// namespace ends.
TEST_F(SharedFolders, AMountPointAsOutputFolderGetsTheFiles)
{
    if (!namespaces_allowed({"--mount"}))
        GTEST_SKIP() << "this machine allows no mount namespaces";
    ASSERT_EQ(mkdir(path("out/card").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("seen").c_str(), 0755), 0);
    ASSERT_EQ(run_user(dir, {"gen_files_for_boot_from_storage", "ISPBOOOT.BIN", "sd"}).status, 0);
    ASSERT_EQ(run_user(dir, {"unpack_image", "ISPBOOOT.BIN", "unpacked"}).status, 0);
    struct mount_case {
        const char *what;
        std::string run;             // shell words; the card is out/card
        std::string expected;        // the folder whose files the card must hold
    };
    const std::string isp = "'" + isp_under_test() + "'";
    const mount_case cases[] = {
        {"boot-from-storage files, twice",
         isp + " gen_files_for_boot_from_storage ISPBOOOT.BIN out/card && " + isp +
             " gen_files_for_boot_from_storage ISPBOOOT.BIN out/card/",
         "sd"},
        {"unpack_image", isp + " unpack_image --force ISPBOOOT.BIN out/card", "unpacked"},
    };
    for (const mount_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(("rm -rf '" + path("seen") + "'/*").c_str()), 0);
        const std::string script =
            "set -e; mount -t tmpfs card out/card; echo mine > out/card/other.txt; " + c.run +
            "; cp -a out/card/. seen/";
        run_result r = run_program(dir, "/usr/bin/unshare",
                                   {"--mount", "--map-root-user", "/bin/sh", "-c", script});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::map<std::string, std::string> expected = snapshot(path(c.expected));
        expected["other.txt"] = "mine\n";
        EXPECT_TRUE(snapshot(path("seen")) == expected) << "the card holds other files";
        EXPECT_TRUE(list_folder(path("out/card")).empty())
            << "written into the folder under the mount point: "
            << list_folder(path("out/card")).front();
        EXPECT_TRUE(temporaries().empty()) << temporaries().front();
    }
}

}  // namespace
