// extract4update / extract4tftpupdate end to end: run the built tool on an
// ISP image, then read back what it wrote (decrypting with the cipher's own
// inverse chain) and compare it with the image.
#include "isp.h"
#include "tests/support/script_images.h"
#include "tests/support/test_support.h"
#include "tests/support/update_fixture.h"
#include "tests/support/user_mistakes.h"

#include <cstdlib>
#include <cstring>
#include <regex>

namespace {

// Checks update packages part by part: header, partition table, data, init script and main script.
// UpdatePackageTest writes a synthetic image before each test and keeps its contents in `image`,
// so expected offsets, sizes and digests come from there and not from the tool's output. extract()
// runs the tool, read_update_file() takes the package apart, and the text helpers search the
// decoded scripts, which are only read here and not executed. PackedImageUpdateTest lets the tool
// pack the image itself, so packing and extracting are tested against each other.
std::vector<std::string> lines_matching(const std::string &text, const std::string &pattern)
{
    std::vector<std::string> found;
    const std::regex re(pattern);
    // Keeps just the matched text, not the line around it, so a pattern has to spell out as much
    // of the line as the caller wants to compare or count. A default-constructed iterator marks
    // the end.
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

// Lower case without leading zeros, as the scripts write computed numbers: 0x3000 gives "0x3000".
// Zero would give "0x0", so the script lines with "0x00" are spelled out by hand.
std::string hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Each line of `expected` occurs in `text`, in this order.
void expect_in_order(const std::string &text, const std::vector<std::string> &expected)
{
    // The newline ties a match to the end of a line, but nothing ties it to the start: an expected
    // "aes dec ..." would also be found inside "echo aes dec ...". List the echo line first where
    // both occur.
    size_t at = 0;
    for (const std::string &line : expected) {
        const size_t found = text.find(line + "\n", at);
        // A fatal failure in a helper returns from the helper only; the calling test goes on with
        // its next check.
        ASSERT_NE(found, std::string::npos) << "missing (in order): " << line << "\n" << text;
        // The search resumes at the newline of the matched line, so a line that is expected twice
        // must really occur twice. Other lines may stand between two expected ones.
        at = found + line.size();
    }
}

// Each test gets its own folder with a fresh ISPBOOOT.BIN, and `image` holds what was written into
// it.
class UpdatePackageTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        image = write_test_image(path("ISPBOOOT.BIN"), typical_partitions());
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so a script key left set would reach tests
        // that run later. Clearing it here also covers a test that an ASSERT ended early.
        unsetenv("ISP_SCRIPT_KEY");
        TempDirTest::TearDown();
    }
    // Puts the arguments in the order the tool takes them: sub-command, mode, image, output, then
    // the partition names. The status is left to the caller, because a run can also be examined
    // for its messages.
    run_result extract(const std::string &mode, const std::vector<std::string> &names,
                       const std::string &sub_command = "extract4update",
                       const std::string &output = "update.bin")
    {
        std::vector<std::string> args{sub_command, mode, "ISPBOOOT.BIN", output};
        args.insert(args.end(), names.begin(), names.end());
        return isp(args);
    }
    // Relies on image.partitions and image.data running in parallel, one data string per
    // partition. The result refers into `image`, so there is nothing to return for an unknown
    // name; the exception makes a misspelled name fail the test.
    const std::string &data_of(const std::string &name) const
    {
        for (size_t i = 0; i < image.partitions.size(); i++)
            if (image.partitions[i].name == name)
                return image.data[i];
        throw std::runtime_error("no partition " + name);
    }
    // Order and repeats are kept: a name listed twice yields two sizes, matching a package that
    // carries its data twice. read_update_file() needs this list to cut the data area into pieces.
    std::vector<uint32_t> sizes_of(const std::vector<std::string> &names) const
    {
        std::vector<uint32_t> sizes;
        for (const std::string &name : names)
            sizes.push_back(data_of(name).size());
        return sizes;
    }
    // Entries are 128 bytes apart from 0x880 on, so entry 2 is read at 0x980. The bytes are copied
    // out because a string's data need not be aligned for partition_info. The header must reach
    // past the entry asked for.
    partition_info table_entry(const std::string &header, int i) const
    {
        partition_info entry;
        memcpy(&entry, header.data() + 0x880 + 128 * i, sizeof entry);
        return entry;
    }
    test_image image;
};

