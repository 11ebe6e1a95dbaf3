/*
 * Packs small images and checks them byte by byte against values worked out by hand. The first
 * fixture packs one example with five partitions for each of its tests, which then look at the
 * padded inputs, the boot areas and header, the partition table, the script images and the printed
 * summary. The second fixture starts with an empty folder, and each test packs its own set of
 * files to reach one rule of the table, such as flags, names or limits.
 */
#include "isp.h"
#include "tests/support/script_images.h"
#include "tests/support/test_support.h"

#include <cstring>

namespace {

// Three boot-area entries (sizes given in hex, decimal and octal), a
// partition over 2 MiB, and a missing file packed with size 0.
const std::vector<partition_spec> example = {
    {"runtime_cfg", 1500, "0x100000"},
    {"isp_logo", 3000, "524288"},
    {"version_info", 100, "010000"},
    {"rootfs", 0x200400, "0x400000"},
    {"empty", -1, "0"},
};

// The table fields that are compared for one entry; the digest, the unused bytes and the data are
// checked from the packed files instead.
struct expected_entry {
    const char *name;
    uint32_t image_offset, image_size, part_start, part_size, flags;
};

// The rows follow the order of example. Data start at 0x104000 and each entry starts where the
// padded one before it ends: 1500 bytes become 0x800, so isp_logo is at 0x104800. The octal size
// 010000 is 0x1000. Boot-area entries do not move part_start, so rootfs starts at 0, and empty
// follows it at 0x400000.
const expected_entry example_table[] = {
    {"runtime_cfg", 0x104000, 0x800, 0, 0x100000, 0x5},
    {"isp_logo", 0x104800, 0xC00, 0, 0x80000, 0x5},
    {"version_info", 0x105400, 0x400, 0, 0x1000, 0x3},
    {"rootfs", 0x105800, 0x200400, 0, 0x400000, 0},
    {"empty", 0x305C00, 0, 0x400000, 0, 0},
};

class PackImage : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // result is kept as well as the image, because the summary test reads what this run
        // printed.
        result = pack_example(dir, example);
        ASSERT_EQ(result.status, 0) << result.out;
        image = read_file(path("ISPBOOOT.BIN"));
    }
    run_result result;
    std::string image;
};

// An empty string counts as all zero, so a caller has to make sure that its slice has the length
// it means to check.
bool all_zero(const std::string &bytes)
{
    return bytes.find_first_not_of('\0') == std::string::npos;
}

TEST_F(PackImage, InputFilesArePaddedInPlace)
{
    EXPECT_EQ(file_size(path("xboot")), 0x10000);
    EXPECT_EQ(file_size(path("uboot")), 0xF0000);
    // 1500 bytes and 548 zeros make 2048; the contents ahead of the padding must not change.
    EXPECT_EQ(read_file(path("runtime_cfg")),
              pattern_bytes(1500, 1) + std::string(548, '\0'));
    EXPECT_EQ(file_size(path("isp_logo")), 0xC00);
    EXPECT_EQ(file_size(path("version_info")), 0x400);
    // 0x200400 is already a multiple of 1 KiB, so this file must keep its size.
    EXPECT_EQ(file_size(path("rootfs")), 0x200400);
    EXPECT_EQ(file_size(path("empty")), 0) << "a missing file is made empty";
    // The complete listing is compared, so any file that packing leaves behind fails the test,
    // whatever its name.
    EXPECT_EQ(list_folder(dir),
              (std::vector<std::string>{"ISPBOOOT.BIN", "empty", "isp_logo",
                                        "rootfs", "runtime_cfg", "uboot",
                                        "version_info", "xboot"}))
        << "temporary files are removed";
}

TEST_F(PackImage, BootAreasAndHeaderFields)
{
    // The example's xboot holds 30000 pattern bytes and its uboot 500000; the rest of each area
    // must be zeros up to its fixed size.
    EXPECT_EQ(image.substr(0, 30000), pattern_bytes(30000, 101));
    EXPECT_TRUE(all_zero(image.substr(30000, 0x10000 - 30000)));
    EXPECT_EQ(image.substr(0x10000, 500000), pattern_bytes(500000, 102));
    EXPECT_TRUE(all_zero(image.substr(0x10000 + 500000, 0xF0000 - 500000)));

    const std::string header = image.substr(ISP_HEADER_OFFSET, ISP_HEADER_SIZE);
    // The signature has 16 characters and its field has 32 bytes, so the zeros behind it are
    // checked as well.
    EXPECT_EQ(header.substr(0, 32),
              std::string("Vantor_ISP_image") + std::string(16, '\0'));
    EXPECT_EQ(read_le32(header, 0x820), HEADER_FLAG_USERDATA);
    EXPECT_TRUE(all_zero(header.substr(0x824, 92)));
}

