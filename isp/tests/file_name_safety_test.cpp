/*
 * Packs files whose names hold shell syntax, then passes the image to unpacking, to the generated
 * isp.sh and to the boot file sub-command. The names must come back unchanged at each step.
 * Several of them would create a file called pwned if a shell ran them, so a search for that file
 * shows whether one did.
 */
#include "isp.h"
#include "test_support.h"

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
        // grep -q . succeeds only when find prints something, so system returns 0 just when a file
        // named exactly pwned exists; a;touch pwned does not match.
        EXPECT_EQ(system(("find '" + dir + "' -name pwned | grep -q .").c_str()) == 0,
                  false) << "a command hidden in a name ran";
    }
};

// Packing, unpacking, repacking with isp.sh and the boot-from-storage files
// all take the names as data.
TEST_F(FileNameSafety, HostileNamesRoundTrip)
{
    ASSERT_EQ(mkdir(path("in dir").c_str(), 0755), 0);
    std::vector<partition_spec> partitions;
    // These three take table entries 0 to 2, so hostile name i is entry 3 + i below.
    partitions.push_back({"runtime_cfg", 100, "0x1000"});
    partitions.push_back({"isp_logo", 100, "0x1000"});
    partitions.push_back({"version_info", 100, "0x1000"});
    for (const char *name : hostile_names)
        partitions.push_back({std::string("in dir/") + name, 3000, "0x1000"});
    const std::string output = "-out $(touch pwned).bin";
    run_result packed = pack_example(dir, partitions, output);
    ASSERT_EQ(packed.status, 0) << packed.out;
    expect_nothing_ran();

    const std::string image = read_file(path(output));
    for (size_t i = 0; i < std::size(hostile_names); i++) {
        partition_info entry = table_entry(image, 3 + i);
        // The table keeps only the last path component, without in dir/.
        EXPECT_STREQ(entry.file_name, hostile_names[i]);
        EXPECT_EQ(image.substr(entry.image_offset, entry.image_size),
                  read_file(path("in dir/") + hostile_names[i]));
    }
    EXPECT_NE(image_script(image, 0).text.find(
                  "fatload $isp_if $isp_dev $isp_ram_addr /-out $(touch pwned).bin "),
              std::string::npos);

    const std::string folder = "-un 'packed' $(touch pwned)";
    run_result unpacked = isp({"unpack_image", output, folder});
    ASSERT_EQ(unpacked.status, 0) << unpacked.out;
    // The 3000 bytes come back padded to whole KiB: 3 * 1024 = 3072.
    for (const char *name : hostile_names)
        EXPECT_EQ(file_size(path(folder) + "/" + name), 3072) << name;
    const std::string script = read_file(path(folder) + "/isp.sh");
    // Quotes count towards the 16 character name column: 9 + 7 spaces here, 3 + 13 for -rf.
    EXPECT_NE(script.find(" \\\n    'my file'       0x1000"), std::string::npos)
        << script;
    EXPECT_NE(script.find(" \\\n    -rf             0x1000"), std::string::npos)
        << "a leading dash alone needs no quoting";

    ASSERT_EQ(symlink(ISP_EXECUTABLE, path("isp").c_str()), 0);
    run_result repacked = run_program(path(folder), "/bin/sh", {"./isp.sh"});
    ASSERT_EQ(repacked.status, 0) << repacked.out;
    const std::string rebuilt = read_file(path(folder) + "/ISPBOOOT.BIN");
    // The rebuilt image has another file name, so the 3 + 9 table entries are compared, not the
    // whole files.
    for (int i = 0; i < 3 + (int)std::size(hostile_names); i++) {
        partition_info a = table_entry(image, i), b = table_entry(rebuilt, i);
        EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << a.file_name;
    }

    const std::string boot_folder = "-boot files";
    run_result files = isp({"gen_files_for_boot_from_storage", output, boot_folder});
    ASSERT_EQ(files.status, 0) << files.out;
    for (const char *name : hostile_names) {
        EXPECT_EQ(file_size(path(boot_folder) + "/KX_IMGS/" + name), 3072) << name;
        EXPECT_NE(files.out.find(std::string("KX_IMGS/") + name), std::string::npos)
            << "listed: " << name;
    }
    expect_nothing_ran();
}

}  // namespace