// The order differs from a plain walk through the image on purpose of coverage: rootfs comes twice
// and must be stored twice, and spare is empty, so it gets a table entry but no data and no update
// step.
const std::vector<std::string> chosen = {"kernel", "rootfs", "uboot1", "rootfs", "spare"};

TEST_F(UpdatePackageTest, PlainPackageCarriesTheImageDataAndBothScripts)
{
    // At 4 MiB the old file is longer than the new package. If it were overwritten in place
    // without being cut, the size check below would see the leftover tail.
    write_file(path("update.bin"), std::string(0x400000, 'x'));  // is replaced
    const run_result r = extract("aes_none", chosen);
    ASSERT_EQ(r.status, 0) << r.out;

    update_file package;
    ASSERT_TRUE(read_update_file(path("update.bin"), sizes_of(chosen), false, "", &package));
    // kernel, rootfs, uboot1 and rootfs again, 0x216400 bytes together; the empty spare adds
    // nothing.
    const uint32_t total = 0x200400 + 0x3000 + 0x10000 + 0x3000;
    const uint32_t main_size = package.main_image.size();
    EXPECT_EQ(file_size(path("update.bin")), 0x4000 + total + main_size);
    EXPECT_EQ(main_size % 1024, 0u);

    // Header: signature, flags 0, the chosen entries with their offsets in
    // the update file, the rest zero.
    EXPECT_EQ(package.header.substr(0, 32), std::string("Vantor_ISP_image") + std::string(16, '\0'));
    // The 0x60 bytes from 0x820 reach exactly to 0x880, where the table starts.
    EXPECT_EQ(package.header.substr(0x820, 0x60), std::string(0x60, '\0'));
    // Data follows the 0x4000-byte header without gaps: kernel at 0x4000, rootfs at 0x204400,
    // uboot1 at 0x207400, the second rootfs at 0x217400. The empty spare gets 0x21a400, which is
    // also where the main script begins.
    uint32_t offset = 0x4000;
    for (size_t i = 0; i < chosen.size(); i++) {
        SCOPED_TRACE(chosen[i]);
        const partition_info entry = table_entry(package.header, i);
        EXPECT_STREQ(entry.file_name, chosen[i].c_str());
        EXPECT_EQ(entry.image_offset, offset);
        EXPECT_EQ(entry.image_size, data_of(chosen[i]).size());
        EXPECT_EQ(package.data[i], data_of(chosen[i]));
        offset += entry.image_size;
    }
    // 0x880 and 0x3780 add up to the header's 0x4000 bytes. Five entries take 0x280 of the table,
    // and the remainder must be zero in a plain package.
    EXPECT_EQ(package.header.substr(0x880 + 128 * chosen.size()),
              std::string(0x3780 - 128 * chosen.size(), '\0'));

    // The init script loads the main script from behind the data.
    EXPECT_EQ(package.init.name, "Init update script");
    // The main script's offset is 0x4000 + 0x216400 = 0x21a400, and its size is written into the
    // script as well. The init script therefore depends on the finished main script and must
    // change whenever that one does.
    expect_in_order(package.init.text, {
        "    echo set to USB device 0 and use memory area start from 0x1000000",
        "    $isp_if start",
        "fatls   $isp_if $isp_dev /",
        "setenv isp_size_total " + hex(total),
        "setexpr isp_update_file_offset $isp_image_header_offset + " + hex(0x4000 + total) +
            " && setenv isp_update_file_offset 0x${isp_update_file_offset}",
        "fatload $isp_if $isp_dev $isp_ram_addr $isp_update_file_name " + hex(main_size) + " $isp_update_file_offset",
        "md.b $isp_ram_addr 0x0080 && source $isp_ram_addr",
    });
    EXPECT_EQ(package.init.text.find("aes dec"), std::string::npos);

    // The main script: layout guard, then each partition in order; the
    // kernel's second chunk continues where the first ended.
    EXPECT_EQ(package.main.name, "main update script");
    const std::string &text = package.main.text;
    // The kernel's 0x200400 bytes go in chunks of 0x200000 and 0x400, so the second is loaded from
    // 0x4000 + 0x200000 = 0x204000. eMMC counts in blocks of 512 bytes, which makes them 0x1000
    // and 0x2 blocks. The buffer is zeroed before reading back, otherwise the data still in memory
    // from writing could satisfy the digest. uboot1 uses the .bblk forms of the NAND commands.
    expect_in_order(text, {
        "if test \"$part_sizes\" = " + image.part_sizes + " ; then",
        "    echo new part_sizes = " + image.part_sizes,
        "    setenv isp_main_storage nand",
        "echo Updating kernel ...",
        "    nand erase.part kernel",
        "setexpr isp_update_file_offset $isp_image_header_offset + 0x4000 && "
        "setenv isp_update_file_offset 0x${isp_update_file_offset}",
        "fatload $isp_if $isp_dev $isp_ram_addr $isp_update_file_name 0x200000 "
        "$isp_update_file_offset",
        "    nand write $isp_ram_addr kernel 0x200000",
        "    mmc write $isp_ram_addr $isp_emmc_blk 0x1000",
        "ispkx progress 0x200000 0x00",
        "setexpr isp_update_file_offset $isp_image_header_offset + 0x204000 && "
        "setenv isp_update_file_offset 0x${isp_update_file_offset}",
        "    nand write $isp_ram_addr $isp_addr_nand_write_next 0x400",
        "    ispkx set_emmc_blk kernel 0x1000",
        "    mmc write $isp_ram_addr $isp_emmc_blk 0x2",
        "mw.b $isp_ram_addr 0x00 0x200000",
        "    nand read $isp_ram_addr kernel 0x200000",
        "md5sum $isp_ram_addr 0x200000 md5sum_value",
        "if test \"$md5sum_value\" = " + md5_of(data_of("kernel").substr(0, 0x200000)) + " ; then",
        "    nand read $isp_ram_addr $isp_addr_nand_read_next 0x400",
        "    mmc read $isp_ram_addr $isp_emmc_blk 0x2",
        "if test \"$md5sum_value\" = " + md5_of(data_of("kernel").substr(0x200000)) + " ; then",
        "ispkx progress 0x00 0x400",
        "echo Updating rootfs ...",
        "echo Updating uboot1 ...",
        "    nand write.bblk $isp_ram_addr uboot1 0x10000",
        "    nand read.bblk $isp_ram_addr uboot1 0x10000",
        "if test \"$md5sum_value\" = " + md5_of(data_of("uboot1")) + " ; then",
        "echo Updating rootfs ...",
        "setexpr isp_update_file_offset $isp_image_header_offset + " + hex(0x4000 + total - 0x3000) +
            " && setenv isp_update_file_offset 0x${isp_update_file_offset}",
        "echo **************************************************",
        "echo               ISP update: Done                    ",
        "setenv isp_all_or_update_done 0x01",
    });
    // A plain USB package needs no key, no decryption and no TFTP. The total size is set by the
    // init script, not here, and the empty spare leaves no trace in the text.
    EXPECT_TRUE(lines_matching(text, "mw\\.l|aes dec|tftpboot|isp_size_total|spare").empty());
    // Nothing of the run stays behind.
    EXPECT_EQ(list_folder(dir), (std::vector<std::string>{"ISPBOOOT.BIN", "update.bin"}));
}

