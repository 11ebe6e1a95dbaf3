// isp info and isp verify on images made by pack_image and on the update
// packages derived from them, intact and damaged.
#include "commands/commands.h"
#include "host/failure.h"
#include "isp.h"
#include "tests/support/examine_fixture.h"
#include "tests/support/script_images.h"
#include "tests/support/test_support.h"

#include <functional>
#include <regex>

namespace {

// Entry indexes of the example image.
constexpr int ENV = 2, RUNTIME_CFG = 3, ROOTFS = 4;
// rootfs: 2200000 bytes, padded 0x219400: chunks of 0x200000 and 0x19400.
constexpr uint32_t ROOTFS_SIZE = 0x219400;

// Text values from json_fields keep their JSON quotes, so they are compared through this; numbers
// and booleans are compared bare.
std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// Packs a five-partition example for each test and keeps the image's bytes and the offsets of its
// two flash scripts. Tests damage the file on disk through copies of those bytes, so image stays
// as pack_image wrote it.
class ExamineImage : public TempDirTest {
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on image and
    // both offsets being set.
    void SetUp() override
    {
        TempDirTest::SetUp();
        run_result packed = pack_example(dir, {{"xb1", 20000, "0x10000"},
                                               {"ub1", 30000, "0x100000"},
                                               {"env", 4000, "0x80000"},
                                               {"runtime_cfg", 1500, "0x100000"},
                                               {"rootfs", 2200000, "0x400000"}});
        ASSERT_EQ(packed.status, 0) << packed.out;
        image = read_file(path("ISPBOOOT.BIN"));
        // rootfs is the last entry, so the end of its data is where the NAND script image starts.
        partition_info last = table_entry(image, ROOTFS);
        nand_offset = last.image_offset + last.image_size;
        script_image nand;
        ASSERT_TRUE(decode_script_image(image.substr(nand_offset), &nand));
        // A script image is a 64-byte header and its data, padded to 1 KiB, and the eMMC image
        // follows the NAND one at once. With a data_size of 5000 the sum is 5064, which rounds up
        // to 5120.
        emmc_offset = nand_offset + (64 + nand.data_size + 1023) / 1024 * 1024;
    }

    // Runs verify on a file of the test folder and expects status 255, the closing remark on
    // failed checks and a match for each pattern. Patterns are regular expressions, so literal
    // parentheses must be escaped. Findings beyond the listed ones do not fail the test.
    run_result expect_verify_fails(const std::vector<std::string> &patterns,
                                   const std::string &file = "ISPBOOOT.BIN")
    {
        run_result r = isp({"verify", file});
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_NE(r.out.find("checks failed."), std::string::npos) << r.out;
        // The dot does not match a line break in this regex grammar, so a pattern with .* has to
        // be met within one line of output.
        for (const std::string &pattern : patterns)
            EXPECT_TRUE(std::regex_search(r.out, std::regex(pattern)))
                << "no line matching " << pattern << " in\n" << r.out;
        return r;
    }

