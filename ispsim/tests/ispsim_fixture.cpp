/*
 * Builds ISP images and drives modelled units for the tests, starting the isp and ispsim programs
 * as separate processes. A test normally calls pack(), then init_unit(), then flash() or
 * on_unit(), and afterwards inspects the unit through read_partition(), saved_env() or
 * unit_digests(). Everything lives under the test's temporary folder: a unit is a subfolder passed
 * as --state, and images reach it through the shared "fat" folder. Commands on an existing unit
 * pass through on_unit(), which also checks the output of programming runs.
 */
#include "ispsim_fixture.h"

#include <sstream>
#include <sys/stat.h>

// The order matters, because tests pick table entries by position: 0 is xboot1 and 5 is the
// kernel. Each length is below its pack_image size, so padding and spare room are exercised.
std::vector<example_partition> example_partitions(void)
{
    return {
        {"xboot1", 30000, "0x10000"},   {"uboot1", 300000, "0x80000"},
        {"uboot2", 100000, "0x40000"},  {"runtime_cfg", 1500, "0x100000"},
        {"version_info", 20, "0x1000"}, {"kernel", 0x200000 + 3000, "0x400000"},
        {"rootfs", 300000, "0x100000"},
    };
}

// Must be kept in step with example_partitions(). It starts at uboot2, leaving out xboot1 and
// uboot1, and writes sizes in binary units with no separator between entries: 0x40000 becomes
// 256K.
std::string example_part_sizes(void)
{
    return "uboot2_256Kruntime_cfg_1Mversion_info_4Kkernel_4Mrootfs_1M";
}

run_result run_ispsim(const std::string &dir, const std::vector<std::string> &args)
{
    return run_program(dir, ISPSIM_EXECUTABLE, args);
}

void IspsimTest::SetUp()
{
    TempDirTest::SetUp();
    fat = path("fat");
    mkdir(fat.c_str(), 0755);
}

// Each file gets its own content seed: with seed 1 the loaders use 101 and 102 and the partitions
// 110, 111 and so on, while seed 2 starts at 201. Two images thus differ in every file, and a
// swapped partition shows up.
std::string IspsimTest::pack(const std::string &folder,
                             const std::vector<example_partition> &partitions, unsigned seed)
{
    const std::string where = path(folder);
    mkdir(where.c_str(), 0755);
    make_file(where + "/xboot", 20000, seed * 100 + 1);
    make_file(where + "/uboot", 400000, seed * 100 + 2);
    // The names are relative, because isp is run inside the image folder.
    std::vector<std::string> args = {"pack_image", "ISPBOOOT.BIN", "xboot", "uboot"};
    for (size_t i = 0; i < partitions.size(); i++) {
        make_file(where + "/" + partitions[i].name, partitions[i].bytes, seed * 100 + 10 + i);
        args.push_back(partitions[i].name);
        args.push_back(partitions[i].size_arg);
    }
    const run_result packed = run_isp(where, args);
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    // The path is returned even when packing failed.
    EXPECT_EQ(packed.status, 0) << packed.out;
    return where + "/ISPBOOOT.BIN";
}

void IspsimTest::init_unit(const std::string &name, const std::vector<std::string> &options)
{
    std::vector<std::string> args = {"--state", path(name), "init"};
    args.insert(args.end(), options.begin(), options.end());
    const run_result made = run_ispsim(dir, args);
    ASSERT_EQ(made.status, 0) << made.err;
}

run_result IspsimTest::on_unit(const std::string &name, const std::vector<std::string> &args)
{
    // --state and the folder must come before the command word. args must hold at least that word,
    // as args[0] is read below.
    std::vector<std::string> all = {"--state", path(name)};
    all.insert(all.end(), args.begin(), args.end());
    const run_result run = run_ispsim(dir, all);
    const bool script_run = args[0] == "isp" || args[0] == "update" || args[0] == "tftp";
    if (script_run && run.status == 0 && !command_errors_expected) {
        // The added newline lets an error on the very first line match too, while "ERROR:" in the
        // middle of a line does not count.
        EXPECT_EQ(("\n" + run.out).find("\nERROR:"), std::string::npos)
            << "a run that passed printed an error:\n" << run.out;
    }
    return run;
}

void IspsimTest::flash(const std::string &name, const std::string &image)
{
    write_file(fat + "/ISPBOOOT.BIN", read_file(image));
    const run_result run = on_unit(name, {"isp", "--storage", fat});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
}

std::string IspsimTest::read_partition(const std::string &unit, const std::string &partition)
{
    // The file is named after the partition alone, so reading the same partition from a second
    // unit replaces it. The returned string is not affected.
    const std::string out = path("read_" + partition);
    const run_result read = on_unit(unit, {"read", partition, out});
    EXPECT_EQ(read.status, 0) << read.err;
    return read.status == 0 ? read_file(out) : "";
}

std::map<std::string, std::string> IspsimTest::saved_env(const std::string &unit)
{
    std::map<std::string, std::string> env;
    std::istringstream lines(on_unit(unit, {"env"}).out);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=' only, so a value may contain more of them: "a=b=c" gives a the
        // value "b=c". Lines without '=' are skipped.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

// The map is keyed by file name, so comparing two of them also catches a file that was added or
// removed.
std::map<std::string, std::string> IspsimTest::unit_digests(const std::string &unit)
{
    std::map<std::string, std::string> digests;
    for (const std::string &file : list_folder(path(unit))) {
        const run_result sum = run_program(dir, "/usr/bin/md5sum", {path(unit) + "/" + file});
        digests[file] = sum.out.substr(0, sum.out.find(' '));
    }
    return digests;
}

void damage_byte(const std::string &path, size_t offset)
{
    std::string bytes = read_file(path);
    ASSERT_LT(offset, bytes.size());
    // XOR with a non-zero value always changes the byte, whatever it held, and damaging the same
    // offset twice restores it.
    bytes[offset] = (char)(bytes[offset] ^ 0x5a);
    write_file(path, bytes);
}

std::string bytes_of_hex(const std::string &hex)
{
    std::string bytes;
    // Takes two digits at a time and ignores an odd last one: "0a1b" gives 0x0a 0x1b, and "0a1"
    // gives only 0x0a.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return bytes;
}