TEST_F(PackImage, TableEntriesAndData)
{
    int i = 0;
    for (const expected_entry &want : example_table) {
        partition_info entry = table_entry(image, i);
        SCOPED_TRACE(want.name);
        // The field is compared at its full 32 bytes, not as a C string, so stray bytes behind the
        // name would be noticed.
        EXPECT_EQ(std::string(entry.file_name, sizeof entry.file_name),
                  want.name + std::string(32 - strlen(want.name), '\0'));
        EXPECT_EQ(entry.image_offset, want.image_offset);
        EXPECT_EQ(entry.image_size, want.image_size);
        EXPECT_EQ(entry.part_start, want.part_start);
        EXPECT_EQ(entry.part_size, want.part_size);
        EXPECT_EQ(entry.flags, want.flags);
        // For empty the slice has length 0, and the stored digest must then be the one of no data
        // at all.
        const std::string data = image.substr(entry.image_offset, entry.image_size);
        EXPECT_EQ(data, read_file(path(want.name)));
        // The field is 36 bytes: 32 hex digits and four zeros.
        EXPECT_EQ(std::string(entry.md5, sizeof entry.md5),
                  md5_of(data) + std::string(4, '\0'));
        EXPECT_TRUE(all_zero(std::string((const char *)entry.reserved,
                                         sizeof entry.reserved)));
        i++;
    }
    // i goes on from the loop above, so this covers the entries behind the five that were packed.
    // The assertion stops at the first bad one instead of reporting them all.
    for (; i < NUM_OF_PARTITION; i++) {
        partition_info entry = table_entry(image, i);
        ASSERT_TRUE(all_zero(std::string((const char *)&entry, sizeof entry)))
            << "unused entry " << i;
    }
}

TEST_F(PackImage, ScriptImagesFollowTheData)
{
    // Index -1 selects the init script in the header, 0 the NAND script and 1 the eMMC script.
    script_image init = image_script(image, -1);
    EXPECT_EQ(init.name, "Init ISP script");
    EXPECT_EQ(init.type, 6);
    script_image nand = image_script(image, 0);
    script_image emmc = image_script(image, 1);
    EXPECT_EQ(nand.name, "ISP script for ISPBOOOT.BIN");
    EXPECT_EQ(emmc.name, "ISP script for ISPBOOOT.BIN");

    // Offsets and padded sizes as the init script's fatload lines give them.
    const std::string marker = "/ISPBOOOT.BIN 0x";
    size_t nand_line = init.text.find(marker);
    // The search goes on one character behind the first match. The init script has a third such
    // line in its else branch, which loads the NAND script again and is not needed here.
    size_t emmc_line = init.text.find(marker, nand_line + 1);
    unsigned nand_size, nand_offset, emmc_size, emmc_offset;
    // Each line gives the size first and the offset second. The assertion on the count keeps the
    // checks below from using variables that were not filled in.
    ASSERT_EQ(sscanf(init.text.c_str() + nand_line, "/ISPBOOOT.BIN 0x%x 0x%x",
                     &nand_size, &nand_offset), 2);
    ASSERT_EQ(sscanf(init.text.c_str() + emmc_line, "/ISPBOOOT.BIN 0x%x 0x%x",
                     &emmc_size, &emmc_offset), 2);
    // This is where rootfs ends, 0x105800 plus 0x200400; empty adds nothing.
    EXPECT_EQ(nand_offset, 0x305C00u);
    EXPECT_EQ(nand_size % 1024, 0u);
    EXPECT_EQ(emmc_offset, nand_offset + nand_size);
    EXPECT_EQ(emmc_size % 1024, 0u);
    // The eMMC script image is the last part of the file, with its padding included.
    EXPECT_EQ(image.size(), (size_t)emmc_offset + emmc_size);
    // The script text starts 8 bytes behind the 64-byte header, so everything from its end to the
    // end of the padded image must be zero.
    EXPECT_TRUE(all_zero(image.substr(nand_offset + 64 + 8 + nand.text.size(),
                                      nand_size - 64 - 8 - nand.text.size())));
}