    std::string image;
    size_t nand_offset = 0, emmc_offset = 0;
};

TEST_F(ExamineImage, InfoJsonDescribesThePackedImage)
{
    run_result r = isp({"info", "ISPBOOOT.BIN", "--json"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Standard output is the document alone; info runs no host utility.
    std::map<std::string, std::string> f = json_fields(r.out);
    ASSERT_FALSE(f.empty()) << r.out;
    // rfind from position 0 can match only at the very start, so any text ahead of the document
    // fails here.
    EXPECT_EQ(r.out.rfind("{", 0), 0u) << r.out;

    // operator[] adds an empty value for a field that is not there, so a missing field shows as a
    // failed comparison.
    EXPECT_EQ(f["kind"], quoted("isp_image"));
    EXPECT_EQ(f["file_size"], std::to_string(image.size()));
    EXPECT_EQ(f["header_flags"], "1");
    // The expected values are read from the table in the image itself, so this loop checks that
    // info reports what the file holds, whatever packing put there.
    for (int i = 0; i <= ROOTFS; i++) {
        partition_info entry = table_entry(image, i);
        std::string p = "partitions." + std::to_string(i) + ".";
        EXPECT_EQ(f[p + "index"], std::to_string(i));
        EXPECT_EQ(f[p + "name"], quoted(entry.file_name));
        EXPECT_EQ(f[p + "image_offset"], std::to_string(entry.image_offset));
        EXPECT_EQ(f[p + "image_size"], std::to_string(entry.image_size));
        EXPECT_EQ(f[p + "part_size"], std::to_string(entry.part_size));
        EXPECT_EQ(f[p + "part_start"], std::to_string(entry.part_start));
        EXPECT_EQ(f[p + "flags"], std::to_string(entry.flags));
        // The digest field is longer than its 32 hex digits; the zero bytes behind them end the
        // string here.
        EXPECT_EQ(f[p + "md5"], quoted(entry.md5));
    }
    // Five partitions were packed, so index 5 must not be listed. count is used because operator[]
    // would create the field.
    EXPECT_EQ(f.count("partitions.5.name"), 0u);
    // Entries 0 and 1 are flagged as loaders, entry 2 closes the boot area, and later entries have
    // no flags, which info writes as a dash.
    EXPECT_EQ(f["partitions.0.flag_names"], quoted("boot_area,loader"));
    EXPECT_EQ(f["partitions.2.flag_names"], quoted("boot_area,boot_area_end"));
    EXPECT_EQ(f["partitions.3.flag_names"], quoted("-"));

    // 65536 is 0x10000, directly behind xboot's 64 KiB; 983040 is 0xF0000, so the area ends at
    // 0x100000, where the ISP header starts.
    EXPECT_EQ(f["uboot_area.offset"], "65536");
    EXPECT_EQ(f["uboot_area.size"], "983040");
    EXPECT_EQ(f["init_script.name"], quoted("Init ISP script"));
    EXPECT_NE(f["init_script.text"].find("source $isp_ram_addr"), std::string::npos);
    EXPECT_EQ(f["scripts_load_from"], quoted("/ISPBOOOT.BIN"));
    EXPECT_EQ(f["nand_script.offset"], std::to_string(nand_offset));
    EXPECT_EQ(f["emmc_script.offset"], std::to_string(emmc_offset));
    for (const char *script : {"nand_script", "emmc_script"}) {
        std::string s = script;
        EXPECT_EQ(f[s + ".name"], quoted("ISP script for ISPBOOOT.BIN"));
        EXPECT_EQ(f[s + ".header_crc_ok"], "true");
        EXPECT_EQ(f[s + ".data_crc_ok"], "true");
    }
    // The list has no entries for xb1 and ub1, the two loaders. The others appear in table order
    // with their partition sizes, not their image sizes: 0x80000 is 512K, 0x100000 is 1M and
    // 0x400000 is 4M.
    EXPECT_EQ(f["part_sizes"], quoted("env_512Kruntime_cfg_1Mrootfs_4M"));
    // Lowest common power of two of the part sizes; their sum plus 1/32.
    EXPECT_EQ(f["sanity_check.block_size"], std::to_string(0x10000));
    // The five part sizes, loaders included, add up to 0x690000; a 32nd of that is 0x34800, so the
    // total is 0x6c4800.
    EXPECT_EQ(f["sanity_check.total_size"], std::to_string(0x690000 + 0x690000 / 32));
    EXPECT_EQ(f["layout_end.partition_data_end"], std::to_string(nand_offset));
    // Nothing may follow the eMMC script image and its padding, so its end is also the file's
    // size.
    EXPECT_EQ(f["layout_end.last_script_end"], std::to_string(image.size()));
}

TEST_F(ExamineImage, InfoTextShowsTableAndInitScript)
{
    run_result r = isp({"info", "ISPBOOOT.BIN"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("index +name +image offset +image size")))
        << r.out;
    // The row is tied to a line start and to index 4. 2200000 bytes are 0x2191c0, which padding to
    // 1 KiB brings to 0x219400.
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\n  4 +rootfs +0x[0-9a-f]+ +0x219400 +0x400000 ")))
        << r.out;
    EXPECT_NE(r.out.find("part sizes: env_512Kruntime_cfg_1Mrootfs_4M\n"), std::string::npos);
    // The script's own line starts with setenv; the four spaces are the indent that the text
    // output gives to script lines.
    EXPECT_NE(r.out.find("    setenv isp_RTCFG_offset_in_ISPBOOOT 0x"), std::string::npos);
}

TEST_F(ExamineImage, VerifyPassesOnThePackedImage)
{
    run_result r = isp({"verify", "ISPBOOOT.BIN"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    // Five partitions with a size, rootfs in two chunks.
    EXPECT_NE(r.out.find("ok: NAND script: all 6 digest comparisons match"), std::string::npos);
    // Both scripts check the same partition data, so they make the same number of comparisons. The
    // stored digests cover whole entries instead of chunks, hence 5 below and 6 here.
    EXPECT_NE(r.out.find("ok: eMMC script: all 6 digest comparisons match"), std::string::npos);
    EXPECT_NE(r.out.find("ok: stored digests: all 5 entries match"), std::string::npos);
    // The total number of checks is left open, so adding a check to verify does not break this
    // test.
    EXPECT_NE(r.out.find("ISPBOOOT.BIN: all "), std::string::npos);
}

// One way to damage a good image, with the findings that verify must then report. A finding may
// also be an "ok" line, which shows that the damage stays confined to one place.
struct image_damage {
    const char *what;
    std::function<void(std::string &)> edit;  // on the image's bytes
    std::vector<std::string> findings;
};

TEST_F(ExamineImage, VerifyFindsEachDamage)
{
    // Both entries are copied before any damage is done, so the edits below work out their
    // positions from the good table.
    const partition_info rootfs = table_entry(image, ROOTFS);
    const partition_info runtime_cfg = table_entry(image, RUNTIME_CFG);
    // The edits capture by reference and run further down in this function, while the locals they
    // use are still alive. The changes to single bytes use XOR or pick a different digit, so the
    // new byte is sure to differ from the old one.
    const std::vector<image_damage> cases = {
        {"a changed data byte in rootfs's second chunk",
         [&](std::string &bytes) {
             // Chunk 0 is 0x200000 bytes long, so this is byte 100 of chunk 1. The table's digest
             // and both scripts cover that byte, which is why three findings are expected.
             bytes[rootfs.image_offset + 0x200000 + 100] ^= 0x40;
         },
         {"FAIL: entry 4 \\(rootfs\\): its data give the digest",
          "FAIL: NAND script: entry 4 \\(rootfs\\) chunk 1 \\(0x19400 bytes",
          "FAIL: eMMC script: entry 4 \\(rootfs\\) chunk 1 \\(0x19400 bytes"}},
        {"a changed digest in the NAND script, its CRC32s made right again",
         [&](std::string &bytes) {
             // Searching from nand_offset finds the first check of rootfs in the NAND script, the
             // one for chunk 0; the eMMC script lies further on and stays as it was.
             size_t at = bytes.find("echo verifying rootfs", nand_offset);
             // The text searched for is 26 characters long, so at ends on the first digit of the
             // digest that the script expects.
             at = bytes.find("if test \"$md5sum_value\" = ", at) + 26;
             bytes[at] = bytes[at] == '0' ? '1' : '0';
             // Without new CRC32s the change would also break the script image's data checksum.
             // With them the digest comparison alone must notice it, as the expected "both CRC32s
             // hold" shows.
             fix_script_image_crcs(bytes, nand_offset);
         },
         {"FAIL: NAND script: entry 4 \\(rootfs\\) chunk 0 .*the script expects",
          "ok: NAND script \\(\"ISP script for ISPBOOOT.BIN\"\\): both CRC32s hold",
          "ok: eMMC script: all 6 digest comparisons match"}},
        {"a broken data CRC32 of the eMMC script image",
         [&](std::string &bytes) { bytes[emmc_offset + 64 + 300] ^= 1; },
         {"FAIL: eMMC script \\(\"ISP script for ISPBOOOT.BIN\"\\): header CRC32 holds, "
          "data CRC32 BROKEN"}},
        {"a file cut short",
         [&](std::string &bytes) { bytes.resize(bytes.size() - 1024); },
         {"FAIL: the file is 0x[0-9a-f]+ bytes; its last script image ends at "
          "0x[0-9a-f]+: the file is cut short"}},
        {"an entry that overlaps the one before",
         [&](std::string &bytes) {
             // Offset 68 in a table entry is image_offset. runtime_cfg starts where env ends, so
             // moving it back by 0x400 puts it into env's last 1 KiB.
             bytes.replace(entry_field(RUNTIME_CFG, 68), 4,
                           le32(runtime_cfg.image_offset - 0x400));
         },
         {"FAIL: entry 3 \\(runtime_cfg\\) at 0x[0-9a-f]+ overlaps entry 2 \\(env\\)"}},
        {"flags that packing does not set",
         [&](std::string &bytes) {
             // Offset 84 in a table entry holds the flags. runtime_cfg is entry 3, behind the
             // boot-area entries 0 to 2, so packing leaves its flags at 0.
             bytes.replace(entry_field(RUNTIME_CFG, 84), 4, le32(PART_FLAG_BOOT_AREA));
         },
         {"FAIL: entry 3 \\(runtime_cfg\\) has flags 0x1; packing gives it 0x0"}},
        {"an image size above the part size",
         [&](std::string &bytes) {
             // Offset 80 in a table entry is part_size. env's 4000 bytes were padded to 0x1000,
             // which no longer fits in 0x400. The saved part_sizes text still says 512K, so verify
             // reports a second mismatch between the script and the table.
             bytes.replace(entry_field(ENV, 80), 4, le32(0x400));
         },
         {"FAIL: entry 2 \\(env\\): image size 0x1000 is above its part size 0x400",
          "FAIL: NAND script saves part_sizes \"env_512K"}},
    };
    const std::string pristine = image;
    for (const image_damage &damage : cases) {
        SCOPED_TRACE(damage.what);
        // Each case starts from the good bytes, so damage does not add up from one case to the
        // next.
        std::string bytes = pristine;
        damage.edit(bytes);
        write_file(path("ISPBOOOT.BIN"), bytes);
        expect_verify_fails(damage.findings);
    }
}

// ---- update packages ---------------------------------------------------------------

const char *const KEY_TEXT = "00112233445566778899aabbccddeeff";

// Derives update packages of env and rootfs from the image that the base fixture packs. Their data
// come to three chunks: env in one of 0x1000 bytes and rootfs in two.
class ExaminePackage : public ExamineImage {
protected:
    // mode is aes_none, a key of 32 hex digits or a pass phrase. With extract4tftpupdate, output
    // names a folder instead of a file. A failed assertion ends only this function and not the
    // test that called it.
    void make(const std::string &mode, const std::string &output,
              const std::string &sub_command = "extract4update")
    {
        run_result r = isp({sub_command, mode, "ISPBOOOT.BIN", output, "env", "rootfs"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
};

TEST_F(ExaminePackage, VerifyPassesOnEveryKindOfPackage)
{
    const std::vector<std::pair<std::string, std::string>> packages = {
        {"aes_none", "plain.bin"}, {KEY_TEXT, "keyed.bin"}, {"a pass phrase", "phrase.bin"}};
    // The chunk count is the same in each mode, since encryption does not change how the data are
    // divided.
    for (const auto &[mode, file] : packages) {
        make(mode, file);
        run_result r = isp({"verify", file});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("ok: data: all 3 chunks match"), std::string::npos) << r.out;
    }
    make("aes_none", "tftp", "extract4tftpupdate");
    run_result r = isp({"verify", "tftp"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ok: data: all 3 chunks match"), std::string::npos) << r.out;
}

// What info --json must say about one package. Text that is only partly fixed, such as a script,
// goes into holding, where a substring is enough.
struct json_expectation {
    const char *file;
    std::map<std::string, std::string> equal;    // fields and their values
    std::vector<std::string> absent;             // fields the document lacks
    std::map<std::string, std::string> holding;  // fields and a text each holds
};

TEST_F(ExaminePackage, InfoJsonOfPlainEncryptedAndTftpPackages)
{
    make("aes_none", "plain.bin");
    make(KEY_TEXT, "keyed.bin");
    make("aes_none", "tftp", "extract4tftpupdate");
    // env's 4000 bytes are padded to 0x1000, so total is 0x21a400.
    const uint32_t env_size = 0x1000, total = env_size + ROOTFS_SIZE;

    // Package data start at 0x4000, so rootfs lies at 0x5000 and the main script at 0x21e400. In
    // the encrypted package the names come from partitions_updated, as its table can't be read.
    // The TFTP folder has one file per chunk, numbered from 1 while the JSON index counts from 0:
    // chunks.2 is TFTP0003.BIN with the last 0x19400 bytes.
    const std::vector<json_expectation> cases = {
        {"plain.bin",
         {{"kind", quoted("update_file")},
          {"encrypted", "false"},
          {"partitions.0.name", quoted("env")},
          {"partitions.0.data_offset", std::to_string(0x4000)},
          {"partitions.1.name", quoted("rootfs")},
          {"partitions.1.data_offset", std::to_string(0x4000 + env_size)},
          {"main_script.offset", std::to_string(0x4000 + total)},
          {"data_size_total", std::to_string(total)},
          {"init_script.name", quoted("Init update script")}},
         {},
         {{"main_script.text", "nand erase.part rootfs"}}},
        {"keyed.bin",
         {{"encrypted", "true"},
          {"partitions_updated.0", quoted("env")},
          {"partitions_updated.1", quoted("rootfs")},
          {"main_script.data_crc_ok", "true"}},
         {"partitions.0.name"},  // the table is random filler
         {{"init_script.text", "aes dec $isp_key_addr0"}}},
        {"tftp",
         {{"kind", quoted("tftp_folder")},
          {"chunks.0.file", quoted("TFTP0001.BIN")},
          {"chunks.0.size", std::to_string(env_size)},
          {"chunks.2.file", quoted("TFTP0003.BIN")},
          {"chunks.2.size", std::to_string(ROOTFS_SIZE - 0x200000)}},
         {"chunks.3.file"},
         {{"main_script.text", "tftpboot $isp_ram_addr $serverip:TFTP0003.BIN"}}},
    };
    for (const json_expectation &c : cases) {
        SCOPED_TRACE(c.file);
        run_result r = isp({"info", c.file, "--json"});
        ASSERT_EQ(r.status, 0) << r.out;
        std::map<std::string, std::string> f = json_fields(r.out);
        for (const auto &[field, value] : c.equal)
            EXPECT_EQ(f[field], value) << field;
        // The check goes through count, because reading a field with operator[] would add it to
        // the map.
        for (const std::string &field : c.absent)
            EXPECT_EQ(f.count(field), 0u) << field;
        for (const auto &[field, text] : c.holding)
            EXPECT_NE(f[field].find(text), std::string::npos) << field;
    }
}

TEST_F(ExaminePackage, NoOutputShowsThePackageKey)
{
    make(KEY_TEXT, "keyed.bin");
    // The key's bytes as the script's little-endian words, and as typed.
    const char *const secrets[] = {"33221100", "77665544", "bbaa9988", "ffeeddcc",
                                   "0011223344"};
    // The text form, the JSON form and verify are each run, as each writes its own output about
    // the encrypted package.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"info", "keyed.bin"},
          std::vector<std::string>{"info", "keyed.bin", "--json"},
          std::vector<std::string>{"verify", "keyed.bin"}}) {
        run_result r = isp(args);
        EXPECT_EQ(r.status, 0) << r.out;
        // Standard error is searched along with standard output, so a key in a diagnostic message
        // fails the test too. The key bytes 00 11 22 33 read as one little-endian word give
        // 33221100.
        for (const char *secret : secrets)
            EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << args[0];
    }
    run_result r = isp({"info", "keyed.bin"});
    // The key is loaded as four words, one mw.l line each. The lines must still be shown with the
    // value masked; leaving them out would pass the search above but fail here.
    for (int group = 0; group < 4; group++)
        EXPECT_NE(r.out.find("mw.l ${isp_key_addr" + std::to_string(group) + "} 0x********"),
                  std::string::npos) << r.out;
}

// Like image_damage, but edit gets the test folder and works on disk, because a TFTP package is
// several files.
struct package_damage {
    const char *what;
    std::string mode;
    std::string file;  // file or folder to verify
    std::function<void(const std::string &dir)> edit;
    std::vector<std::string> findings;
};

TEST_F(ExaminePackage, VerifyFindsEachDamage)
{
    // rootfs's second chunk starts 0x200000 into its data, behind env's.
    const size_t second_chunk = 0x4000 + 0x1000 + 0x200000;
    // Flips one bit of a file in place; the file's size stays the same.
    auto flip = [](const std::string &file, size_t offset) {
        std::string bytes = read_file(file);
        bytes[offset] ^= 0x10;
        write_file(file, bytes);
    };
    const std::vector<package_damage> cases = {
        {"a changed data byte in a plain package", "aes_none", "up.bin",
         [&](const std::string &d) { flip(d + "/up.bin", second_chunk + 7); },
         {"FAIL: rootfs chunk 1 \\(0x19400 bytes\\): the main script expects"}},
        {"a changed data byte in an encrypted package", KEY_TEXT, "up.bin",
         [&](const std::string &d) { flip(d + "/up.bin", second_chunk + 7); },
         {"FAIL: rootfs chunk 1 \\(0x19400 bytes, decrypted\\): the main script expects",
          "ok: main update script \\(\"main update script\"\\): both CRC32s hold"}},
        {"a plain package cut short", "aes_none", "up.bin",
         [&](const std::string &d) {
             // Dropping the last 1 KiB takes the end off the main script image, which is the last
             // thing in the package.
             std::string bytes = read_file(d + "/up.bin");
             write_file(d + "/up.bin", bytes.substr(0, bytes.size() - 1024));
         },
         {"FAIL: init update script: the main script ends at 0x[0-9a-f]+; the file is "
          "0x[0-9a-f]+ bytes: the file is cut short"}},
        {"a changed TFTP chunk", "aes_none", "tftp",
         [&](const std::string &d) { flip(d + "/tftp/TFTP0003.BIN", 3); },
         {"FAIL: rootfs chunk 1 \\(0x19400 bytes\\): the main script expects"}},
    };
    for (const package_damage &damage : cases) {
        SCOPED_TRACE(damage.what);
        // The package is made again for each case, since the edit before it worked on the file
        // itself.
        make(damage.mode, damage.file,
             damage.file == "tftp" ? "extract4tftpupdate" : "extract4update");
        damage.edit(dir);
        expect_verify_fails(damage.findings, damage.file);
    }
}

TEST_F(ExaminePackage, WrongScriptKeyIsReportedAsSuch)
{
    // The package has to be made before the variable is set, so that it is written with the
    // default script key and then read with another one.
    make(KEY_TEXT, "keyed.bin");
    scoped_env other_key("ISP_SCRIPT_KEY", "0123456789abcdef0123456789abcdef");
    run_result r = expect_verify_fails({"FAIL: .*wrong script key"}, "keyed.bin");
    // info can't go on without the script either, so it must fail with the same reason instead of
    // printing a partial description.
    r = isp({"info", "keyed.bin"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("wrong script key"), std::string::npos) << r.out;
}

// A package made with another script key reads with that key.
TEST_F(ExaminePackage, ScriptKeySettingIsUsedForReading)
{
    // The setting is made before the package, so writing and reading both use this key.
    scoped_env key("ISP_SCRIPT_KEY", "0123456789abcdef0123456789abcdef");
    make("a pass phrase", "keyed.bin");
    run_result r = isp({"verify", "keyed.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
}

// ---- arguments ---------------------------------------------------------------------

class ExamineArguments : public TempDirTest {};

// A command without arguments gets the usage text, and other misuse gets an error that names the
// rule. The messages are looked up as substrings, so some rows give only the start of a line.
TEST_F(ExamineArguments, MissingOrExtraArgumentsAreRefused)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"info"}, "Usage:\n" + std::string(ISP_EXECUTABLE) + " info FILE [--json] [--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] | --emmc SIZE]\n"},
        {{"verify"}, "Usage:\n" + std::string(ISP_EXECUTABLE) + " verify FILE [--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] | --emmc SIZE]\n"},
        {{"info", "x", "--xml"}, "Error: info takes one file and the options --json"},
        {{"verify", "x", "y"}, "Error: verify takes one file"},
        {{"verify", "missing.bin"}, "Error: Can't open missing.bin\n"},
    };
    for (const auto &[args, message] : cases) {
        run_result r = isp(args);
        EXPECT_EQ(r.status, 255) << args[0];
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    }
}

// With --json, standard output holds one JSON document also when info
// fails: the message, the failure point where there is one, the reason.
TEST_F(ExamineArguments, InfoJsonFailuresAreJson)
{
    // The file reaches past 0x100000, so both places where a signature could be are there to read
    // and neither matches. It is refused for its contents, not for being short.
    write_file(path("unsigned.bin"), std::string(0x104000, 'x'));
    const std::string bin = path("bin");  // no host utility: info needs none
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    // The whole of standard output is compared here, so a single extra line fails. The last row
    // repeats the first one with an empty folder as the search path and expects the same document.
    const struct {
        std::vector<std::string> args;
        std::string path_env;
        std::string json;
    } cases[] = {
        {{"info", "--json", "missing.bin"}, "",
         "{\n  \"kind\": \"error\",\n  \"message\": \"Error: Can't open missing.bin\",\n"
         "  \"reason\": \"can't open missing.bin: No such file or directory\"\n}\n"},
        {{"info", "unsigned.bin", "--json"}, "",
         "{\n  \"kind\": \"error\",\n  \"message\": \"Error: unsigned.bin is neither an ISP "
         "image (signature at 0x100000) nor an update file (signature at 0).\"\n}\n"},
        {{"info", "--json"}, "",
         "{\n  \"kind\": \"error\",\n  \"message\": \"Error: info takes one file and the "
         "options --json and --nand or --emmc; usage: " + std::string(ISP_EXECUTABLE) +
             " info FILE [--json] [--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] | --emmc SIZE]\"\n}\n"},
        {{"info", "--json", "missing.bin"}, bin,
         "{\n  \"kind\": \"error\",\n  \"message\": \"Error: Can't open missing.bin\",\n"
         "  \"reason\": \"can't open missing.bin: No such file or directory\"\n}\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const run_result r = run_isp(dir, c.args, c.path_env);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.json);
    }
    // A numbered failure point carries its number and reason.
    EXPECT_ISP_FAILS(
        {
            print_failures_with(print_failure_as_json);
            isp_fail_because(2305, "the header of %s can't be read", "x.bin");
        },
        "\\{\n  \"kind\": \"error\",\n  \"message\": \"Error: isp: 2305\",\n  "
        "\"failure_point\": 2305,\n  \"reason\": \"the header of x.bin can't be read\"\n\\}\n"
        "isp: 2305: the header of x.bin can't be read\n");
}

}  // namespace
