// Update packages made by the built isp from a second image of the same
// layout, applied to modelled units that were programmed from the first:
// the chosen partitions must hold the new data and everything else must
// stay as it was, byte for byte.
#include "ispsim_fixture.h"

namespace {

const char key_text[] = "00112233445566778899aabbccddeeff";

struct update_case {
    std::string name;
    std::vector<std::string> init;
    std::string mode;  // encryption mode, or "tftp"
};

// gtest shows a case by its name, not as the bytes of the record.
void PrintTo(const update_case &c, std::ostream *os) { *os << c.name; }

const std::vector<std::string> nand_unit = {"--medium", "nand", "--nand-size", "0x1000000",
                                            "--bad-blocks", "1,17,25"};
const std::vector<std::string> emmc_unit = {"--medium", "emmc", "--emmc-size", "0x1000000"};

class UpdateTest : public IspsimTest {
protected:
    // A unit programmed from image "old" (seed 1); image "new" (seed 2)
    // has the same layout and other contents.
    void prepare(const std::vector<std::string> &init)
    {
        init_unit("unit", init);
        flash("unit", pack("old", example_partitions(), 1));
        new_image = pack("new", example_partitions(), 2);
        nand = init[1] == "nand";
    }

    // Builds a package from `image` with `mode` ("tftp" for the TFTP
    // folder) for `names`; returns the package file or folder.
    std::string make_package(const std::string &image, const std::string &mode,
                             const std::vector<std::string> &names)
    {
        const bool tftp = mode == "tftp";
        const std::string out = tftp ? path("tftp") : fat + "/UPDATE.BIN";
        std::vector<std::string> args = {tftp ? "extract4tftpupdate" : "extract4update",
                                         tftp ? "aes_none" : mode, image, out};
        args.insert(args.end(), names.begin(), names.end());
        const run_result made = run_isp(dir, args);
        EXPECT_EQ(made.status, 0) << made.out;
        return out;
    }

    run_result apply(const std::string &mode, const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> args =
            mode == "tftp" ? std::vector<std::string>{"tftp", "--server", path("tftp")}
                           : std::vector<std::string>{"update", "--storage", fat, "--file",
                                                      "UPDATE.BIN"};
        args.insert(args.end(), extra.begin(), extra.end());
        return on_unit("unit", args);
    }

    // Every area of the unit by name: partitions and the areas around them.
    std::map<std::string, std::string> unit_contents()
    {
        std::vector<std::string> names = {"uboot1", "uboot2", "runtime_cfg", "version_info",
                                          "kernel", "rootfs", "userdata"};
        for (const char *extra : nand ? std::vector<const char *>{"nand_header", "xboot1"}
                                      : std::vector<const char *>{"boot1", "boot2"})
            names.push_back(extra);
        std::map<std::string, std::string> contents;
        for (const std::string &name : names)
            contents[name] = read_partition("unit", name);
        return contents;
    }

    void expect_updated(const std::map<std::string, std::string> &before,
                        const std::vector<std::string> &updated)
    {
        const std::map<std::string, std::string> after = unit_contents();
        for (const auto &area : before) {
            const bool chosen =
                std::find(updated.begin(), updated.end(), area.first) != updated.end();
            if (!chosen) {
                EXPECT_TRUE(after.at(area.first) == area.second) << area.first << " changed";
                continue;
            }
            const std::string padded = read_file(path("new/" + area.first));
            EXPECT_TRUE(after.at(area.first).compare(0, padded.size(), padded) == 0)
                << area.first << " does not hold the new data";
        }
    }

    std::string new_image;
    bool nand = true;
};

class UpdateModes : public UpdateTest, public ::testing::WithParamInterface<update_case> {};

TEST_P(UpdateModes, ChosenPartitionsHoldNewDataAndTheRestIsUnchanged)
{
    prepare(GetParam().init);
    const std::map<std::string, std::string> before = unit_contents();
    const std::string env_before = read_file(path("unit/env.bin"));
    // uboot2 is a boot-area entry; the kernel needs two chunks.
    make_package(new_image, GetParam().mode, {"kernel", "uboot2"});
    const run_result run = apply(GetParam().mode);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("part_sizes is as expected."), std::string::npos);
    EXPECT_NE(run.out.find("progress: 100%"), std::string::npos);
    expect_updated(before, {"kernel", "uboot2"});
    EXPECT_EQ(read_file(path("unit/env.bin")), env_before) << "an update saves nothing";
}

