/*
 * Checks, line for line, the boot-loader script that gen_script_main writes for NAND (medium 0)
 * and eMMC (medium 1). A test fills the global isp_info table through add, calls generate to get
 * the script text back out of the packed image, and compares that text with literal pieces and
 * with blocks assembled by check_block, removal_lines and guard_closing. The table has to be
 * complete before generate runs, because the generator works from isp_info and from the partition
 * files on disk. Offsets, sizes and digests in the expected text follow from the order and sizes
 * of the add calls, so changing one entry shifts the numbers of those after it.
 */
#include "host/host_command.h"
#include "isp.h"
#include "scripts/flash_script.h"
#include "tests/support/script_images.h"
#include "tests/support/test_support.h"

#include <cstring>

namespace {

// Builds the table as packing does (flags by index, offsets and starts
// running) with partition files in the sub-folder "parts", and runs the
// generator in the temporary folder.
class FlashScript : public InTempDirTest {
protected:
    // The base SetUp runs first, since "parts" is a relative path and has to land in the temporary
    // folder. The output name set here comes back in each expected fatload line and in the image
    // name that generate checks. The userdata flag is on by default; a test that wants no userdata
    // clears it before generating.
    void SetUp() override
    {
        InTempDirTest::SetUp();
        stamp_isp_info();
        strcpy(isp_info.output_name, "ISPBOOOT.BIN");
        isp_info.header.header_flags = HEADER_FLAG_USERDATA;
        ASSERT_EQ(mkdir("parts", 0755), 0);
    }

    // Appends one entry and makes its partition file. The position of the call decides the role:
    // the first three entries are the boot area and later ones are ordinary partitions, whatever
    // their names. The image size and the partition size are independent, so a test can ask for an
    // empty image in a real partition (0, 0x100000) or an entry with neither (0, 0).
    void add(const char *name, uint32_t bytes, uint32_t part_size)
    {
        int i = count++;
        partition_info &entry = isp_info.header.partition_info[i];
        strcpy(entry.file_name, name);
        snprintf(isp_info.file_path[i], SIZE_FILE_PATH, "parts/%s", name);
        make_file(isp_info.file_path[i], bytes, 20 + i);
        entry.image_size = bytes;
        entry.part_size = part_size;
        // Images lie back to back with no padding. After add_boot_area the offsets are 0x104000,
        // 0x104400 and 0x104c00, and the next image starts at 0x105400.
        entry.image_offset = next_offset;
        next_offset += bytes;
        // Entries 0 and 1 are marked as loaders and entry 2 as the end of the boot area. A table
        // with fewer than three entries therefore has no end mark, which the tests with a lone
        // xboot1 rely on being accepted.
        if (i <= 2) {
            entry.flags = PART_FLAG_BOOT_AREA |
                          (i == 2 ? PART_FLAG_BOOT_AREA_END : PART_FLAG_LOADER);
        } else {
            // Starts are counted from the first ordinary partition, not from the start of the
            // medium: entry 3 gets 0, and with a part size of 0x400000 entry 4 gets 0x400000.
            // Boot-area entries don't get a start here.
            entry.part_start = next_start;
            next_start += part_size;
        }
    }

    // Three small boot-area entries.
    void add_boot_area()
    {
        add("xboot1", 0x400, 0x10000);
        add("uboot1", 0x800, 0x100000);
        add("uboot2", 0x800, 0x100000);
    }

    // Runs the generator for one medium and returns the script as plain text, after checking the
    // return code, the image's decoding and its name. The checks are EXPECTs, so after a failure
    // the text is still returned and the caller's comparisons report as well.
    std::string generate(int medium)
    {
        EXPECT_EQ(gen_script_main("script.img", medium), 0);
        script_image image{};
        EXPECT_TRUE(decode_script_image(read_file("script.img"), &image));
        EXPECT_EQ(image.name, "ISP script for ISPBOOOT.BIN");
        // The exact listing works because add puts the partition files inside "parts"; a test that
        // makes another file in the temporary folder would fail here.
        EXPECT_EQ(list_folder("."), (std::vector<std::string>{"parts", "script.img"}))
            << "the script text's temporary file is removed";
        // Some tests generate twice from one table. Removing the image means the second call can't
        // pass by decoding the result of the first.
        unlink("script.img");
        return image.text;
    }

