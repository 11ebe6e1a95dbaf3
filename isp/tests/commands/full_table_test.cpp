// A table of all 111 partitions: packed, verified, unpacked and packed
// again by the repack script to the same bytes, and updated with several of
// them, the last entry among them.
#include "isp.h"
#include "tests/support/examine_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/update_fixture.h"

#include <algorithm>
#include <cstring>

namespace {

// "p003" ... "p110": the ordinary partitions after the boot-area entries.
std::string ordinary_name(int index)
{
    char name[8];
    snprintf(name, sizeof name, "p%03d", index);
    return name;
}

// Fixture with a full table, packed anew for each test. The partition list is kept in table order,
// so partitions[i] describes entry i.
class FullTable : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        partitions = {{"xb1", 20000, "0x10000"}, {"ub1", 30000, "0x100000"},
                      {"env", 4000, "0x80000"}};
        // Entries 3 to 109. The sizes, 1501 to 54501 bytes, are all odd, so each file needs
        // padding to a whole KiB, and the largest, padded to 55296, still fits its part size of
        // 65536.
        for (int i = 3; i < NUM_OF_PARTITION - 1; i++)
            partitions.push_back({ordinary_name(i), 500 * i + 1, "0x10000"});
        // The last entry needs two chunks in the flash and update scripts.
        partitions.push_back({ordinary_name(110), SCRIPT_CHUNK_SIZE + 3000, "0x400000"});
        ASSERT_EQ(partitions.size(), (size_t)NUM_OF_PARTITION);
        const run_result packed = pack_example(dir, partitions);
        ASSERT_EQ(packed.status, 0) << packed.out;
        image = read_file(path("ISPBOOOT.BIN"));
    }

    // As a member it is set before SetUp packs the image and stays set until the test ends, so the
    // repack script's mkimage writes the same timestamp.
    scoped_env epoch{"SOURCE_DATE_EPOCH", "1700000000"};  // repacking gives the same bytes
    std::vector<partition_spec> partitions;
    std::string image;
};

TEST_F(FullTable, PacksEveryEntryAndVerifies)
{
    // Running totals of what the table must say: `offset` follows the data in the image, `start`
    // the place on the flash.
    uint32_t offset = FIRST_PARTITION_OFFSET, start = 0;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        SCOPED_TRACE(i);
        const partition_info entry = table_entry(image, i);
        // Packing has padded the file in place, so its length now is the image size in the table.
        const std::string padded = read_file(path(partitions[i].file));
        EXPECT_STREQ(entry.file_name, partitions[i].file.c_str());
        EXPECT_EQ(entry.image_offset, offset);
        EXPECT_EQ(entry.image_size, padded.size());
        // The boot-area entries have start 0 and don't count towards later ones: entry 3 starts at
        // 0, entry 4 at 0x10000 and entry 110 at 107 * 0x10000 = 0x6b0000.
        EXPECT_EQ(entry.part_start, i < 3 ? 0 : start);
        // 0x5 marks the two loaders in the boot area, and 0x3 the entry that ends this area.
        EXPECT_EQ(entry.flags, i < 2 ? 0x5u : i == 2 ? 0x3u : 0u);
        // Wrapped in EXPECT_TRUE so that a mismatch doesn't print the data themselves.
        EXPECT_TRUE(image.compare(entry.image_offset, entry.image_size, padded) == 0);
        offset += entry.image_size;
        if (i >= 3)
            start += entry.part_size;
    }
    EXPECT_EQ(table_entry(image, NUM_OF_PARTITION - 1).part_size, 0x400000u);

    const run_result r = isp({"verify", "ISPBOOOT.BIN"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ok: table: 111 entries in order"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok: stored digests: all 111 entries match"), std::string::npos);
    // One comparison per entry, two for the last.
    EXPECT_NE(r.out.find("ok: NAND script: all 112 digest comparisons match"), std::string::npos);
    EXPECT_NE(r.out.find("ok: eMMC script: all 112 digest comparisons match"), std::string::npos);
}

TEST_F(FullTable, UnpacksAndTheRepackScriptRebuildsTheSameImage)
{
    const run_result r = isp({"unpack_image", "ISPBOOOT.BIN", "out"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Beside the partitions, unpacking writes the repack script and the two boot loaders from the
    // front of the image.
    std::vector<std::string> expected{"isp.sh", "uboot0", "xboot0"};
    for (const partition_spec &p : partitions)
        expected.push_back(p.file);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_folder(path("out")), expected);
    for (const partition_spec &p : partitions)
        EXPECT_TRUE(read_file(path("out/" + p.file)) == read_file(path(p.file))) << p.file;
    // The last partition's line has no backslash, which would join the command with what follows
    // it.
    EXPECT_NE(read_file(path("out/isp.sh")).find("    p109            0x10000 \\\n"
                                                 "    p110            0x400000\n\n"),
              std::string::npos);

    // Puts the tool one folder above "out", where the script is run.
    ASSERT_EQ(symlink(ISP_EXECUTABLE, path("isp").c_str()), 0);
    const run_result repacked = run_program(path("out"), "/bin/sh", {"./isp.sh"});
    ASSERT_EQ(repacked.status, 0) << repacked.out;
    EXPECT_TRUE(read_file(path("out/ISPBOOOT.BIN")) == image);
}

TEST_F(FullTable, UpdatesWithSeveralPartitions)
{
    // Deliberately not in table order, with the last entry first: the package must follow the
    // order of the arguments.
    const std::vector<std::string> names{"p110", "env", "p003", "p057", "p109"};
    std::vector<std::string> args{"extract4update", "aes_none", "ISPBOOOT.BIN", "update.bin"};
    args.insert(args.end(), names.begin(), names.end());
    run_result r = isp(args);
    ASSERT_EQ(r.status, 0) << r.out;

    // The reader needs the sizes to cut the package's data into partitions, so they stand in the
    // same order as the names.
    std::vector<uint32_t> sizes;
    for (const std::string &name : names)
        sizes.push_back(file_size(path(name)));  // padded in place by packing
    update_file package;
    ASSERT_TRUE(read_update_file(path("update.bin"), sizes, false, "", &package));
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_TRUE(package.data[i] == read_file(path(names[i]))) << names[i];
    for (const std::string &name : names)
        EXPECT_NE(package.main.text.find("echo Updating " + name + " ...\n"), std::string::npos)
            << name;

    // Every chunk of the plain, the encrypted and the TFTP package matches
    // the digests its main script holds: one chunk each, two for p110.
    args[1] = "00112233445566778899aabbccddeeff";
    args[3] = "keyed.bin";
    // The argument list is reused: element 0 is the sub-command, 1 the mode and 3 the output,
    // while the partition names stay the same.
    ASSERT_EQ(isp(args).status, 0);
    args[0] = "extract4tftpupdate";
    args[1] = "aes_none";
    args[3] = "tftp";
    ASSERT_EQ(isp(args).status, 0);
    for (const char *package_file : {"update.bin", "keyed.bin", "tftp"}) {
        r = isp({"verify", package_file});
        EXPECT_EQ(r.status, 0) << r.out;
        // Four partitions of one chunk and p110 with two make six.
        EXPECT_NE(r.out.find("ok: data: all 6 chunks match"), std::string::npos) << r.out;
    }
}

}  // namespace
