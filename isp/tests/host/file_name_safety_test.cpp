/*
 * Packs one image from partition files kept in folders with shell-active names, then feeds that
 * image to unpacking, to a repack through the generated isp.sh and to the boot-from-storage step.
 * Each stage works on what an earlier one left in the test's folder, so the order matters and a
 * failed command ends the test at once. Contents, sizes and table entries are compared along the
 * way, while a search for a file named pwned shows whether part of a name was executed.
 */
#include "isp.h"
#include "tests/support/script_images.h"
#include "tests/support/test_support.h"

#include <cstring>

namespace {

// Names that a shell would interpret if they reached it unquoted.
const char *const hostile_names[] = {
    "my file", "it's", "$(touch pwned)", "`touch pwned`", "a;touch pwned",
    "a&touch pwned", "*", "-rf", "\"dq\" \\back",
};

class FileNameSafety : public TempDirTest {
protected:
    void expect_nothing_ran()
    {
        // grep succeeds only if find printed a path, so status 0 means a pwned file exists at some
        // depth. The hostile folders don't match by themselves, since -name compares the whole
        // base name.
        EXPECT_EQ(system(("find '" + dir + "' -name pwned | grep -q .").c_str()) == 0,
                  false) << "a command hidden in a name ran";
    }
};

// Packing, unpacking, repacking with isp.sh and the boot-from-storage files
// all take the names as data.  Partition names and the image's file name
// become words of the unit's scripts and hold only letters, digits and
// ". _ - +"; the folders around them may be named anything.
TEST_F(FileNameSafety, HostileNamesRoundTrip)
{
    ASSERT_EQ(mkdir(path("in dir").c_str(), 0755), 0);
    std::vector<partition_spec> partitions;
    partitions.push_back({"runtime_cfg", 100, "0x1000"});
    partitions.push_back({"isp_logo", 100, "0x1000"});
    partitions.push_back({"version_info", 100, "0x1000"});
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(hostile_names); i++) {
        const std::string folder = std::string("in dir/") + hostile_names[i];
        ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0) << folder;
        // The hostile part stays in the folder and the base name is plain: i = 0 gives "in dir/my
        // file/p0", whose table entry is named p0.
        files.push_back(folder + "/p" + std::to_string(i));
        partitions.push_back({files.back(), 3000, "0x1000"});
    }
    partitions.push_back({"-rf", 3000, "0x1000"});
    const std::string output_folder = "-out $(touch pwned)";
    ASSERT_EQ(mkdir(path(output_folder).c_str(), 0755), 0);
    const std::string output = output_folder + "/ISPBOOOT.BIN";
    run_result packed = pack_example(dir, partitions, output);
    ASSERT_EQ(packed.status, 0) << packed.out;
    expect_nothing_ran();

    const std::string image = read_file(path(output));
    for (size_t i = 0; i < files.size(); i++) {
        // Entries 0 to 2 are the three fixed partitions added first, so file i is entry 3 + i.
        partition_info entry = table_entry(image, 3 + i);
        EXPECT_EQ(std::string(entry.file_name), "p" + std::to_string(i));
        EXPECT_EQ(image.substr(entry.image_offset, entry.image_size), read_file(path(files[i])));
    }
    EXPECT_NE(image_script(image, 0).text.find(
                  "fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN "),
              std::string::npos);

    const std::string folder = "-un 'packed' $(touch pwned)";
    run_result unpacked = isp({"unpack_image", output, folder});
    ASSERT_EQ(unpacked.status, 0) << unpacked.out;
    for (size_t i = 0; i < files.size(); i++)
        EXPECT_EQ(file_size(path(folder) + "/p" + std::to_string(i)), 3072) << i;
    const std::string script = read_file(path(folder) + "/isp.sh");
    EXPECT_NE(script.find(" \\\n    p0              0x1000"), std::string::npos)
        << script;
    EXPECT_NE(script.find(" \\\n    -rf             0x1000"), std::string::npos)
        << "a leading dash alone needs no quoting";

    ASSERT_EQ(symlink(ISP_EXECUTABLE, path("isp").c_str()), 0);
    run_result repacked = run_program(path(folder), "/bin/sh", {"./isp.sh"});
    ASSERT_EQ(repacked.status, 0) << repacked.out;
    const std::string rebuilt = read_file(path(folder) + "/ISPBOOOT.BIN");
    // 3 fixed entries, 9 hostile folders' files and -rf make 13; update the 4 if a partition is
    // added.
    for (int i = 0; i < 4 + (int)std::size(hostile_names); i++) {
        partition_info a = table_entry(image, i), b = table_entry(rebuilt, i);
        // Compares whole entries, offsets and any bytes after the name's end included.
        EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << a.file_name;
    }

    const std::string boot_folder = "-boot files";
    run_result boot_files = isp({"gen_files_for_boot_from_storage", output, boot_folder});
    ASSERT_EQ(boot_files.status, 0) << boot_files.out;
    for (size_t i = 0; i < files.size(); i++) {
        const std::string name = "p" + std::to_string(i);
        EXPECT_EQ(file_size(path(boot_folder) + "/KX_IMGS/" + name), 3072) << name;
        EXPECT_NE(boot_files.out.find("KX_IMGS/" + name), std::string::npos)
            << "listed: " << name;
    }
    // A pwned file would still be there, so this one check covers unpacking, isp.sh and the boot
    // files.
    expect_nothing_ran();
}

}  // namespace