    // MD5 of one chunk of entry i, computed from the partition file and not from the script. The
    // offset counts from the start of that file, not of the packed image, and must not lie past
    // its end, or substr throws.
    std::string digest(int i, uint32_t offset, uint32_t size)
    {
        return md5_of(read_file(isp_info.file_path[i]).substr(offset, size));
    }

    // Index of the next entry. GoogleTest makes a new fixture object for each test, so the three
    // counters start afresh every time.
    int count = 0;
    // Offset in the packed image where the next partition's data goes; the first value is the one
    // expected in the fatload line of xboot1.
    uint32_t next_offset = 0x104000;
    // Start of the next ordinary partition; boot-area entries leave it alone.
    uint32_t next_start = 0;
};

// The expected verification of one chunk already read to $isp_ram_addr. The length goes into the
// second argument of the progress command here, while the programming steps put it into the first:
// a 0x400 chunk gives "0x400 0x00" when written and "0x00 0x400" when verified.
std::string check_block(const std::string &digest, uint32_t length)
{
    char text[512];
    snprintf(text, sizeof text,
             "md5sum $isp_ram_addr 0x%x md5sum_value\n"
             "if test \"$md5sum_value\" = %s ; then\n"
             "    echo md5sum: OK.\n"
             "else\n"
             "    echo md5sum: Error!\n"
             "    exit -1\n"
             "fi\n\n"
             "ispkx progress 0x00 0x%x\n\n",
             length, digest.c_str(), length);
    return text;
}

// What follows every read-back command: a read that failed stops the script.
const std::string read_check =
    "if test \"$?\" != 0 ; then\n"
    "    echo read back: Error!\n"
    "    exit -1\n"
    "fi\n";

// The working variables that the finishing lines remove.
const char *const working_variables[] = {
    "isp_addr_next", "isp_addr_nand_read_next", "isp_addr_nand_write_next",
    "isp_block_size", "isp_dec_addr", "isp_key_addr0", "isp_key_addr1",
    "isp_key_addr2", "isp_key_addr3", "isp_ram_addr", "isp_mtdpart_size",
    "isp_nand_addr", "isp_nand_addr_1st_part", "isp_nand_addr_write_bblk_0",
    "isp_nand_addr_write_bblk_1", "isp_nand_addr_write_bblk_2",
    "isp_RTCFG_offset_in_ISPBOOOT", "isp_RTCFG_size_in_ISPBOOOT",
    "isp_tcon_offset_in_ISPBOOOT", "isp_tcon_size_in_ISPBOOOT",
    "isp_logo_offset_in_ISPBOOOT", "isp_logo_size_in_ISPBOOOT",
    "version_info_offset_in_ISPBOOOT", "version_info_size_in_ISPBOOOT",
    "isp_size_total", "md5sum_value", "script_addr", "isp_image_header_offset",
    "isp_find_area_start", "isp_find_area_new_size", "isp_find_area_end",
    "isp_main_storage", "isp_emmc_blk"};

// "setenv <name>" for each working variable but `kept`.
std::string removal_lines(const std::string &kept)
{
    // Follows the order of the table, because the expected script is compared as one string. An
    // empty `kept` matches no name, so every variable is removed.
    std::string lines;
    for (const char *variable : working_variables)
        if (variable != kept)
            lines += std::string("setenv ") + variable + "\n";
    return lines;
}

// A guard save: a failure stops the script before anything changes.
const std::string checked_save =
    "env save\n"
    "if test \"$?\" != 0 ; then\n"
    "    echo env save: Error! The environment could not be saved. Nothing was erased or "
    "written.\n"
    "    exit -1\n"
    "fi\n";

// The lines that remove part_sizes from the saved environment before the
// medium changes (`saves`: the checked saves of the medium); `restored` sets
// the init script's values again.
std::string guard_closing(const std::string &saves, const std::string &restored)
{
    // The order matters: the old values are gone before the save, so they don't reach the stored
    // environment, and `restored` comes after it, so those values exist just for this run.
    // isp_ram_addr is kept because the later load, write and read commands still use it.
    return "echo Removing part_sizes: updates are refused until this ISP completes\n"
           "setenv part_sizes\n" +
           removal_lines("isp_ram_addr") + saves + restored + "\n";
}

// Looks for the piece anywhere in the text. Separate calls say nothing about the order of their
// pieces or how often they occur, so lines whose order matters have to be in one piece.
void expect_contains(const std::string &text, const std::string &piece)
{
    EXPECT_NE(text.find(piece), std::string::npos) << "missing:\n" << piece;
}

// Covers the smallest full NAND table: three boot-area entries and one ordinary partition. The
// expected total 0x1800 is the sum of the image sizes, 0x400 + 0x800 + 0x800 + 0x400, not of the
// partition sizes.
TEST_F(FlashScript, NandPreambleAndBootArea)
{
    add_boot_area();
    add("rootfs", 0x400, 0x300000);
    std::string text = generate(0);
    // The sanity check comes before anything changes, and again after the
    // erase, which may find more bad blocks.
    const std::string sanity_check =
        "ispkx sanity_check 0x10000 0x538800\n"
        "if test \"$?\" = 0 ; then\n"
        "    echo ispkx sanity_check: OK.\n"
        "else\n"
        "    echo ispkx sanity_check: Error!\n"
        "    exit -1\n"
        "fi\n\n";
    const std::string expected_start =
        sanity_check +
        guard_closing(checked_save, "setenv isp_size_total 0x1800\n") +
        "nand info\n"
        "setenv isp_block_size 0x${nand_erasesize}\n"
        "nand erase.chip\n"
        "nand bad\n"
        "\n" +
        sanity_check +
        "mtdparts default && mtdparts delall\n\n"
        "echo\n"
        "echo programming header (mostly NAND parameters) ...\n"
        "nand write.bhdr auto 0 0x400\n"
        "setenv isp_mtdpart_size 0x${isp_addr_next}\n"
        "echo mtdparts add nand0 ${isp_mtdpart_size}@0x00000000 nand_header && printenv mtdparts\n"
        "mtdparts add nand0 ${isp_mtdpart_size}@0x00000000 nand_header && printenv mtdparts\n\n"
        "echo\n"
        "echo programming xboot1 ...\n"
        "fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x400 0x104000\n"
        "setenv isp_nand_addr 0x${isp_addr_next}\n"
        "echo partition: xboot1, start from $isp_nand_addr, size: 0x10000, programmed size: 0x400\n"
        "setenv isp_nand_addr_write_bblk_0 $isp_nand_addr\n"
        "echo nand write.bblk $isp_ram_addr $isp_nand_addr 0x400\n"
        "nand write.bblk $isp_ram_addr $isp_nand_addr 0x400\n"
        "ispkx progress 0x400 0x00\n"
        "setexpr isp_mtdpart_size ${isp_addr_next} - ${isp_nand_addr} && setenv isp_mtdpart_size 0x${isp_mtdpart_size}\n"
        "echo mtdparts add nand0 ${isp_mtdpart_size}@${isp_nand_addr} xboot1 && printenv mtdparts\n"
        "mtdparts add nand0 ${isp_mtdpart_size}@${isp_nand_addr} xboot1 && printenv mtdparts\n\n";
    // Compares from the very first character, so a command slipped in ahead of the sanity check or
    // between it and the erase fails the test.
    EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
    // The last boot-area entry differs from the others: the first ordinary partition is placed
    // 0x100000 past the address where its write ended, and its MTD size runs up to that point and
    // not just to isp_addr_next. The search for rootfs then begins at that address.
    expect_contains(text,
        "echo programming uboot2 ...\n"
        "fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x800 0x104c00\n"
        "setenv isp_nand_addr 0x${isp_addr_next}\n"
        "echo partition: uboot2, start from $isp_nand_addr, size: 0x100000, programmed size: 0x800\n"
        "setenv isp_nand_addr_write_bblk_2 $isp_nand_addr\n"
        "echo nand write.bblk $isp_ram_addr $isp_nand_addr 0x800\n"
        "nand write.bblk $isp_ram_addr $isp_nand_addr 0x800\n"
        "ispkx progress 0x800 0x00\n"
        "setexpr isp_nand_addr_1st_part $isp_addr_next + 0x100000 && setenv isp_nand_addr_1st_part 0x${isp_nand_addr_1st_part}\n\n"
        "setexpr isp_mtdpart_size ${isp_nand_addr_1st_part} - ${isp_nand_addr} && setenv isp_mtdpart_size 0x${isp_mtdpart_size}\n"
        "echo mtdparts add nand0 ${isp_mtdpart_size}@${isp_nand_addr} uboot2 && printenv mtdparts\n"
        "mtdparts add nand0 ${isp_mtdpart_size}@${isp_nand_addr} uboot2 && printenv mtdparts\n\n"
        "printenv isp_nand_addr_1st_part\n\n"
        "echo\n"
        "echo programming rootfs ...\n"
        "ispkx find_area $isp_nand_addr_1st_part 0x300000\n");
    expect_contains(text,
        "echo\necho verifying uboot1 ...\n"
        "echo nand read.bblk $isp_ram_addr uboot1 0x800\n"
        "nand read.bblk $isp_ram_addr uboot1 0x800\n" +
        read_check + check_block(digest(1, 0, 0x800), 0x800));
}

// Data moves in chunks of at most 0x200000 bytes. The four ordinary entries cover a remainder
// (0x200400 gives 0x200000 and 0x400), an exact multiple, an empty image and an entry without any
// size.
TEST_F(FlashScript, NandChunksOfAnOrdinaryPartition)
{
    add_boot_area();
    add("rootfs", 0x200400, 0x400000);
    add("kernel", 0x200000, 0x200000);
    add("empty", 0, 0x100000);
    add("unused", 0, 0);
    std::string text = generate(0);
    expect_contains(text,
        "echo\necho programming rootfs ...\n"
        "ispkx find_area $isp_nand_addr_1st_part 0x400000\n"
        "setenv isp_nand_addr $isp_find_area_start && setenv isp_nand_addr 0x${isp_nand_addr}\n"
        "echo partition: rootfs, start from $isp_nand_addr, size: 0x${isp_find_area_new_size}, programmed size: 0x200400\n"
        "fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x200000 0x105400\n"
        "echo nand write $isp_ram_addr $isp_nand_addr 0x200000\n"
        "nand write $isp_ram_addr $isp_nand_addr 0x200000\n"
        "ispkx progress 0x200000 0x00\n"
        "fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x400 0x305400\n"
        "echo nand write $isp_ram_addr $isp_addr_nand_write_next 0x400\n"
        "nand write $isp_ram_addr $isp_addr_nand_write_next 0x400\n"
        "ispkx progress 0x400 0x00\n"
        "setenv isp_mtdpart_size 0x${isp_find_area_new_size}\n"
        "setenv isp_find_area_start 0x${isp_find_area_start}\n"
        "echo mtdparts add nand0 ${isp_mtdpart_size}@${isp_find_area_start} rootfs\n"
        "mtdparts add nand0 ${isp_mtdpart_size}@${isp_find_area_start} rootfs\n"
        "if test \"$?\" = 0 ; then\n"
        "    printenv mtdparts\n"
        "else\n"
        "    exit -1\n"
        "fi\n\n"
        "echo\necho programming kernel ...\n"
        "ispkx find_area $isp_find_area_end 0x200000\n");
    // The kernel fills exactly one chunk. The mtdpart line straight after the first progress line
    // shows that no second chunk of zero bytes is written. Its offset 0x305800 is 0x105400 +
    // 0x200400, the end of rootfs.
    expect_contains(text,
        "programmed size: 0x200000\n"
        "fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x200000 0x305800\n"
        "echo nand write $isp_ram_addr $isp_nand_addr 0x200000\n"
        "nand write $isp_ram_addr $isp_nand_addr 0x200000\n"
        "ispkx progress 0x200000 0x00\n"
        "setenv isp_mtdpart_size");
    // An empty partition gets its area and MTD partition but no data.
    expect_contains(text,
        "echo partition: empty, start from $isp_nand_addr, size: 0x${isp_find_area_new_size}, programmed size: 0x0\n"
        "setenv isp_mtdpart_size 0x${isp_find_area_new_size}\n");
    // With neither an image nor a partition size, the entry leaves no trace in the NAND script,
    // not even in part_sizes.
    EXPECT_EQ(text.find("unused"), std::string::npos);
    // The userdata partition takes the rest of the device ("-"), so it has to be added after the
    // others, and before verification starts.
    expect_contains(text,
        "fi\n\nmtdparts add nand0 - userdata && printenv mtdparts\n\n"
        "echo\necho verifying xboot1 ...\n");
    // The first chunk is read by partition name, later ones from the address where the previous
    // read ended, each with its own digest. The empty partition gets a heading but no read or
    // digest. part_sizes lists names and sizes run together, beginning with uboot2.
    expect_contains(text,
        "echo\necho verifying rootfs ...\n"
        "echo nand read $isp_ram_addr rootfs 0x200000\n"
        "nand read $isp_ram_addr rootfs 0x200000\n" +
        read_check + check_block(digest(3, 0, 0x200000), 0x200000) +
        "echo nand read $isp_ram_addr $isp_addr_nand_read_next 0x400\n"
        "nand read $isp_ram_addr $isp_addr_nand_read_next 0x400\n" +
        read_check + check_block(digest(3, 0x200000, 0x400), 0x400) +
        "echo\necho verifying kernel ...\n"
        "echo nand read $isp_ram_addr kernel 0x200000\n"
        "nand read $isp_ram_addr kernel 0x200000\n" +
        read_check + check_block(digest(4, 0, 0x200000), 0x200000) +
        "echo\necho verifying empty ...\n\nsetenv part_sizes "
        "uboot2_1Mrootfs_4Mkernel_2Mempty_1M\n\n");
}

// The counterpart of the tests that run with the flag set by SetUp; the whole text is searched, so
// a mention in any section would fail.
TEST_F(FlashScript, NoUserdataWithoutTheHeaderFlag)
{
    add_boot_area();
    isp_info.header.header_flags = 0;
    EXPECT_EQ(generate(0).find("userdata"), std::string::npos);
}

// The largest boot-area image that is accepted: it is read back and verified as one block, with no
// continuation read.
TEST_F(FlashScript, BootAreaEntryOfExactly2MiB)
{
    add("xboot1", 0x200000, 0x200000);
    expect_contains(generate(0),
        "echo nand read.bblk $isp_ram_addr xboot1 0x200000\n"
        "nand read.bblk $isp_ram_addr xboot1 0x200000\n" +
        read_check + check_block(digest(0, 0, 0x200000), 0x200000));
}

// At 0x200400 the image is 0x400 over the limit but still fits its 0x300000 partition, so it is
// the image's size that gets it refused and not a lack of room.
TEST_F(FlashScript, BootAreaEntryOver2MiBStopsTheTool)
{
    add("xboot1", 0x200400, 0x300000);
    EXPECT_ISP_FAILS(gen_script_main("script.img", 0), "Error: isp: 869\n");
}

// GPT sizes are printed in MiB when whole and otherwise in KiB rounded down: 0x180000 gives
// 1536KiB, and 0x100200 gives 1024KiB, dropping the last 0x200 bytes. xboot1 gets a uuid but no
// GPT entry, as it goes to the eMMC boot partition. Unlike on NAND, the entry without a size is
// still listed, as 0MiB.
TEST_F(FlashScript, EmmcPreambleAndGpt)
{
    add_boot_area();
    add("rootfs", 0x400, 0x180000);
    add("odd", 0x400, 0x100200);
    add("unused", 0, 0);
    std::string text = generate(1);
    // Lengths for mmc are in blocks of 0x200 bytes: 0x4400 bytes are 0x22 blocks, 0x400 are 0x2
    // and 0x800 are 0x4. The guard comes first here, with two saves, since there is no sanity
    // check on this medium.
    const std::string expected_start =
        guard_closing(checked_save + checked_save, "setenv isp_size_total 0x1c00\n") +
        "echo Initialize eMMC ...\n"
        "mmc dev 0 && mmc rescan\n\n"
        "mw.b $isp_ram_addr 0xFF 0x4400 && mmc write $isp_ram_addr 0x00 0x22\n"
        "mmc dev 0 && mmc rescan\n\n"
        "uuid uuid_gpt_disk\n"
        "uuid uuid_gpt_xboot1\n"
        "uuid uuid_gpt_uboot1\n"
        "uuid uuid_gpt_uboot2\n"
        "uuid uuid_gpt_rootfs\n"
        "uuid uuid_gpt_odd\n"
        "uuid uuid_gpt_unused\n"
        "uuid uuid_gpt_userdata\n"
        "\n"
        "setenv partitions \"uuid_disk=${uuid_gpt_disk};"
        "name=uboot1,size=1MiB,uuid=${uuid_gpt_uboot1};"
        "name=uboot2,size=1MiB,uuid=${uuid_gpt_uboot2};"
        "name=rootfs,size=1536KiB,uuid=${uuid_gpt_rootfs};"
        "name=odd,size=1024KiB,uuid=${uuid_gpt_odd};"
        "name=unused,size=0MiB,uuid=${uuid_gpt_unused};"
        "name=userdata,size=-,uuid=${uuid_gpt_userdata}\"\n\n"
        "printenv partitions\n"
        "echo Writing GPT ...\n"
        "gpt write mmc 0 $partitions\n"
        "if test \"$?\" != 0 ; then\n"
        "    echo gpt write: Error! The partition table could not be written "
        "(image larger than the eMMC?)\n"
        "    exit -1\n"
        "fi\n"
        "echo Initialize eMMC again due to GPT update ...\n"
        "mmc dev 0 && mmc rescan\n\n"
        "mmc part\n"
        "\n"
        "setenv partitions\n"
        "setenv uuid_gpt_disk\n"
        "setenv uuid_gpt_xboot1\n"
        "setenv uuid_gpt_uboot1\n"
        "setenv uuid_gpt_uboot2\n"
        "setenv uuid_gpt_rootfs\n"
        "setenv uuid_gpt_odd\n"
        "setenv uuid_gpt_unused\n"
        "setenv uuid_gpt_userdata\n"
        "\n"
        "echo\n"
        "echo programming xboot1 ...\n"
        "fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x400 0x104000\n"
        "echo XBOOT1: to eMMC boot partition\n"
        "mmc partconf 0 0 7 1\n"
        "mmc write $isp_ram_addr 0x0000 0x2\n"
        "mmc partconf 0 0 0 0\n"
        "ispkx progress 0x400 0x00\n"
        "echo\n"
        "echo programming uboot1 ...\n"
        "fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x800 0x104400\n"
        "ispkx set_emmc_blk uboot1 0x0000\n"
        "mmc write $isp_ram_addr $isp_emmc_blk 0x4\n"
        "ispkx progress 0x800 0x00\n";
    EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
    // The flag is set here too, but userdata comes from the GPT, so the NAND line that adds it
    // must not appear.
    EXPECT_EQ(text.find("userdata && printenv"), std::string::npos);
    EXPECT_EQ(text.find("echo programming unused"), std::string::npos);
    // Reading xboot1 switches access to the boot partition, which has to be switched back on both
    // paths, before the exit as well as after a good read. The result is tested directly after the
    // read, because another mmc command would overwrite $?. For uboot1 the block lookup is checked
    // too: a failed one would leave a wrong address in isp_emmc_blk.
    expect_contains(text,
        "echo\necho verifying xboot1 ...\n"
        "echo XBOOT1: from eMMC boot partition\n"
        "mmc partconf 0 0 7 1\n"
        "mmc read $isp_ram_addr 0x0000 0x2\n"
        "if test \"$?\" != 0 ; then\n"
        "    mmc partconf 0 0 0 0\n"
        "    echo read back: Error!\n"
        "    exit -1\n"
        "fi\n"
        "mmc partconf 0 0 0 0\n" +
        check_block(digest(0, 0, 0x400), 0x400) +
        "echo\necho verifying uboot1 ...\n"
        "ispkx set_emmc_blk uboot1 0x0\n" +
        read_check +
        "mmc read $isp_ram_addr $isp_emmc_blk 0x4\n" +
        read_check);
}

// With no entry after xboot1, the partition list goes straight from the disk uuid to userdata,
// while the uuid of xboot1 is still generated.
TEST_F(FlashScript, EmmcOnlyEntryZeroStillGetsItsUuid)
{
    add("xboot1", 0x400, 0x10000);
    expect_contains(generate(1),
        "uuid uuid_gpt_disk\nuuid uuid_gpt_xboot1\nuuid uuid_gpt_userdata\n\n"
        "setenv partitions \"uuid_disk=${uuid_gpt_disk};"
        "name=userdata,size=-,uuid=${uuid_gpt_userdata}\"\n\n");
}

// The second chunk's position is given in blocks from the start of the partition: 0x200000 / 0x200
// = 0x1000. An empty partition is not skipped as on NAND: its first 0x800 bytes, 4 blocks, are
// overwritten with 0xFF.
TEST_F(FlashScript, EmmcChunksAndEmptyPartition)
{
    add_boot_area();
    add("rootfs", 0x200400, 0x400000);
    add("empty", 0, 0x100000);
    std::string text = generate(1);
    expect_contains(text,
        "echo\necho programming rootfs ...\n"
        "fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x200000 0x105400\n"
        "ispkx set_emmc_blk rootfs 0x0\n"
        "mmc write $isp_ram_addr $isp_emmc_blk 0x1000\n"
        "ispkx progress 0x200000 0x00\n"
        "fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x400 0x305400\n"
        "ispkx set_emmc_blk rootfs 0x1000\n"
        "mmc write $isp_ram_addr $isp_emmc_blk 0x2\n"
        "ispkx progress 0x400 0x00\n"
        "echo\necho programming empty ...\n"
        "ispkx set_emmc_blk empty 0x0\n"
        "mw.b $isp_ram_addr 0xFF 0x0800\n"
        "mmc write $isp_ram_addr $isp_emmc_blk 0x4\n"
        "echo\necho verifying xboot1 ...\n");
    // Nothing is read back for the empty partition; the 0xFF fill is not verified.
    expect_contains(text,
        "echo\necho verifying rootfs ...\n"
        "ispkx set_emmc_blk rootfs 0x0\n" + read_check +
        "mmc read $isp_ram_addr $isp_emmc_blk 0x1000\n" + read_check +
        check_block(digest(3, 0, 0x200000), 0x200000) +
        "ispkx set_emmc_blk rootfs 0x1000\n" + read_check +
        "mmc read $isp_ram_addr $isp_emmc_blk 0x2\n" + read_check +
        check_block(digest(3, 0x200000, 0x400), 0x400) +
        "echo\necho verifying empty ...\n\nsetenv part_sizes ");
}

// Compares everything from part_sizes to the end of the script, so any extra closing line fails.
// The value is set only after verification, which means a run that stops earlier never stores it
// again.
TEST_F(FlashScript, FinishingLinesOfBothMedia)
{
    add_boot_area();
    add("rootfs", 0x400, 0x300000);
    std::string nand = generate(0), emmc = generate(1);
    // The space after part_sizes matters: the guard near the start has "setenv part_sizes" with no
    // value, and the search must pass over that one.
    std::string nand_tail = nand.substr(nand.find("\nsetenv part_sizes "));
    std::string emmc_tail = emmc.substr(emmc.find("\nsetenv part_sizes "));
    const std::string unset = removal_lines("");
    const std::string done =
        "echo **************************************************\n"
        "echo               ISP all: Done                       \n"
        "echo **************************************************\n"
        "setenv isp_all_or_update_done 0x01\n";
    const std::string part_sizes = "\nsetenv part_sizes uboot2_1Mrootfs_3M\n\n";
    EXPECT_EQ(nand_tail, part_sizes + unset +
                             "echo Following environment variables will be saved:\n"
                             "printenv\nenv save\n" + done);
    // eMMC adds set_emmc_part_info, placed before the working variables are removed, and saves the
    // environment twice, as its guard does.
    EXPECT_EQ(emmc_tail, part_sizes + "ispkx set_emmc_part_info\n" + unset +
                             "echo Following environment variables will be saved:\n"
                             "printenv\nenv save\nenv save\n" + done);
}

// The guard block keeps the init script's values for the rest of the run:
// where the special partitions lie and the total for the progress.
TEST_F(FlashScript, GuardClosingSetsTheInitScriptsValuesAgainAfterTheSave)
{
    // The two special partitions follow the boot area, so their offsets are 0x105400 and 0x105800,
    // and the five images add up to 0x1c00.
    add_boot_area();
    add("runtime_cfg", 0x400, 0x100000);
    add("version_info", 0x400, 0x1000);
    const std::string restored =
        "setenv isp_RTCFG_offset_in_ISPBOOOT 0x105400\n"
        "setenv isp_RTCFG_size_in_ISPBOOOT 0x400\n\n"
        "setenv version_info_offset_in_ISPBOOOT 0x105800\n"
        "setenv version_info_size_in_ISPBOOOT 0x400\n\n"
        "setenv isp_size_total 0x1c00\n";
    std::string nand = generate(0), emmc = generate(1);
    expect_contains(nand, "fi\n\n" + guard_closing(checked_save, restored) + "nand info\n");
    // rfind with position 0 matches only at the start, so the eMMC script has to open with the
    // guard; on NAND the guard follows the "fi" of the sanity check.
    EXPECT_EQ(emmc.rfind(guard_closing(checked_save + checked_save, restored) +
                         "echo Initialize eMMC ...\n", 0), 0u);
}

// A folder with the name of the temporary text file makes opening it for writing fail. This relies
// on temp_name giving the generator the same name as it gives the test. The failure is reported by
// a message and a return value of -1, and no image is left behind.
TEST_F(FlashScript, TextFileThatCannotBeMade)
{
    add_boot_area();
    char text_name[64];
    temp_name(text_name, sizeof text_name, "tmp");
    ASSERT_EQ(mkdir(text_name, 0755), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gen_script_main("script.img", 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: isp: 509\n");
    EXPECT_FALSE(file_exists("script.img"));
}

}  // namespace