std::vector<update_case> update_cases()
{
    std::vector<update_case> cases;
    const struct {
        const char *name;
        std::string mode;
    } modes[] = {{"plain", "aes_none"},
                 {"key_text", key_text},
                 {"pass_phrase", "open sesame"},
                 {"random_key", "aes_random"},
                 {"tftp", "tftp"}};
    for (const auto &m : modes) {
        cases.push_back({std::string("nand_") + m.name, nand_unit, m.mode});
        cases.push_back({std::string("emmc_") + m.name, emmc_unit, m.mode});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    MediaAndModes, UpdateModes, ::testing::ValuesIn(update_cases()),
    [](const ::testing::TestParamInfo<update_case> &info) { return info.param.name; });

class UpdateOnEachMedium : public UpdateTest,
                           public ::testing::WithParamInterface<update_case> {};

TEST_P(UpdateOnEachMedium, APartitionNamedTwiceIsWrittenTwiceAndHoldsTheNewData)
{
    prepare(GetParam().init);
    const std::map<std::string, std::string> before = unit_contents();
    make_package(new_image, "aes_none", {"rootfs", "rootfs"});
    const run_result run = apply("aes_none");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    size_t updates = 0;
    for (size_t at = run.out.find("Updating rootfs"); at != std::string::npos;
         at = run.out.find("Updating rootfs", at + 1))
        updates++;
    EXPECT_EQ(updates, 2u);
    expect_updated(before, {"rootfs"});
}

TEST_P(UpdateOnEachMedium, APackageWithoutPartitionsChangesNothing)
{
    prepare(GetParam().init);
    const std::map<std::string, std::string> before = unit_digests("unit");
    make_package(new_image, GetParam().mode, {});
    const run_result run = apply(GetParam().mode);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ISP update: Done"), std::string::npos);
    EXPECT_EQ(unit_digests("unit"), before);
}

TEST_P(UpdateOnEachMedium, AUnitOfAnotherLayoutRefusesAtTheGuardAndIsUnchanged)
{
    prepare(GetParam().init);
    std::vector<example_partition> other = example_partitions();
    other.back().size_arg = "0x200000";  // rootfs grows
    const std::string other_image = pack("other", other, 3);
    const std::map<std::string, std::string> before = unit_digests("unit");
    make_package(other_image, GetParam().mode, {"kernel"});
    const run_result run = apply(GetParam().mode);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("part_sizes is different!"), std::string::npos);
    EXPECT_EQ(unit_digests("unit"), before);
}

// Chunk files past the ninth (TFTP000A.BIN and on) are downloaded, written
// and verified like the first ones.
TEST_P(UpdateOnEachMedium, ATftpPackageOfMoreThanNineChunks)
{
    prepare(GetParam().init);
    const std::map<std::string, std::string> before = unit_contents();
    const std::vector<std::string> chosen = {"kernel", "rootfs", "version_info", "runtime_cfg",
                                             "uboot2"};
    std::vector<std::string> names = chosen;
    names.insert(names.end(), chosen.begin(), chosen.end());  // 12 chunks
    make_package(new_image, "tftp", names);
    const run_result run = apply("tftp");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char *file : {"TFTP0009.BIN", "TFTP000A.BIN", "TFTP000C.BIN"})
        EXPECT_NE(run.out.find(std::string("filename '") + file + "'"), std::string::npos)
            << file;
    EXPECT_EQ(run.out.find("md5sum: Error!"), std::string::npos);
    EXPECT_NE(run.out.find("ISP update: Done"), std::string::npos);
    expect_updated(before, chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Media, UpdateOnEachMedium,
    ::testing::Values(update_case{"nand", nand_unit, "aes_none"},
                      update_case{"emmc", emmc_unit, key_text}),
    [](const ::testing::TestParamInfo<update_case> &info) { return info.param.name; });

struct damage_case {
    const char *name;
    std::string mode;
    size_t file_offset;  // in the update file, or in TFTP0001.BIN
};

// gtest shows a case by its name, not as the bytes of the record.
void PrintTo(const damage_case &c, std::ostream *os) { *os << c.name; }

class DamagedPackage : public UpdateTest, public ::testing::WithParamInterface<damage_case> {};

TEST_P(DamagedPackage, StopsAtTheDigestWithStatusOneAndSavesNothing)
{
    prepare(nand_unit);
    const std::string env_before = read_file(path("unit/env.bin"));
    const std::string package = make_package(new_image, GetParam().mode, {"kernel"});
    damage_byte(GetParam().mode == "tftp" ? package + "/TFTP0001.BIN" : package,
                GetParam().file_offset);
    const run_result run = apply(GetParam().mode);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("md5sum: Error!"), std::string::npos);
    EXPECT_NE(run.err.find("exit -1"), std::string::npos);
    EXPECT_EQ(run.out.find("ISP update: Done"), std::string::npos);
    EXPECT_EQ(read_file(path("unit/env.bin")), env_before);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, DamagedPackage,
    ::testing::Values(damage_case{"plain_data", "aes_none", 0x4000 + 0x777},
                      damage_case{"encrypted_data", "open sesame", 0x4000 + 0x100000 + 5},
                      damage_case{"tftp_chunk", "tftp", 0x1000}),
    [](const ::testing::TestParamInfo<damage_case> &info) { return info.param.name; });

TEST_F(UpdateTest, AnEncryptedPackageNeedsTheUnitsScriptKey)
{
    prepare(emmc_unit);
    make_package(new_image, key_text, {"version_info"});
    const std::map<std::string, std::string> before = unit_digests("unit");
    const run_result wrong = apply(key_text, {"--script-key", key_text});
    EXPECT_EQ(wrong.status, 2) << wrong.out << wrong.err;
    EXPECT_NE(wrong.err.find("script key"), std::string::npos) << wrong.err;
    EXPECT_EQ(unit_digests("unit"), before);

    // The key isp uses unless told otherwise: MD5 of the signature field.
    std::string field = "Vantor_ISP_image";
    field.resize(32, '\0');
    const run_result right = apply(key_text, {"--script-key", md5_of(field)});
    EXPECT_EQ(right.status, 0) << right.out << right.err;
}

}  // namespace