TEST_F(PackImage, InitScriptText)
{
    script_image init = image_script(image, -1);
    // The text from here on holds sizes that depend on the length of the two flash scripts. It is
    // split off and checked with numbers read from it, while the part ahead of it is compared
    // literally.
    std::string tail = init.text.substr(init.text.find("if test \"$isp_main_storage\""));
    // isp_size_total is the space that the entries take up in the image, 0x305c00 less 0x104000.
    // There are no lines for tcon because the example does not have it.
    const std::string expected =
        "if test \"$isp_if\" = usb ; then\n"
        "    echo ISP file from USB storage\n"
        "elif test \"$isp_if\" = mmc ; then\n"
        "    echo ISP file from SD Card\n"
        "elif test \"$isp_if\" = nvm ; then\n"
        "    echo ISP file from NVM\n"
        "else\n"
        "    echo set to USB device 0 and use memory area start from 0x1000000\n"
        "    setenv isp_if usb\n"
        "    setenv isp_dev 0\n"
        "    setenv isp_ram_addr 0x1000000\n"
        "    $isp_if start\n"
        "fi\n\n"
        "fatinfo $isp_if $isp_dev\n"
        "fatls   $isp_if $isp_dev /\n\n"
        "setenv isp_RTCFG_offset_in_ISPBOOOT 0x104000\n"
        "setenv isp_RTCFG_size_in_ISPBOOOT 0x800\n\n"
        "setenv isp_logo_offset_in_ISPBOOOT 0x104800\n"
        "setenv isp_logo_size_in_ISPBOOOT 0xc00\n\n"
        "setenv version_info_offset_in_ISPBOOOT 0x105400\n"
        "setenv version_info_size_in_ISPBOOOT 0x400\n\n"
        "setenv isp_size_total 0x201c00\n"
        "ispkx progress 0x00 0x00\n\n"
        "if test \"$isp_force_to_abort\" = yes ; then\n"
        "    echo isp_force_to_abort\n"
        "    exit -1\n"
        "fi\n\n"
        "echo Load ISP main script and run it ...\n";
    EXPECT_EQ(init.text.substr(0, init.text.size() - tail.size()), expected);

    unsigned nand_size, emmc_size, emmc_offset;
    // A space or line break in a sscanf format matches any amount of white space, so this only
    // fetches the numbers; the exact text is compared at the end.
    ASSERT_EQ(sscanf(tail.c_str(),
                     "if test \"$isp_main_storage\" = nand ; then\n"
                     "    fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x%x",
                     &nand_size), 1);
    // The text searched for is 12 characters long, so this is the start of the line below it.
    size_t emmc_line = tail.find("emmc ; then\n") + 12;
    ASSERT_EQ(sscanf(tail.c_str() + emmc_line,
                     "    fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN "
                     "0x%x 0x%x", &emmc_size, &emmc_offset), 2);
    char nand_load[128], emmc_load[128];
    // The NAND offset is written out as the known end of the data, while the size has to be taken
    // from the script.
    snprintf(nand_load, sizeof nand_load,
             "    fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x%x 0x305c00\n",
             nand_size);
    snprintf(emmc_load, sizeof emmc_load,
             "    fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x%x 0x%x\n",
             emmc_size, emmc_offset);
    // The NAND line occurs twice, because an unknown storage type falls back to nand and loads the
    // same script.
    EXPECT_EQ(tail, std::string("if test \"$isp_main_storage\" = nand ; then\n") +
                        nand_load + "elif test \"$isp_main_storage\" = emmc ; then\n" +
                        emmc_load + "else\n    setenv isp_main_storage nand\n" +
                        nand_load + "fi\nsource $isp_ram_addr\n");
}

TEST_F(PackImage, OutputWithSummary)
{
    // runtime_cfg and isp_logo are loader entries and are not listed. version_info uses 1024 of
    // 4096 bytes, which is 25.00%.
    const std::string summary =
        "\nvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\n"
        "version_info                     0x400/0x1000 (25.00%) used\n"
        "rootfs                           0x200400/0x400000 (50.02%) used\n"
        "\nSummary:\n"
        "Size required for NAND/eMMC: 4.02 MB (Block-0 and bad block(s) "
        "execluded in case of NAND).\n"
        "Size to be programmed: 2.01 MB. (49.93% of (size required for NAND/eMMC))\n"
        "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n\n"
        // the missing partition file "empty", made empty
        "Warning: 1 partition file did not exist and was made empty: empty\n";
    // Keeps the subtraction below from wrapping around when there is less output than expected.
    ASSERT_GE(result.out.size(), summary.size());
    EXPECT_EQ(result.out.substr(result.out.size() - summary.size()), summary);
    EXPECT_NE(result.out.find("\nCan't find file tcon\n\n"), std::string::npos);
}