// One way of giving the encryption mode on the command line, with the AES key it has to lead to.
struct encrypted_case {
    const char *mode;
    std::string key;  // empty: whatever the main script stores (aes_random)
};

TEST_F(UpdatePackageTest, EncryptedPackageDecryptsToThePlainOne)
{
    // The plain package of the same partitions is the reference for the header fields and digests
    // compared below.
    ASSERT_EQ(extract("aes_none", chosen, "extract4update", "plain.bin").status, 0);
    update_file plain;
    ASSERT_TRUE(read_update_file(path("plain.bin"), sizes_of(chosen), false, "", &plain));

    // 32 hexadecimal digits are the key itself. Other text is a pass phrase, whose MD5 digest
    // supplies the 16 key bytes.
    const encrypted_case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", key_bytes("000102030405060708090a0b0c0d0e0f")},
        {"my pass phrase", key_bytes(md5_of("my pass phrase"))},
        {"aes_random", ""},
    };
    for (const encrypted_case &c : cases) {
        SCOPED_TRACE(c.mode);
        const run_result r = extract(c.mode, chosen);
        ASSERT_EQ(r.status, 0) << r.out;
        update_file package;
        // Only the script key is handed over. The key of the data has to come from the main
        // script, which is how aes_random can be read back at all.
        ASSERT_TRUE(read_update_file(path("update.bin"), sizes_of(chosen), true,
                                     default_script_key(), &package));
        if (!c.key.empty()) {
            EXPECT_EQ(to_hex(key_from_script(package.main.text)), to_hex(c.key));
        }
        // The key printed nowhere.
        EXPECT_EQ(r.out.find(to_hex(key_from_script(package.main.text))), std::string::npos);
        for (size_t i = 0; i < chosen.size(); i++)
            EXPECT_EQ(package.data[i], data_of(chosen[i])) << chosen[i];

        // Header: as the plain one but for the init script and the table,
        // which is random filler.
        EXPECT_EQ(package.header.substr(0, 32), plain.header.substr(0, 32));
        EXPECT_EQ(package.header.substr(0x820, 0x60), plain.header.substr(0x820, 0x60));
        // Compares the first entry, which names the kernel in the plain package; the filler must
        // not show it.
        EXPECT_NE(package.header.substr(0x880, 128), plain.header.substr(0x880, 128));
        // The unused part of a plain table is all zeros, so a run of 64 zero bytes would mean that
        // the filler stops short of the table's end.
        EXPECT_EQ(package.header.substr(0x880).find(std::string(64, '\0')), std::string::npos);

        // The encrypted init script: whole blocks holding the mkimage output
        // and zero padding; the rest of the field stays zero.
        const size_t image_size = 64 + package.init.data_size;
        // AES works on blocks of 16 bytes, so the length is rounded up: 1000 bytes would become
        // 1008, and 1008 would stay as it is.
        const size_t padded = (image_size + 15) / 16 * 16;
        // init_field is the decrypted field and package.header the bytes as stored. Padding is
        // checked in the first, the untouched rest in the second, since zero padding no longer
        // looks like zeros once encrypted.
        EXPECT_EQ(package.init_field.substr(image_size, padded - image_size),
                  std::string(padded - image_size, '\0'));
        EXPECT_EQ(package.header.substr(32 + padded, SIZE_INIT_SCRIPT - padded),
                  std::string(SIZE_INIT_SCRIPT - padded, '\0'));
        // Shows that the stored script really is encrypted and not merely readable by chance of
        // the helper's handling.
        EXPECT_NE(package.header.substr(32, padded), package.init_field.substr(0, padded));
        const std::string main_size = hex(package.main_image.size());
        EXPECT_NE(package.init.text.find("aes dec $isp_key_addr0 $isp_ram_addr $isp_ram_addr " +
                                         main_size + "\nmd.b $isp_ram_addr 0x0080"),
                  std::string::npos) << package.init.text;

        // The main script decrypts each chunk in 1 MiB pieces and verifies
        // the same digests as the plain package.
        const std::string &text = package.main.text;
        // The first number of eight hexadecimal digits must be the one that the mw.l line stores
        // at the key address, so the key is in place before any chunk is decrypted. A chunk of
        // 0x200000 takes two pieces, with isp_dec_addr moved on by 0x100000 between them; the
        // 0x400 chunk takes one.
        expect_in_order(text, {
            "mw.l ${isp_key_addr0} " + lines_matching(text, "0x[0-9a-f]{8}")[0],
            "echo Updating kernel ...",
            "setexpr isp_dec_addr ${isp_ram_addr} + 0x0000 && setenv isp_dec_addr 0x${isp_dec_addr}",
            "echo aes dec ${isp_key_addr0} ${isp_dec_addr} ${isp_dec_addr} 0x100000",
            "aes dec ${isp_key_addr0} ${isp_dec_addr} ${isp_dec_addr} 0x100000",
            "setexpr isp_dec_addr ${isp_dec_addr} + 0x100000 && setenv isp_dec_addr 0x${isp_dec_addr}",
            "aes dec ${isp_key_addr0} ${isp_dec_addr} ${isp_dec_addr} 0x100000",
            "    nand write $isp_ram_addr kernel 0x200000",
            "aes dec ${isp_key_addr0} ${isp_dec_addr} ${isp_dec_addr} 0x400",
            "    nand write $isp_ram_addr $isp_addr_nand_write_next 0x400",
        });
        // Six pieces: two and one for the kernel's chunks, then one each for rootfs, uboot1 and
        // rootfs. Each counts twice, because the pattern also matches inside the echo line that
        // announces the command.
        EXPECT_EQ(lines_matching(text, "aes dec \\$\\{isp_key_addr0\\}[^\n]*\n").size(), 2u * 6);
        // The digests are those of the decrypted data, so encryption must not change them.
        EXPECT_EQ(lines_matching(text, "md5sum_value\" = [0-9a-f]{32}"),
                  lines_matching(plain.main.text, "md5sum_value\" = [0-9a-f]{32}"));
    }
    EXPECT_EQ(list_folder(dir),
              (std::vector<std::string>{"ISPBOOOT.BIN", "plain.bin", "update.bin"}));
}

