// With SOURCE_DATE_EPOCH set, the same inputs give the same image and the
// same plain update package, byte for byte.
#include "isp.h"
#include "tests/support/examine_fixture.h"
#include "tests/support/test_support.h"

namespace {

class Reproducible : public TempDirTest {
protected:
    // Packs the example in a folder of its own and derives two packages.
    void pack_in(const std::string &folder)
    {
        ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
        run_result r = pack_example(path(folder), {{"xb1", 20000, "0x10000"},
                                                   {"ub1", 30000, "0x100000"},
                                                   {"env", 4000, "0x80000"},
                                                   {"kernel", 3000, "0x100000"},
                                                   {"rootfs", 2200000, "0x400000"}});
        ASSERT_EQ(r.status, 0) << r.out;
        for (const auto &[mode, output] :
             {std::pair<const char *, const char *>{"aes_none", "plain.bin"},
              {"00112233445566778899aabbccddeeff", "keyed.bin"}}) {
            r = run_isp(path(folder), {"extract4update", mode, "ISPBOOOT.BIN", output,
                                       "kernel", "rootfs"});
            ASSERT_EQ(r.status, 0) << r.out;
        }
    }
};

TEST_F(Reproducible, TwoPacksUnderSourceDateEpochAreIdentical)
{
    scoped_env epoch("SOURCE_DATE_EPOCH", "1700000000");
    pack_in("first");
    pack_in("second");
    const std::string image = read_file(path("first/ISPBOOOT.BIN"));
    // The script images carry the given time, not the time of the run.
    EXPECT_EQ(get_be32(image, ISP_HEADER_OFFSET + 0x20 + 8), 1700000000u);
    EXPECT_TRUE(image == read_file(path("second/ISPBOOOT.BIN")));
    EXPECT_TRUE(read_file(path("first/plain.bin")) == read_file(path("second/plain.bin")));
    // An encrypted package never repeats: its header filler is random.
    EXPECT_FALSE(read_file(path("first/keyed.bin")) == read_file(path("second/keyed.bin")));
}

}  // namespace
