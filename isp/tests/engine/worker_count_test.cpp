// The output is the same on any number of cores: packing and the update
// packages made with 1, 2 and 3 workers (ISP_WORKERS) are identical, byte
// for byte; and ISP_WORKERS does set the number of workers.
#include "engine/work_pool.h"
#include "tests/support/examine_fixture.h"
#include "tests/support/test_support.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

const char *const KEY_TEXT = "00112233445566778899aabbccddeeff";

class WorkerCount : public TempDirTest {
protected:
    // Packs the example in `folder` with `workers` workers and derives a
    // plain, an encrypted and a TFTP package from it; returns every file
    // made, by name.
    std::map<std::string, std::string> outputs_with(const char *workers)
    {
        const std::string folder = path(std::string("workers_") + workers);
        mkdir(folder.c_str(), 0755);
        scoped_env setting("ISP_WORKERS", workers);
        // The rootfs is cut into several copy pieces, cipher jobs and
        // digest chunks.
        run_result r = pack_example(folder, {{"xb1", 20000, "0x10000"},
                                             {"ub1", 30000, "0x100000"},
                                             {"env", 4000, "0x80000"},
                                             {"kernel", 0x300000 + 1000, "0x400000"},
                                             {"rootfs", 0x900000 + 3000, "0x1000000"}});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::vector<std::vector<std::string>> packages = {
            {"extract4update", "aes_none", "ISPBOOOT.BIN", "plain.bin"},
            {"extract4update", KEY_TEXT, "ISPBOOOT.BIN", "keyed.bin"},
            {"extract4tftpupdate", "aes_none", "ISPBOOOT.BIN", "tftp"}};
        for (std::vector<std::string> args : packages) {
            args.insert(args.end(), {"kernel", "rootfs", "env"});
            r = run_isp(folder, args);
            EXPECT_EQ(r.status, 0) << r.out;
        }
        std::map<std::string, std::string> files;
        for (const char *name : {"ISPBOOOT.BIN", "plain.bin", "keyed.bin"})
            files[name] = read_file(folder + "/" + name);
        // The encrypted package's table is random filler by design.
        files["keyed.bin"].replace(0x880, 0x3780, 0x3780, '\0');
        for (const std::string &name : list_folder(folder + "/tftp"))
            files["tftp/" + name] = read_file(folder + "/tftp/" + name);
        EXPECT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
        return files;
    }
};

TEST_F(WorkerCount, OneTwoAndThreeWorkersMakeTheSameBytes)
{
    scoped_env epoch("SOURCE_DATE_EPOCH", "1700000000");
    const std::map<std::string, std::string> one = outputs_with("1");
    EXPECT_EQ(one.size(), 3u + 1 + 8);  // TFTP: the script and 2 + 5 + 1 chunks
    for (const char *workers : {"2", "3"}) {
        SCOPED_TRACE(workers);
        const std::map<std::string, std::string> other = outputs_with(workers);
        ASSERT_EQ(other.size(), one.size());
        for (const auto &[name, bytes] : one)
            EXPECT_TRUE(other.at(name) == bytes) << name << " differs";
    }
}

// Jobs that meet: each waits until `workers` jobs have started, then a
// little longer for one more; the most that ran at once is the number of
// workers.
struct meeting {
    int workers;
    std::mutex lock;
    std::condition_variable changed;
    int started = 0, running = 0, most_running = 0;
};

uint64_t meet(void *context, int, uint8_t *)
{
    meeting &m = *static_cast<meeting *>(context);
    std::unique_lock<std::mutex> hold(m.lock);
    m.started++;
    m.most_running = std::max(m.most_running, ++m.running);
    m.changed.notify_all();
    m.changed.wait_for(hold, std::chrono::seconds(60), [&] { return m.started >= m.workers; });
    m.changed.wait_for(hold, std::chrono::milliseconds(300),
                       [&] { return m.started > m.workers; });
    m.running--;
    return 0;
}

TEST_F(WorkerCount, TheSettingIsTheNumberOfWorkers)
{
    for (int workers : {1, 2, 3}) {
        SCOPED_TRACE(workers);
        scoped_env setting("ISP_WORKERS", std::to_string(workers).c_str());
        meeting m;
        m.workers = workers;
        run_pool_jobs(workers + 1, 16, meet, &m);
        EXPECT_EQ(m.started, workers + 1);
        EXPECT_EQ(m.most_running, workers);
    }

    for (const char *value : {"0", "257", "two", "3x", "-1", " 2"}) {
        SCOPED_TRACE(value);
        scoped_env setting("ISP_WORKERS", value);
        make_file(path("xboot"), 1000);
        make_file(path("uboot"), 1000);
        const run_result r = isp({"pack_image", "out.bin", "xboot", "uboot"});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("Error: ISP_WORKERS must be a number of workers from 1 to 256; "
                             "unset it for one worker per core.\n"),
                  std::string::npos) << r.out;
        EXPECT_EQ(file_size(path("xboot")), 1000) << "nothing was padded";
    }
}

}  // namespace
