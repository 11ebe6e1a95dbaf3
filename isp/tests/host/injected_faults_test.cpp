// Faults of the host's file system, injected into a real run of isp with
// strace: a sync that fails, and a stop signal in the middle of replacing
// an earlier output.  A failed sync fails the run, even when the kernel
// reports it to a background flush alone; a replaced output is, at every
// instant, the whole earlier one or the whole new one.
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

#include <sstream>

namespace {

// How many calls the run made that strace failed or signalled.
int injected_calls(const std::string &log)
{
    int count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        count += line.find("INJECTED") != std::string::npos ||
                 line.find("si_code=SI_KERNEL") != std::string::npos;  // a signal sent
    return count;
}

class InjectedFaults : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
        // A rootfs larger than one 32 MiB step of the background flush.
        ASSERT_NO_FATAL_FAILURE(pack_small_image(dir, 36 << 20));
    }

    // isp with `args` under strace, which acts on its calls as `filters`
    // say ("inject=..."); with `threads`, on those of every thread (and of
    // the programs it runs).  strace's log is kept in `log`.
    run_result run_injected(const std::vector<std::string> &filters, bool threads,
                            const std::vector<std::string> &args, std::string *log)
    {
        const std::string log_path = path("strace.log");
        std::vector<std::string> words = {"-qq", "-o", log_path};
        if (threads)
            words.push_back("-f");
        for (const std::string &filter : filters)
            words.insert(words.end(), {"-e", filter});
        words.push_back(isp_under_test());
        words.insert(words.end(), args.begin(), args.end());
        run_result r = run_program(dir, "/usr/bin/strace", words);
        *log = read_file(log_path);
        unlink(log_path.c_str());
        return r;
    }

    // What lies in out/ that no finished run left: a temporary name.
    std::vector<std::string> temporaries()
    {
        std::vector<std::string> found;
        for (const std::string &name : list_folder(path("out")))
            if (name.compare(0, 5, ".isp-") == 0)
                found.push_back(name);
        return found;
    }
};

// The final mode is set just before the sync, and a failure there fails the
// run as well.
TEST_F(InjectedFaults, AFailedSyncOrModeChangeFailsTheRunAndLeavesTheEarlierOutput)
{
    struct sync_case {
        const char *what;
        std::vector<std::string> args;
        const char *output;
        bool flushes;  // writes more than one flush step into one output
    };
    const sync_case cases[] = {
        {"pack_image",
         {"pack_image", "out/IMG.BIN", "xboot", "uboot", "xb1", "0x10000", "ub1", "0x100000",
          "env", "0x80000", "rootfs", "0x4000000"},
         "IMG.BIN", true},
        {"a plain update", {"extract4update", "aes_none", "ISPBOOOT.BIN", "out/UP.BIN", "rootfs"},
         "UP.BIN", true},
        {"an encrypted update",
         {"extract4update", "00112233445566778899aabbccddeeff", "ISPBOOOT.BIN", "out/UP.BIN",
          "rootfs"},
         "UP.BIN", true},
        {"unpack_image", {"unpack_image", "--force", "ISPBOOOT.BIN", "out/unpacked"}, "unpacked",
         false},
    };
    for (const sync_case &c : cases) {
        for (const char *call : {"fdatasync", "fsync", "fchmod"}) {
            if (!c.flushes && std::string(call) == "fdatasync")
                continue;
            std::string inject = std::string("inject=") + call + ":error=EIO";
            bool threads = true;
            if (std::string(call) == "fchmod") {
                // The output's own mode change is the main thread's last
                // fchmod (those before it are of temporary files).
                std::string log;
                run_injected({"trace=fchmod"}, false, c.args, &log);
                int calls = 0;
                std::istringstream lines(log);
                for (std::string line; std::getline(lines, line);)
                    calls += line.compare(0, 7, "fchmod(") == 0;
                ASSERT_GT(calls, 0);
                inject += ":when=" + std::to_string(calls);
                threads = false;
            }
            for (bool over_earlier : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", " + call + (over_earlier ? ", over an "
                             "earlier output" : ", to a new name"));
                ASSERT_EQ(system(("rm -rf '" + path("out") + "'/* '" + path("out") +
                                  "'/.isp-*").c_str()), 0);
                if (over_earlier) {
                    ASSERT_EQ(run_isp(dir, c.args).status, 0);
                }
                const auto earlier = snapshot(path("out"));
                std::string log;
                run_result r = run_injected({inject}, threads, c.args, &log);
                EXPECT_GT(injected_calls(log), 0) << "no " << call << " was made";
                EXPECT_EQ(r.status, 255) << r.out << r.err;
                // An encrypted update's data fail with their failure point.
                EXPECT_TRUE(r.out.find("Error: can't write") != std::string::npos ||
                            r.out.find("Error: isp: 310") != std::string::npos) << r.out;
                EXPECT_NE((r.out + r.err).find("Input/output error"), std::string::npos)
                    << r.out << r.err;
                EXPECT_TRUE(snapshot(path("out")) == earlier)
                    << "the final name changed, or a temporary was left";
            }
        }
    }
}

