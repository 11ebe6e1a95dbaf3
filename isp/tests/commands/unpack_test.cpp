/*
 * Runs unpack_image on packed images and checks the files, the repack script and the errors it
 * gives. The Unpack fixture packs the example partitions into ISPBOOOT.BIN before each test and
 * keeps that file's bytes in image. A test either unpacks the file as it is or changes a copy of
 * the bytes, writes it under another name and unpacks that. Expected data comes from the packed
 * source files or is cut from image at known offsets, so results are compared with the input and
 * not with a second unpacking.
 */
#include "isp.h"
#include "tests/support/test_support.h"

#include <cstring>
#include <functional>
#include <regex>

namespace {

// The two longest names sit on either side of the 15 columns that isp.sh gives a name, 1500 bytes
// need padding while 0x200400 is already a multiple of 1024, and the empty partition must still
// give a file.
const std::vector<partition_spec> example = {
    {"runtime_cfg", 1500, "0x100000"},
    {"isp_logo", 3000, "0x80000"},
    {"version_info", 100, "0x1000"},
    {"rootfs", 0x200400, "0x400000"},
    {"empty", -1, "0"},
    {"fifteen_chars_x", 10, "0x1000"},
    {"sixteen_chars_xy", 10, "0x1000"},
};

// Header table, boot areas and partition data of two images are the same.
void expect_same_table_and_data(const std::string &a, const std::string &b)
{
    // The header bytes between the signature's 32 and header_flags are in neither comparison, so
    // two images that differ only there count as the same.
    const size_t table = ISP_HEADER_OFFSET + offsetof(isp_image_header, header_flags);
    // std::string::compare throws std::out_of_range when its start lies behind the end, so images
    // too short for the header stop here.
    ASSERT_GE(a.size(), (size_t)FIRST_PARTITION_OFFSET);
    ASSERT_GE(b.size(), (size_t)FIRST_PARTITION_OFFSET);
    EXPECT_TRUE(a.compare(0, ISP_HEADER_OFFSET + 32, b, 0, ISP_HEADER_OFFSET + 32) == 0)
        << "boot areas and signature";
    EXPECT_TRUE(a.compare(table, FIRST_PARTITION_OFFSET - table, b, table,
                          FIRST_PARTITION_OFFSET - table) == 0)
        << "header flags and partition table";
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        // Positions and sizes come from a alone, as b's table was compared above. An entry with
        // offset 0 ends the list.
        partition_info entry = table_entry(a, i);
        if (entry.image_offset == 0)
            break;
        EXPECT_TRUE(a.compare(entry.image_offset, entry.image_size, b,
                              entry.image_offset, entry.image_size) == 0)
            << entry.file_name;
    }
}

class Unpack : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        run_result packed = pack_example(dir, example);
        ASSERT_EQ(packed.status, 0) << packed.out;
        image = read_file(path("ISPBOOOT.BIN"));
    }
    std::string image;
};