TEST_F(UpdatePackageTest, RandomKeysAndFillerDifferFromRunToRun)
{
    ASSERT_EQ(extract("aes_random", {"rootfs"}, "extract4update", "a.bin").status, 0);
    ASSERT_EQ(extract("aes_random", {"rootfs"}, "extract4update", "b.bin").status, 0);
    update_file a, b;
    ASSERT_TRUE(read_update_file(path("a.bin"), {0x3000}, true, default_script_key(), &a));
    ASSERT_TRUE(read_update_file(path("b.bin"), {0x3000}, true, default_script_key(), &b));
    // Both packages are readable with the same script key, yet the data keys inside them differ.
    // The last check shows that the content is the same all the while.
    EXPECT_NE(key_from_script(a.main.text), key_from_script(b.main.text));
    EXPECT_NE(a.header.substr(0x880), b.header.substr(0x880));
    EXPECT_EQ(a.data, b.data);
}

TEST_F(UpdatePackageTest, WithoutPartitionsOnlyTheScriptsRemain)
{
    ASSERT_EQ(extract("aes_none", {}).status, 0);
    update_file package;
    ASSERT_TRUE(read_update_file(path("update.bin"), {}, false, "", &package));
    // With no data in between, the main script starts directly behind the header at 0x4000, and
    // the init script has to load it from there.
    EXPECT_EQ(file_size(path("update.bin")), 0x4000 + package.main_image.size());
    EXPECT_EQ(package.header.substr(0x880), std::string(0x3780, '\0'));
    EXPECT_NE(package.init.text.find("$isp_image_header_offset + 0x4000 &&"), std::string::npos);
    // The layout guard and the closing steps remain even when there is nothing to update.
    expect_in_order(package.main.text, {"    echo part_sizes is different!",
                                        "    setenv isp_main_storage nand",
                                        "setenv isp_all_or_update_done 0x01"});
    EXPECT_TRUE(lines_matching(package.main.text, "Updating").empty());

    ASSERT_EQ(extract("aes_none", {}, "extract4tftpupdate", "tftp").status, 0);
    EXPECT_EQ(list_folder(path("tftp")), std::vector<std::string>{"TFTP0000.BIN"});
}