// unpack_image --force over an earlier folder, stopped by SIGINT right
// after each rename it makes.  Where the file system swaps two folders in
// one step, the swap is the only change of the final name; where it can't
// (the swap refused here with EINVAL), the earlier folder is moved aside
// and must come back if the run stops before the new one is in place.
TEST_F(InjectedFaults, AnInterruptedReplacementLeavesAWholeFolder)
{
    ASSERT_EQ(run_isp(dir, {"unpack_image", "ISPBOOOT.BIN", "out/unpacked"}).status, 0);
    const auto earlier = snapshot(path("out/unpacked"));
    ASSERT_EQ(pack_example(dir, {{"xb1", 20000, "0x10000"}, {"ub1", 30000, "0x100000"},
                                 {"env", 3000, "0x80000"}}, "NEW.BIN").status, 0);
    const std::vector<std::string> args = {"unpack_image", "--force", "NEW.BIN",
                                           "out/unpacked"};
    ASSERT_EQ(run_isp(dir, {"unpack_image", "NEW.BIN", "out/new"}).status, 0);
    const auto replacement = snapshot(path("out/new"));
    ASSERT_EQ(system(("rm -rf '" + path("out/new") + "'").c_str()), 0);
    ASSERT_FALSE(replacement == earlier);

    struct interrupt_case {
        const char *what;
        std::vector<std::string> filters;
        bool new_in_place;  // what the final name must hold afterwards
    };
    const interrupt_case cases[] = {
        {"after the swap", {"inject=renameat2:signal=SIGINT"}, true},
        {"after the rename that finds the name taken, no swap",
         {"inject=renameat2:error=EINVAL", "inject=renameat:signal=SIGINT:when=1"}, false},
        {"after moving the earlier folder aside, no swap",
         {"inject=renameat2:error=EINVAL", "inject=renameat:signal=SIGINT:when=2"}, false},
        {"after renaming the new one into place, no swap",
         {"inject=renameat2:error=EINVAL", "inject=renameat:signal=SIGINT:when=3"}, true},
    };
    for (const interrupt_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        run_result r = run_injected(c.filters, false, args, &log);
        EXPECT_GT(injected_calls(log), 0) << "no rename was interrupted";
        EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
        EXPECT_TRUE(snapshot(path("out/unpacked")) == (c.new_in_place ? replacement : earlier))
            << "the final name holds a mixed folder, or none";
        EXPECT_TRUE(temporaries().empty()) << temporaries().front();
        // Back to the earlier folder for the next case.
        ASSERT_EQ(system(("rm -rf '" + path("out/unpacked") + "'").c_str()), 0);
        ASSERT_EQ(run_isp(dir, {"unpack_image", "ISPBOOOT.BIN", "out/unpacked"}).status, 0);
    }
}

}  // namespace