TEST_F(Unpack, WritesEveryPartitionTheBootAreasAndTheScript)
{
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    make_file(path("out/stale"), 10);
    // A folder of other files is replaced only with --force.
    run_result r = isp({"unpack_image", "ISPBOOOT.BIN", "out", "--force"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Written beside the folder and renamed into its place when whole.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n\nout is written as \\.isp-partial-"
                                                    "[A-Za-z0-9]{6}, renamed to out when whole\n")))
        << r.out;
    EXPECT_NE(r.out.find("\n\nls -lFh out\n"), std::string::npos);
    EXPECT_NE(r.out.find("isp.sh*"), std::string::npos) << "the listing runs";

    EXPECT_EQ(list_folder(path("out")),
              (std::vector<std::string>{"empty", "fifteen_chars_x", "isp.sh",
                                        "isp_logo", "rootfs", "runtime_cfg",
                                        "sixteen_chars_xy", "uboot0",
                                        "version_info", "xboot0"}));
    // Packing fills a partition up to a multiple of 1024 with zeros: 1500 + 548 = 2048.
    EXPECT_EQ(read_file(path("out/runtime_cfg")),
              pattern_bytes(1500, 1) + std::string(548, '\0'));
    EXPECT_EQ(read_file(path("out/rootfs")), read_file(path("rootfs")));
    EXPECT_EQ(file_size(path("out/empty")), 0);
    // The two boot areas lie back to back: xboot0 is the first 0x10000 bytes, uboot0 the next
    // 0xF0000, up to 0x100000.
    EXPECT_EQ(read_file(path("out/xboot0")), image.substr(0, 0x10000));
    EXPECT_EQ(read_file(path("out/uboot0")), image.substr(0x10000, 0xF0000));

    // Names are padded to 15 columns and followed by one space, so the 16-character name pushes
    // its size one column to the right. Sizes come back as hex numbers, which turns the "0" of the
    // example into 0x0.
    EXPECT_EQ(read_file(path("out/isp.sh")),
              "#!/bin/sh\n\n"
              "# cp -f new_file . \n\n"
              "../isp pack_image ISPBOOOT.BIN \\\n"
              "    xboot0 uboot0 \\\n"
              "    runtime_cfg     0x100000 \\\n"
              "    isp_logo        0x80000 \\\n"
              "    version_info    0x1000 \\\n"
              "    rootfs          0x400000 \\\n"
              "    empty           0x0 \\\n"
              "    fifteen_chars_x 0x1000 \\\n"
              "    sixteen_chars_xy 0x1000\n\n");
    struct stat st;
    ASSERT_EQ(stat(path("out/isp.sh").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST_F(Unpack, RepackScriptRebuildsTheSameImage)
{
    ASSERT_EQ(isp({"unpack_image", "ISPBOOOT.BIN", "out"}).status, 0);
    // isp.sh calls ../isp, which from inside out is this link in dir; without it the script finds
    // no program.
    ASSERT_EQ(symlink(ISP_EXECUTABLE, path("isp").c_str()), 0);
    run_result r = run_program(path("out"), "/bin/sh", {"./isp.sh"});
    ASSERT_EQ(r.status, 0) << r.out;
    expect_same_table_and_data(image, read_file(path("out/ISPBOOOT.BIN")));
}

// An image whose table names a partition so that its file would land
// outside the output folder is refused before anything is written.
TEST_F(Unpack, UnsafeNamesFromTheImageAreRefused)
{
    // The name of the fourth entry, rootfs. Three good names come before it, so a tool that
    // checked each name only when writing its file would already have written three files.
    const size_t name_field = ISP_HEADER_OFFSET +
                              offsetof(isp_image_header, partition_info) +
                              3 * sizeof(partition_info);
    for (const char *name : {"../evil", "/tmp/evil", ".", ".."}) {
        SCOPED_TRACE(name);
        std::string bad = image;
        bad.replace(name_field, 32, std::string(name) +
                                        std::string(32 - strlen(name), '\0'));
        write_file(path("bad.bin"), bad);
        // Starts again with a folder holding only keep, so a file written into it would show in
        // the listing.
        ASSERT_EQ(system(("rm -rf '" + dir + "/out' && mkdir '" + dir + "/out' && touch '" +
                          dir + "/out/keep'").c_str()), 0);
        run_result r = isp({"unpack_image", "bad.bin", "out"});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("is not a plain file name; nothing was written.\n"),
                  std::string::npos) << r.out;
        EXPECT_EQ(list_folder(path("out")), std::vector<std::string>{"keep"});
        EXPECT_FALSE(file_exists(path("evil")));
    }
}

TEST_F(Unpack, NamesTakenTwiceLeaveTheLastData)
{
    // Written one after the other, the last file of a name remains: here
    // fifteen_chars_x's data as "rootfs", and the xboot area as "xboot0".
    std::string twice = image;
    const size_t table = ISP_HEADER_OFFSET + offsetof(isp_image_header, partition_info);
    partition_info last{};
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        // Looked up in the unchanged image, so an entry renamed in twice is still known by its
        // first name.
        const partition_info entry = table_entry(image, i);
        const std::string name = entry.file_name;
        const char *renamed = name == "fifteen_chars_x" ? "rootfs"
                              : name == "runtime_cfg"   ? "xboot0"
                                                        : nullptr;
        if (renamed)
            twice.replace(table + i * sizeof(partition_info), 32,
                          std::string(renamed) + std::string(32 - strlen(renamed), '\0'));
        // This entry stands behind the real rootfs in the table, so its 1024 bytes must replace
        // the 0x200400 written earlier.
        if (name == "fifteen_chars_x")
            last = entry;
    }
    ASSERT_NE(last.image_offset, 0u);
    write_file(path("twice.bin"), twice);
    run_result r = isp({"unpack_image", "twice.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string rootfs = read_file(path("out/rootfs")), xboot = read_file(path("out/xboot0"));
    EXPECT_EQ(rootfs.size(), last.image_size);
    EXPECT_TRUE(rootfs == image.substr(last.image_offset, last.image_size));
    EXPECT_TRUE(xboot == image.substr(0, XBOOT_AREA_SIZE));
}

// One failing run. The message must occur somewhere in the output, and be its very end when
// message_ends_output is set.
struct unpack_failure {
    const char *what;
    std::function<void()> prepare;  // makes the input
    std::vector<std::string> args;
    std::string message;
    bool message_ends_output;
    std::function<void()> then;     // what stays afterwards
};

TEST_F(Unpack, Failures)
{
    std::string unsigned_image = image;
    // One changed byte at the start of the header is enough to lose the signature.
    unsigned_image[ISP_HEADER_OFFSET] = 'v';
    // The rows share dir and run from top to bottom, so their order matters: the unsigned row
    // expects no out, and the row after it creates out and leaves it behind. The lambdas hold
    // image and unsigned_image by reference, which works because they run before the test returns.
    const std::vector<unpack_failure> cases = {
        {"a missing output folder", [] {}, {"unpack_image", "ISPBOOOT.BIN"},
         "\n\n" ISP_EXECUTABLE " error: missing parameter(s)\n\n"
         "Usage:\n" ISP_EXECUTABLE " unpack_image input output_folder [--force]\n"
         "\tNote: an existing output_folder is replaced once the new one is whole.\n",
         true, [] {}},
        {"a missing image", [] {}, {"unpack_image", "missing.bin", "out"},
         "Error: Can't open missing.bin\n", false, [] {}},
        {"an image that ends inside its header",
         [&] { write_file(path("short.bin"), image.substr(0, FIRST_PARTITION_OFFSET - 1)); },
         {"unpack_image", "short.bin", "out"}, "Error: isp: 1467\n", false, [] {}},
        {"an image without the signature",
         [&] { write_file(path("unsigned.bin"), unsigned_image); },
         {"unpack_image", "unsigned.bin", "out"},
         "Error: unsigned.bin doesn't have correct signature.\n", false,
         [&] { EXPECT_FALSE(file_exists(path("out"))); }},
        // The folder is replaced whole: an input inside it is refused.
        {"an input inside the output folder",
         [&] {
             ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
             write_file(path("out/in.bin"), image);
         },
         {"unpack_image", "out/in.bin", "out/"},
         "Error: the output out/ would overwrite or delete the ISP "
         "image out/in.bin; choose another output.\n",
         false,
         [&] { EXPECT_EQ(list_folder(path("out")), std::vector<std::string>{"in.bin"}); }},
        {"an output folder that can't be made", [&] { make_file(path("plain"), 10); },
         {"unpack_image", "ISPBOOOT.BIN", "plain/out"},
         "Error: Can't create folder plain/out\n", false, [] {}},
    };
    for (const unpack_failure &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const run_result r = isp(c.args);
        EXPECT_EQ(r.status, 255);
        const size_t at = r.out.find(c.message);
        EXPECT_NE(at, std::string::npos) << r.out;
        if (c.message_ends_output) {
            EXPECT_EQ(at + c.message.size(), r.out.size()) << r.out;
        }
        c.then();
    }

    // An input whose name only begins with the folder's is not inside it.
    write_file(path("out.bin"), image);
    // "out" holds other files: only --force replaces it.
    EXPECT_EQ(isp({"unpack_image", "out.bin", "out", "--force"}).status, 0);
}

TEST_F(Unpack, GarbageOffsetsDoNotCrash)
{
    std::string garbage = image;
    const size_t table = ISP_HEADER_OFFSET + offsetof(isp_image_header, partition_info);
    for (int i = 0; i < 3; i++) {
        size_t entry = table + i * sizeof(partition_info);
        garbage.replace(entry + offsetof(partition_info, image_offset), 4, "\xff\xff\xff\xff");
        // The explicit length is needed because the first byte is zero: read as a C string the
        // text would be empty, and the replacement would take four bytes out of the image. As a
        // little-endian number it is 0xfffffc00.
        garbage.replace(entry + offsetof(partition_info, image_size), 4, "\x00\xfc\xff\xff", 4);
    }
    write_file(path("garbage.bin"), garbage);
    run_result r = isp({"unpack_image", "garbage.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Offset 0xffffffff lies far behind the end of the image, so there is nothing to copy and the
    // file stays empty.
    EXPECT_EQ(file_size(path("out/runtime_cfg")), 0);
    r = isp({"gen_files_for_boot_from_storage", "garbage.bin", "bfs"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Just the size of the two boot areas, 0x10000 + 0xF0000.
    EXPECT_EQ(file_size(path("bfs/ISPBOOOT.BIN")), 0x100000);
}

}  // namespace