TEST_F(UpdatePackageTest, TftpFolderHoldsTheScriptAndNumberedChunks)
{
    mkdir(path("tftp").c_str(), 0755);
    // The folder exists already and holds a foreign file. The listing below requires that file to
    // be gone, so the output folder must not be one whose contents matter.
    write_file(path("tftp/stale.bin"), "old");
    const std::vector<std::string> names{"kernel", "rootfs"};
    const run_result r = extract("aes_none", names, "extract4tftpupdate", "tftp");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos);

    // The numbers run on across partitions: the kernel's two chunks are files 1 and 2, rootfs is
    // file 3, and 0 is the main script.
    EXPECT_EQ(list_folder(path("tftp")),
              (std::vector<std::string>{"TFTP0000.BIN", "TFTP0001.BIN", "TFTP0002.BIN",
                                        "TFTP0003.BIN"}));
    EXPECT_EQ(read_file(path("tftp/TFTP0001.BIN")), data_of("kernel").substr(0, 0x200000));
    EXPECT_EQ(read_file(path("tftp/TFTP0002.BIN")), data_of("kernel").substr(0x200000));
    EXPECT_EQ(read_file(path("tftp/TFTP0003.BIN")), data_of("rootfs"));

    const std::string script_file = read_file(path("tftp/TFTP0000.BIN"));
    EXPECT_EQ(script_file.size() % 1024, 0u);
    script_image main;
    ASSERT_TRUE(decode_script_image(script_file, &main));
    // There is no init script in this form, so the main script sets the total itself: 0x200400 +
    // 0x3000 = 0x203400 bytes.
    expect_in_order(main.text, {
        "setenv isp_size_total " + hex(0x200400 + 0x3000),
        "ispkx progress 0x00 0x00",
        "echo Check original sizes of partitions ...",
        "echo Updating kernel ...",
        "tftpboot $isp_ram_addr $serverip:TFTP0001.BIN",
        "tftpboot $isp_ram_addr $serverip:TFTP0002.BIN",
        "echo Updating rootfs ...",
        "tftpboot $isp_ram_addr $serverip:TFTP0003.BIN",
    });
    EXPECT_TRUE(lines_matching(main.text, "fatload|mw\\.l|aes dec").empty());
}

