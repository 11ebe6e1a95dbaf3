// The data engine may change how it reads, digests, encrypts and writes,
// but never the bytes it makes: an image and its update packages, made
// from fixed inputs with one and with two workers, have the digests that
// the tool gave them before the engine read each byte once (taken with
// that build, with the flash scripts of today; mkimage of Debian 12). The
// image's digest moved once since, by its flash scripts' text alone: the
// checked guard saves, the eMMC switched back before a failed read-back of
// entry 0 stops the script, and the shorter "gpt write" message.  The
// encrypted package is made with each cipher engine the CPU offers.
#include "engine/aes.h"
#include "tests/support/examine_fixture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

class GoldenOutput : public TempDirTest {};

TEST_F(GoldenOutput, ImageAndPackagesKeepTheirBytes)
{
    scoped_env epoch("SOURCE_DATE_EPOCH", "1700000000");
    // Partitions of one to several 2 MiB chunks, 1 MiB cipher runs and
    // digest jobs, with a last chunk of whole KiB.
    const std::vector<partition_spec> partitions = {
        {"xb1", 20000, "0x10000"},         {"ub1", 30000, "0x100000"},
        {"env", 4000, "0x80000"},          {"kernel", 0x300000 + 1000, "0x400000"},
        {"rootfs", 0x1300000 + 3000, "0x2000000"}, {"data", 0x500000, "0x800000"}};
    const std::string key = "00112233445566778899aabbccddeeff";
    for (const char *workers : {"1", "2"}) {
        SCOPED_TRACE(workers);
        scoped_env setting("ISP_WORKERS", workers);
        const std::string folder = path(std::string("w") + workers);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        run_result r = pack_example(folder, partitions);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> names = {"rootfs", "kernel", "env", "data"};
        const auto extract = [&](const std::string &mode, const std::string &output) {
            std::vector<std::string> args = {"extract4update", mode, "ISPBOOOT.BIN", output};
            args.insert(args.end(), names.begin(), names.end());
            const run_result made = run_isp(folder, args);
            EXPECT_EQ(made.status, 0) << made.out;
        };
        extract("aes_none", "plain.bin");
        EXPECT_EQ(md5_of(read_file(folder + "/ISPBOOOT.BIN")), "7905c8e6ba34b651da67343412bed0c3");
        EXPECT_EQ(md5_of(read_file(folder + "/plain.bin")), "8c0a65739390b16e0dfcdb8752cbee74");
        // Every cipher engine this CPU offers, forced in turn.
        const aes_engine *engines[AES_ENGINE_COUNT];
        const int count = aes_offered_engines(engines);
        ASSERT_GE(count, 1);
        for (int e = 0; e < count; e++) {
            SCOPED_TRACE(engines[e]->name);
            scoped_env engine(AES_ENGINE_ENV, engines[e]->name);
            extract(key, "keyed.bin");
            // The encrypted package's table is random filler by design.
            std::string keyed = read_file(folder + "/keyed.bin");
            keyed.replace(0x880, 0x3780, 0x3780, '\0');
            EXPECT_EQ(md5_of(keyed), "caab3686d16ae0665444a4694bf74938");
        }
    }
}

}  // namespace