class PackTables : public TempDirTest {};

// The third entry is the one that closes the boot area, with flags 0x3 in the larger example. With
// two entries both remain loaders and no entry carries that mark.
TEST_F(PackTables, TwoEntriesHaveNoBootAreaEnd)
{
    run_result r = pack_example(dir, {{"a", 10, "0x10000"}, {"b", 10, "0x10000"}});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string image = read_file(path("ISPBOOOT.BIN"));
    EXPECT_EQ(table_entry(image, 0).flags, 0x5u);
    EXPECT_EQ(table_entry(image, 1).flags, 0x5u);
    // Nothing is listed; all four special names are reported missing.
    EXPECT_NE(r.out.find("vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\n\nSummary:\n"
                         "Size required for NAND/eMMC: 0.00 MB"),
              std::string::npos) << r.out;
    size_t missing = 0;
    // Starting one character behind each match makes the search move on and count every report
    // once.
    for (size_t at = r.out.find("Can't find file"); at != std::string::npos;
         at = r.out.find("Can't find file", at + 1))
        missing++;
    EXPECT_EQ(missing, 4u);
}

// a and b are loaders, so the list starts at c: 0x400 of 0x10000 is 1.56%. It ends at unsized, and
// later is left out although it has a size.
TEST_F(PackTables, ListingStopsAtTheFirstEntryWithoutSize)
{
    run_result r = pack_example(dir, {{"a", 10, "0x10000"}, {"b", 10, "0x10000"},
                                      {"c", 10, "0x10000"}, {"d", 10, "0x1000"},
                                      {"unsized", -1, "0"}, {"later", 10, "0x1000"}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("vvvvv\n"
                         "c                                0x400/0x10000 (1.56%) used\n"
                         "d                                0x400/0x1000 (25.00%) used\n"
                         "\nSummary:\n"),
              std::string::npos) << r.out;
    // The listing pads names with spaces, so the two spaces match a row of the list and not a
    // plain mention of the name elsewhere in the output.
    EXPECT_EQ(r.out.find("later  "), std::string::npos);
}

// Two entries of one name would be one partition on the unit, and
// unpacking would keep only one of them: refused.
TEST_F(PackTables, SameLastComponentGivesSameName)
{
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    run_result r = pack_example(dir, {{"a", 10, "0x10000"}, {"b", 10, "0x10000"},
                                      {"c", 10, "0x10000"}, {"p", 3000, "0x1000"},
                                      {"d/p", 5000, "0x2000"}});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("Error: the partition files p and d/p both give the partition "
                         "name p; each partition needs a name of its own.\n"),
              std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(path("ISPBOOOT.BIN")));
    // Padding would have made it 3072 bytes, so the names are compared before any partition file
    // is changed.
    EXPECT_EQ(file_size(path("p")), 3000) << "nothing is padded";
}

TEST_F(PackTables, LongNameIsCutTo31Characters)
{
    // The name field has 32 bytes and the last one ends the string, so 31 of these 40 characters
    // fit. Packing still succeeds.
    const std::string name(40, 'n');
    run_result r = pack_example(dir, {{name, 10, "0x10000"}});
    ASSERT_EQ(r.status, 0) << r.out;
    partition_info entry = table_entry(read_file(path("ISPBOOOT.BIN")), 0);
    EXPECT_EQ(std::string(entry.file_name), name.substr(0, 31));
}

TEST_F(PackTables, SizeLimitsOfTheBootLoaders)
{
    // Both files have exactly the largest size allowed, so they fill their areas and the first
    // 0x100000 bytes hold no padding.
    run_result r = pack_example(dir, {{"a", 10, "0x10000"}}, "ISPBOOOT.BIN",
                                0x10000, 0xF0000);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(path("ISPBOOOT.BIN")).substr(0, 0x100000),
              pattern_bytes(0x10000, 101) + pattern_bytes(0xF0000, 102));
}

TEST_F(PackTables, NoPartitions)
{
    make_file(path("xboot"), 100, 1);
    make_file(path("uboot"), 100, 2);
    run_result r = isp({"pack_image", "out.bin", "xboot", "uboot"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string image = read_file(path("out.bin"));
    script_image nand = image_script(image, 0);
    EXPECT_EQ(nand.name, "ISP script for out.bin");
    // With no partitions the list is empty, but the line must still be there, with nothing behind
    // the space.
    EXPECT_NE(nand.text.find("setenv part_sizes \n"), std::string::npos);
}

}  // namespace