// After success the run says what it made: the output, its size (that of
// the file, or of the folder's files together), encrypted or not, and the
// partitions.
TEST_F(UpdatePackageTest, SaysWhatItMade)
{
    const std::string two = "  2 partitions: kernel (0x200400 bytes), rootfs (0x3000 bytes)\n";
    const struct {
        const char *sub_command;
        const char *mode;
        std::vector<std::string> names;
        const char *output;
        std::string first_line;  // up to the size
        std::string rest;        // after it
    } cases[] = {
        {"extract4update", "aes_none", {"kernel", "rootfs"}, "update.bin",
         "\nMade the update file update.bin: ", ", not encrypted\n" + two},
        {"extract4update", "00112233445566778899aabbccddeeff", {"kernel", "rootfs"}, "secret.bin",
         "\nMade the update file secret.bin: ", ", encrypted (AES-128 CBC)\n" + two},
        {"extract4update", "aes_none", {}, "empty.bin", "\nMade the update file empty.bin: ",
         ", not encrypted\n  0 partitions: none (the main update script only)\n"},
        {"extract4tftpupdate", "aes_none", {"kernel", "rootfs"}, "tftp",
         "\nMade the TFTP update folder tftp: TFTP0000.BIN (the main update script) and 3 data "
         "files, ", " in all, not encrypted\n" + two},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        const run_result r = extract(c.mode, c.names, c.sub_command, c.output);
        ASSERT_EQ(r.status, 0) << r.out;
        long long size = 0;
        // The folder's figure includes TFTP0000.BIN, not just the data files.
        if (std::string(c.sub_command) == "extract4tftpupdate")
            for (const std::string &name : list_folder(path(c.output)))
                size += file_size(path(c.output) + "/" + name);
        else
            size = file_size(path(c.output));
        char size_text[64];
        // The unit changes at exactly 1 MiB: 0x3000 bytes read "12.0 KiB", while one byte less
        // than 1 MiB still reads "1024.0 KiB" through rounding.
        snprintf(size_text, sizeof size_text, "0x%llx bytes (%.1f %s)", size,
                 size < 0x100000 ? size / 1024.0 : size / 1048576.0,
                 size < 0x100000 ? "KiB" : "MiB");
        // Compares the end of the output, so the summary must be the last thing the run prints.
        EXPECT_TRUE(ends_with(r.out, c.first_line + size_text + c.rest)) << r.out;
    }
}

