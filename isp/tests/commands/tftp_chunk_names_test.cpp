// A TFTP folder of more than nine chunks: the chunk files are numbered in
// four upper-case hexadecimal digits (the tenth is TFTP000A.BIN, the
// sixteenth TFTP0010.BIN) by the update builder, by the main script's
// tftpboot lines, and by info and verify, which read them back.
#include "isp.h"
#include "tests/support/examine_fixture.h"
#include "tests/support/script_images.h"
#include "tests/support/test_support.h"
#include "tests/support/update_fixture.h"

#include <regex>

namespace {

class TftpChunkNames : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        image = write_test_image(path("ISPBOOOT.BIN"), typical_partitions());
        // kernel (two chunks), rootfs and misc four times, then uboot1: 17
        // chunks, TFTP0001.BIN to TFTP0011.BIN.
        for (int round = 0; round < 4; round++)
            for (const char *name : {"kernel", "rootfs", "misc"})
                names.push_back(name);
        names.push_back("uboot1");
        for (const std::string &name : names) {
            const std::string &data = data_of(name);
            for (size_t at = 0; at < data.size(); at += SCRIPT_CHUNK_SIZE)
                chunks.push_back(data.substr(at, SCRIPT_CHUNK_SIZE));
        }
        std::vector<std::string> args{"extract4tftpupdate", "aes_none", "ISPBOOOT.BIN", "tftp"};
        args.insert(args.end(), names.begin(), names.end());
        const run_result r = isp(args);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    const std::string &data_of(const std::string &name) const
    {
        for (size_t i = 0; i < image.partitions.size(); i++)
            if (image.partitions[i].name == name)
                return image.data[i];
        throw std::runtime_error("no partition " + name);
    }
    // "TFTP%04X.BIN", written out digit by digit.
    static std::string chunk_file(unsigned number)
    {
        const char *digits = "0123456789ABCDEF";
        std::string name = "TFTP";
        for (int shift = 12; shift >= 0; shift -= 4)
            name += digits[(number >> shift) & 0xF];
        return name + ".BIN";
    }

    test_image image;
    std::vector<std::string> names;
    std::vector<std::string> chunks;  // the data of chunk 1, 2, ...
};

TEST_F(TftpChunkNames, TheBuilderNumbersChunksInUpperCaseHexadecimal)
{
    ASSERT_EQ(chunks.size(), 17u);
    std::vector<std::string> expected{"TFTP0000.BIN"};
    for (unsigned n = 1; n <= chunks.size(); n++)
        expected.push_back(chunk_file(n));
    EXPECT_EQ(expected[10], "TFTP000A.BIN");
    EXPECT_EQ(expected[17], "TFTP0011.BIN");
    EXPECT_EQ(list_folder(path("tftp")), expected);
    for (unsigned n = 1; n <= chunks.size(); n++)
        EXPECT_TRUE(read_file(path("tftp/" + chunk_file(n))) == chunks[n - 1]) << chunk_file(n);

    // The main script downloads them in the same order, once each.
    script_image main;
    ASSERT_TRUE(decode_script_image(read_file(path("tftp/TFTP0000.BIN")), &main));
    std::vector<std::string> downloads;
    const std::regex line(R"(tftpboot \$isp_ram_addr \$serverip:(\S+)\n)");
    for (std::sregex_iterator it(main.text.begin(), main.text.end(), line), end; it != end; ++it)
        downloads.push_back((*it)[1]);
    EXPECT_EQ(downloads, std::vector<std::string>(expected.begin() + 1, expected.end()));
}

TEST_F(TftpChunkNames, InfoListsEveryChunkFile)
{
    run_result r = isp({"info", "tftp", "--json"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> f = json_fields(r.out);
    for (unsigned n = 1; n <= chunks.size(); n++) {
        const std::string at = "chunks." + std::to_string(n - 1) + ".";
        EXPECT_EQ(f[at + "file"], "\"" + chunk_file(n) + "\"");
        EXPECT_EQ(f[at + "size"], std::to_string(chunks[n - 1].size())) << chunk_file(n);
    }
    EXPECT_EQ(f.count("chunks.17.file"), 0u);

    r = isp({"info", "tftp"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (unsigned n : {10u, 15u, 16u, 17u})
        EXPECT_NE(r.out.find(chunk_file(n)), std::string::npos) << r.out;
}

TEST_F(TftpChunkNames, VerifyReadsEveryChunkFile)
{
    run_result r = isp({"verify", "tftp"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ok: data: all 17 chunks match"), std::string::npos) << r.out;

    // Chunk 10 is the second chunk of kernel's third copy.
    ASSERT_EQ(std::remove(path("tftp/TFTP000A.BIN").c_str()), 0);
    r = isp({"verify", "tftp"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("FAIL: kernel chunk 1: its file TFTP000A.BIN is missing"),
              std::string::npos) << r.out;
}

}  // namespace
