/*
 * Packs an example image of six partitions and checks what gen_files_for_boot_from_storage makes
 * of it: a copy of the image's first MiB beside a folder KX_IMGS with one file per partition that
 * has data. The fixture packs anew for each test and keeps the image's bytes for comparison and
 * for making damaged copies. The failure cases form a table whose entries prepare an input, run
 * the command, expect status 255 with a message, and then look at what is left on disk.
 */
#include "isp.h"
#include "tests/support/test_support.h"

#include <cstring>
#include <functional>

namespace {

class BootFromStorage : public TempDirTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because packing and path() work in the temporary folder.
        TempDirTest::SetUp();
        run_result packed = pack_example(dir, {{"runtime_cfg", 1500, "0x100000"},
                                               {"isp_logo", 3000, "0x80000"},
                                               {"version_info", 100, "0x1000"},
                                               {"rootfs", 0x200400, "0x400000"},
                                               {"empty", -1, "0"},
                                               {"kernel", 5000, "0x2000"}});
        // ASSERT ends SetUp here, so that no image is read after a failed pack.
        ASSERT_EQ(packed.status, 0) << packed.out;
        image = read_file(path("ISPBOOOT.BIN"));
    }
    std::string image;
};

TEST_F(BootFromStorage, FirstMiBAndEveryNonEmptyPartition)
{
    // The trailing slash must make no difference to where the files go or to the replacement of
    // the folder.
    for (const std::string folder : {"out", "out/"}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
        // A leftover file in an existing output folder; the exact folder listing below proves that
        // the old contents are gone.
        make_file(path("out/stale"), 10);
        run_result r = isp({"gen_files_for_boot_from_storage", "ISPBOOOT.BIN", folder});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(list_folder(path("out")),
                  (std::vector<std::string>{"ISPBOOOT.BIN", "KX_IMGS"}));
        // 0x100000 bytes are 1 MiB, which is where the ISP header starts, so the copy holds what
        // lies before the header and nothing of the header itself.
        EXPECT_EQ(read_file(path("out/ISPBOOOT.BIN")), image.substr(0, 0x100000));
        EXPECT_EQ(list_folder(path("out/KX_IMGS")),
                  (std::vector<std::string>{"isp_logo", "kernel", "rootfs",
                                            "runtime_cfg", "version_info"}));
        // Packing pads the partition files in place to whole KiB, so the file read here is the
        // padded one: runtime_cfg was made with 1500 bytes and compares as 2048.
        for (const char *name : {"isp_logo", "kernel", "rootfs", "runtime_cfg",
                                 "version_info"})
            EXPECT_EQ(read_file(path("out/KX_IMGS/") + name), read_file(path(name)))
                << name;
        EXPECT_NE(r.out.find("out/KX_IMGS/rootfs"), std::string::npos)
            << "the listing shows the files";
        // The next round's mkdir must succeed, so the folder has to be gone by then.
        ASSERT_EQ(system(("rm -rf '" + path("out") + "'").c_str()), 0);
    }
}

// One failing call. Both functions return void, which the ASSERT macros inside them need; a failed
// ASSERT there leaves just that function, not the test.
struct storage_failure {
    const char *what;
    std::function<void()> prepare;  // makes the input
    std::vector<std::string> args;
    std::string message;
    std::function<void()> then;     // what stays afterwards
};

// The cases share one folder and run in order. The short image is given the output "out" and the
// last case creates "out" itself, so its mkdir also shows that the short image left no such folder
// behind.
TEST_F(BootFromStorage, Failures)
{
    std::string bad = image;
    // Position of the name in the sixth table entry, index 5, which is kernel in the order given
    // to pack_example.
    const size_t name_field = ISP_HEADER_OFFSET +
                              offsetof(isp_image_header, partition_info) +
                              5 * sizeof(partition_info);
    // The explicit length 8 keeps the terminating zero in the string, so the seven characters of
    // the new name are not followed by the rest of an old one.
    bad.replace(name_field, 8, std::string("../evil\0", 8));
    const std::vector<storage_failure> cases = {
        {"a missing output folder", [] {}, {"gen_files_for_boot_from_storage", "ISPBOOOT.BIN"},
         "\n\n" ISP_EXECUTABLE " error: missing parameter(s)\n\n"
         "Usage:\n" ISP_EXECUTABLE " gen_files_for_boot_from_storage input output_folder\n",
         [] {}},
        {"an empty output folder name", [] {},
         {"gen_files_for_boot_from_storage", "ISPBOOOT.BIN", ""},
         "Error: the output folder name is empty.\n", [] {}},
        // The folder is replaced whole at the end, under its own name.
        {"an output folder without a name of its own",
         [&] { ASSERT_EQ(mkdir(path("here").c_str(), 0755), 0); },
         {"gen_files_for_boot_from_storage", "ISPBOOOT.BIN", "here/."},
         "Error: the output folder \"here/.\" has no name of its own",
         [&] { EXPECT_TRUE(list_folder(path("here")).empty()); }},
        {"an input inside the output folder",
         [&] {
             // The input lies in the folder that a run would replace, so it has to be refused
             // before anything is removed; the listing afterwards shows in.bin still there.
             ASSERT_EQ(mkdir(path("sd").c_str(), 0755), 0);
             write_file(path("sd/in.bin"), image);
         },
         {"gen_files_for_boot_from_storage", path("sd/in.bin"), "sd"},
         "Error: the output sd would overwrite or delete the ISP image",
         [&] { EXPECT_EQ(list_folder(path("sd")), std::vector<std::string>{"in.bin"}); }},
        {"an image that ends inside its header",
         [&] { write_file(path("short.bin"), image.substr(0, 0x100100)); },
         {"gen_files_for_boot_from_storage", "short.bin", "out"}, "Error: isp: 2209\n", [] {}},
        {"a partition name that leaves the folder",
         [&] {
             // The output folder exists beforehand so that the case can show the name is checked
             // before the old folder is removed.
             write_file(path("bad.bin"), bad);
             ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
         },
         {"gen_files_for_boot_from_storage", "bad.bin", "out"},
         "\"../evil\", which is not a plain file name",
         [&] {
             EXPECT_TRUE(file_exists(path("out"))) << "nothing was removed";
             EXPECT_FALSE(file_exists(path("evil")));
         }},
    };
    for (const storage_failure &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const run_result r = isp(c.args);
        EXPECT_EQ(r.status, 255);
        // A search, not a comparison, because the output holds other text too, such as the utility
        // check.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        c.then();
    }
}

}  // namespace