TEST_F(UpdatePackageTest, TftpFolderIsNeverEncrypted)
{
    // Asking for encryption is no error here: the run warns, succeeds and writes plain files.
    const run_result r = extract("aes_random", {"rootfs"}, "extract4tftpupdate", "tftp");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n\n\nWarning: encryption mode for \"extract4tftpupdate\" is not "
                         "supported, forced to aes_none\n\n"),
              std::string::npos) << r.out;
    EXPECT_EQ(read_file(path("tftp/TFTP0001.BIN")), data_of("rootfs"));
    script_image main;
    ASSERT_TRUE(decode_script_image(read_file(path("tftp/TFTP0000.BIN")), &main));
    EXPECT_TRUE(lines_matching(main.text, "mw\\.l|aes dec").empty());
}

TEST_F(UpdatePackageTest, TheScriptKeySettingReplacesTheBuiltInKey)
{
    const std::string key_text = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
    // The tool inherits this process's environment, which is how the setting reaches it. The 1
    // replaces a value that is already set.
    setenv("ISP_SCRIPT_KEY", key_text.c_str(), 1);
    ASSERT_EQ(extract("aes_random", {"rootfs"}).status, 0);
    update_file package;
    // Reading with the built-in key has to fail; success with the new key alone would not show
    // that the old one is out of use.
    EXPECT_FALSE(read_update_file(path("update.bin"), {0x3000}, true, default_script_key(),
                                  &package));
    ASSERT_TRUE(read_update_file(path("update.bin"), {0x3000}, true, key_bytes(key_text),
                                 &package));
    EXPECT_EQ(package.data[0], data_of("rootfs"));
}

// Has no image ready: its tests make the input files and run pack_image themselves.
class PackedImageUpdateTest : public TempDirTest {};

TEST_F(PackedImageUpdateTest, PackageOfAnImageThatPackingMade)
{
    make_file(path("xboot"), 30000, 1);
    make_file(path("uboot"), 200000, 2);
    make_file(path("xboot0"), 30000, 3);
    make_file(path("uboot0"), 200000, 4);
    make_file(path("uboot1"), 200000, 5);
    make_file(path("kernel"), 3000000, 6);
    make_file(path("rootfs"), 5000, 7);
    const run_result packed = isp({"pack_image", "ISPBOOOT.BIN", "xboot", "uboot", "xboot0",
                                   "0x10000", "uboot0", "0x100000", "uboot1", "0x100000",
                                   "kernel", "0x400000", "rootfs", "0x100000"});
    ASSERT_EQ(packed.status, 0) << packed.out;

    const std::vector<std::string> names{"rootfs", "kernel", "uboot1"};
    // The names are given in another order than the image holds them, and the package must follow
    // the command line. The pass phrase with its spaces is a single argument.
    const run_result r = isp({"extract4update", "a pass phrase", "ISPBOOOT.BIN", "update.bin",
                              "rootfs", "kernel", "uboot1"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Has to come after packing, which lengthens the files: uboot1 grows from 200000 bytes to
    // 0x31000, the figure in its write command below.
    std::vector<uint32_t> sizes;
    for (const std::string &name : names)
        sizes.push_back(file_size(path(name)));  // padded in place by packing
    update_file package;
    ASSERT_TRUE(read_update_file(path("update.bin"), sizes, true, default_script_key(), &package));
    EXPECT_EQ(key_from_script(package.main.text), key_bytes(md5_of("a pass phrase")));
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(package.data[i], read_file(path(names[i]))) << names[i];
    // The guard string lists name and size from uboot1 on, in the image's order and not the
    // requested one: 0x100000 becomes 1M and 0x400000 becomes 4M. The entries xboot0 and uboot0
    // are left out.
    EXPECT_NE(package.main.text.find("if test \"$part_sizes\" = uboot1_1Mkernel_4Mrootfs_1M ; then"),
              std::string::npos) << package.main.text;
    EXPECT_NE(package.main.text.find("    nand write.bblk $isp_ram_addr uboot1 0x31000\n"),
              std::string::npos);
}

// pack_image keeps the first 31 characters of a longer name, and says so;
// the update sub-commands find the partition by either name.
TEST_F(PackedImageUpdateTest, ALongNameIsCutWithAWarningAndFoundByEitherName)
{
    const std::string long_name = "a_partition_name_of_40_characters_ending";
    const std::string kept = long_name.substr(0, 31);
    for (const char *file : {"xboot", "uboot", "xboot0", "uboot0", "uboot1"})
        make_file(path(file), 1000, 1);
    make_file(path(long_name), 5000, 2);
    const run_result packed = isp({"pack_image", "ISPBOOOT.BIN", "xboot", "uboot", "xboot0",
                                   "0x10000", "uboot0", "0x10000", "uboot1", "0x10000",
                                   long_name, "0x100000"});
    ASSERT_EQ(packed.status, 0) << packed.out;
    EXPECT_NE(packed.err.find("Warning: the partition name " + long_name + " has 40 "
                              "characters; the image's table keeps its first 31: " + kept),
              std::string::npos) << packed.err;

    // Both spellings must choose the same partition; only the messages differ.
    for (const std::string &name : {long_name, kept}) {
        SCOPED_TRACE(name);
        const run_result r = isp({"extract4update", "aes_none", "ISPBOOOT.BIN", "update.bin",
                                  name});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("valid partition"), std::string::npos);
        // Compares two truth values: the notice about the cut name has to appear for the long name
        // and must be absent for the kept one.
        EXPECT_EQ(r.out.find("keeps its first 31, " + kept + ", which is chosen") !=
                      std::string::npos,
                  name == long_name)
            << r.out;
        // Whichever name was given, the summary shows the one in the table. The 5000 bytes were
        // padded to 0x1400 by packing.
        EXPECT_TRUE(ends_with(r.out, "  1 partition: " + kept + " (0x1400 bytes)\n")) << r.out;
    }
    // A longer name whose first 31 characters are another's is not taken.
    const run_result other = isp({"extract4update", "aes_none", "ISPBOOOT.BIN", "update.bin",
                                  kept.substr(0, 30) + "X_and_more_characters"});
    // This name agrees with the kept one in 30 characters and differs in the 31st, so a comparison
    // that is one character too short would accept it.
    EXPECT_EQ(other.status, 255);
    EXPECT_NE(other.out.find("isn't a valid partition"), std::string::npos) << other.out;
}

} // namespace
