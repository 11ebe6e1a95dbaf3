// --power-cut and --count-operations: what a cut leaves on each medium and
// in the environment area, the status and message of a cut run, and the
// count that places the cuts.
#include "power_cut_fixture.h"

#include <regex>

namespace {

constexpr size_t PAGE = 0x800, BLOCK = 0x20000, EMMC_BLOCK = 512;

std::string bytes_at(const std::string &file, size_t offset, size_t length)
{
    return file.substr(offset, length);
}

unsigned long long last_line_count(const std::string &out)
{
    static const std::regex line(R"(ispsim: ([0-9]+) flash operations?\n$)");
    std::smatch m;
    return std::regex_search(out, m, line) ? std::stoull(m[1]) : 0;
}

class PowerCut : public PowerCutTest {
protected:
    // A NAND unit "ref" fully programmed with the new image, and a blank
    // one "blank" of the same kind.
    void prepare_nand()
    {
        nand = true;
        pack_both();
        init_unit("blank", small_nand_unit());
        copy_unit("blank", "ref");
        const run_result run = on_unit("ref", isp_args());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
    }

    run_result cut(const std::string &unit, const std::vector<std::string> &args,
                   unsigned long long n)
    {
        std::vector<std::string> all = args;
        all.push_back("--power-cut");
        all.push_back(std::to_string(n));
        return on_unit(unit, all);
    }
};

// Counting is a dry run: the unit is left as it was, and no copy of it
// stays behind.
TEST_F(PowerCut, CountOperationsPrintsOnlyTheFigureOfTheRunsLastLine)
{
    prepare_nand();
    const std::map<std::string, std::string> before = unit_digests("blank");
    const run_result counted = on_unit("blank", {"isp", "--storage", fat, "--count-operations"});
    ASSERT_EQ(counted.status, 0) << counted.err;
    ASSERT_TRUE(std::regex_match(counted.out, std::regex("[0-9]+\n"))) << counted.out;
    EXPECT_EQ(unit_digests("blank"), before);
    const unsigned long long total = std::stoull(counted.out);
    copy_unit("blank", "plain");
    const run_result plain = on_unit("plain", isp_args());
    EXPECT_EQ(last_line_count(plain.out), total) << plain.out.substr(plain.out.size() - 200);
    // The environment saved without part_sizes, 31 good blocks erased, the
    // boot header, 4 + 30 + 15 + 1 + 147 + 98 pages (xboot1 to rootfs), one
    // read command per entry, the environment.
    EXPECT_EQ(total, 1u + 31 + 1 + 4 + 30 + 15 + 1 + 147 + 98 + 6 + 1);

    // A cut that never comes: the run goes to its end and says so.
    copy_unit("blank", "late");
    const run_result late = cut("late", isp_args(), total + 1);
    EXPECT_EQ(late.status, 0) << late.err;
    EXPECT_NE(late.out.find("no power cut: the run made " + std::to_string(total)),
              std::string::npos);
}

// A copy for counting that can't be made (the disk full at its second
// write, the first of the chip's data, injected by strace) ends the run
// with the reason, and leaves the unit and its folder as they were.
TEST_F(PowerCut, ACountThatCantCopyTheUnitChangesNothing)
{
    prepare_nand();
    const std::map<std::string, std::string> before = unit_digests("ref");
    const run_result run = run_program(
        dir, "/usr/bin/strace",
        {"-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
         "inject=pwrite64:error=ENOSPC:when=2", ISPSIM_EXECUTABLE, "--state", path("ref"),
         "isp", "--storage", fat, "--count-operations"});
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.err.find("ispsim: can't copy " + path("ref") + "/nand.bin for counting: No "
                           "space left on device\n"),
              std::string::npos) << run.err;
    EXPECT_EQ(unit_digests("ref"), before);
}

TEST_F(PowerCut, ACutRunEndsWithStatusThreeAndSaysWhere)
{
    prepare_nand();
    copy_unit("blank", "unit");
    // Operation 1 saves the environment without part_sizes; 2 erases block 0.
    const run_result run = cut("unit", isp_args(), 2);
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("ispsim: power cut at flash operation 2 (NAND block erase at 0x0, "
                           "ISP script for ISPBOOOT.BIN, line "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(last_line_count(run.out), 2u);
    EXPECT_EQ(run.out.find("ISP all: Done"), std::string::npos);

    const run_result zero = cut("unit", isp_args(), 0);
    EXPECT_EQ(zero.status, 2);
    EXPECT_NE(zero.err.find("from 1"), std::string::npos) << zero.err;
}

TEST_F(PowerCut, NandPageBeingProgrammedHoldsUndefinedBitsAndNothingAfterIsWritten)
{
    prepare_nand();
    const std::string ref = read_file(path("ref/nand.bin"));
    // The eleventh page of uboot1, after the erases (31), the boot header
    // and xboot1's four pages.
    copy_unit("blank", "unit");
    const run_result run = cut("unit", isp_args(), 31 + 1 + 4 + 11);
    ASSERT_EQ(run.status, 3) << run.err;
    cut_report report;
    ASSERT_TRUE(parse_cut(run.err, &report)) << run.err;
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(report.what, found, std::regex("NAND page program at 0x([0-9a-f]+)"));
        return found;
    }();
    ASSERT_FALSE(m.empty()) << report.what;
    const size_t page = std::stoul(m[1], nullptr, 16);
    ASSERT_EQ(page % PAGE, 0u);
    const std::string chip = read_file(path("unit/nand.bin"));
    EXPECT_TRUE(chip.compare(0, page, ref, 0, page) == 0) << "everything before is written";
    const std::string held = bytes_at(chip, page, PAGE), wanted = bytes_at(ref, page, PAGE);
    EXPECT_NE(held, wanted) << "the page is not whole";
    EXPECT_NE(held, std::string(PAGE, '\xff')) << "the page is not blank either";
    for (size_t i = 0; i < PAGE; i++)
        ASSERT_EQ((uint8_t)held[i] & (uint8_t)wanted[i], (uint8_t)wanted[i])
            << "programming only clears bits; the cut leaves some of them set, byte " << i;
    for (size_t at = page + PAGE; at < chip.size(); at += BLOCK - at % BLOCK) {
        const size_t end = std::min(chip.size(), at + BLOCK - at % BLOCK);
        const bool bad = at / BLOCK == 8;
        EXPECT_EQ(chip.substr(at, end - at), std::string(end - at, bad ? '\0' : '\xff'))
            << "nothing after is written, 0x" << std::hex << at;
    }

    // The same cut gives the same unit.
    copy_unit("blank", "again");
    ASSERT_EQ(cut("again", isp_args(), report.operation).status, 3);
    EXPECT_TRUE(read_file(path("again/nand.bin")) == chip);
}

TEST_F(PowerCut, NandBlockBeingErasedHoldsUndefinedBitsAndLaterBlocksKeepTheirData)
{
    prepare_nand();
    const std::string old_chip = read_file(path("ref/nand.bin"));
    copy_unit("ref", "unit");
    // After the environment save, the chip erase goes block by block from
    // 0, skipping the bad block 8: operation 13 erases block 12.
    const run_result run = cut("unit", isp_args(), 13);
    ASSERT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("NAND block erase at 0x180000"), std::string::npos) << run.err;
    const std::string chip = read_file(path("unit/nand.bin"));
    for (size_t b = 0; b < 32; b++) {
        const std::string held = chip.substr(b * BLOCK, BLOCK), old = old_chip.substr(b * BLOCK, BLOCK);
        if (b == 8) {
            EXPECT_EQ(held, std::string(BLOCK, '\0')) << "the bad block is never erased";
        } else if (b < 12) {
            EXPECT_EQ(held, std::string(BLOCK, '\xff')) << b;
        } else if (b > 12) {
            EXPECT_TRUE(held == old) << b;
        }
    }
    // Block 12 held rootfs data: the cut erase leaves some bits set.
    const std::string held = chip.substr(12 * BLOCK, BLOCK), old = old_chip.substr(12 * BLOCK, BLOCK);
    EXPECT_NE(held, old);
    EXPECT_NE(held, std::string(BLOCK, '\xff'));
    for (size_t i = 0; i < BLOCK; i++)
        ASSERT_EQ((uint8_t)held[i] | (uint8_t)old[i], (uint8_t)held[i]) << i;
}

TEST_F(PowerCut, EmmcBlockBeingWrittenIsWholeOrNotAtAll)
{
    nand = false;
    pack_both();
    init_unit("blank", small_emmc_unit());
    copy_unit("blank", "ref");
    ASSERT_EQ(on_unit("ref", isp_args()).status, 0);
    const std::string ref = read_file(path("ref/emmc_user.bin"));
    // Cuts at the end of the kernel's data and the start of the rootfs's,
    // in the user area: both outcomes occur among a few neighbours.
    const unsigned long long total = count_operations("blank", isp_args());
    bool seen_whole = false, seen_not = false;
    for (unsigned long long n = total - 400; n < total - 388; n++) {
        copy_unit("blank", "unit");
        const run_result run = on_unit("unit", {"isp", "--storage", fat, "--power-cut",
                                                std::to_string(n)});
        ASSERT_EQ(run.status, 3) << run.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.err, m,
                                      std::regex(R"(eMMC write of block 0x([0-9a-f]+) of the user )"
                                                 R"(area \((written whole|not written)\))")))
            << run.err;
        const size_t block = std::stoul(m[1], nullptr, 16);
        const bool whole = m[2] == "written whole";
        (whole ? seen_whole : seen_not) = true;
        const std::string user = read_file(path("unit/emmc_user.bin"));
        const size_t at = block * EMMC_BLOCK;
        EXPECT_TRUE(user.compare(at - EMMC_BLOCK, EMMC_BLOCK, ref, at - EMMC_BLOCK, EMMC_BLOCK) == 0)
            << "the block before is written";
        EXPECT_EQ(user.substr(at, EMMC_BLOCK),
                  whole ? ref.substr(at, EMMC_BLOCK) : std::string(EMMC_BLOCK, '\0'))
            << n;
        EXPECT_EQ(user.substr(at + EMMC_BLOCK, EMMC_BLOCK), std::string(EMMC_BLOCK, '\0'))
            << "nothing after is written";
    }
    EXPECT_TRUE(seen_whole && seen_not);
}

TEST_F(PowerCut, ACutEnvironmentWriteLeavesItTornAndTheNextStartUsesTheDefault)
{
    prepare_nand();
    // An update package of the new image, for the layout guard.
    const run_result made =
        run_isp(dir, {"extract4update", "aes_none", path("new/ISPBOOOT.BIN"),
                      fat + "/UPDATE.BIN", "kernel"});
    ASSERT_EQ(made.status, 0) << made.out;
    const unsigned long long total = count_operations("blank", isp_args());
    copy_unit("ref", "unit");  // a saved environment, about to be rewritten
    const run_result run = cut("unit", isp_args(), total);
    ASSERT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("(environment write, ISP script for ISPBOOOT.BIN, line "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(file_size(path("unit/env.bin")), 0x10000);
    EXPECT_NE(read_file(path("unit/env.bin")), read_file(path("ref/env.bin")));

    const run_result env = on_unit("unit", {"env"});
    EXPECT_EQ(env.status, 1);
    EXPECT_NE(env.err.find("bad CRC"), std::string::npos) << env.err;

    // The layout guard refuses an update; a full ISP restores the unit.
    const run_result update = on_unit("unit", update_args());
    EXPECT_EQ(update.status, 1) << update.out << update.err;
    EXPECT_NE(update.out.find("*** Warning - bad CRC, using the default environment"),
              std::string::npos);
    EXPECT_NE(update.out.find("part_sizes is different!"), std::string::npos);
    const run_result again = on_unit("unit", isp_args());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("*** Warning - bad CRC, using the default environment"),
              std::string::npos);
    EXPECT_TRUE(areas_not_holding("unit", "new").empty());
    EXPECT_TRUE(read_file(path("unit/env.bin")) == read_file(path("ref/env.bin")));
}

TEST_F(PowerCut, UpdateAndTftpRunsAreCutToo)
{
    prepare_nand();
    ASSERT_EQ(run_isp(dir, {"extract4update", "aes_none", path("new/ISPBOOOT.BIN"),
                            fat + "/UPDATE.BIN", "kernel"})
                  .status,
              0);
    ASSERT_EQ(run_isp(dir, {"extract4tftpupdate", "aes_none", path("new/ISPBOOOT.BIN"),
                            path("tftp"), "kernel"})
                  .status,
              0);
    // The kernel's area: 4 good blocks erased, 147 pages, one read.
    EXPECT_EQ(count_operations("ref", update_args()), 4u + 147 + 1);
    const std::vector<std::string> tftp = {"tftp", "--server", path("tftp")};
    EXPECT_EQ(count_operations("ref", tftp), 4u + 147 + 1);

    copy_unit("ref", "unit");
    const run_result update = cut("unit", update_args(), 20);
    EXPECT_EQ(update.status, 3) << update.err;
    EXPECT_NE(update.err.find("NAND page program at"), std::string::npos) << update.err;
    EXPECT_NE(update.err.find("main update script, line"), std::string::npos) << update.err;
    const run_result tftp_cut = cut("unit", tftp, 152);
    EXPECT_EQ(tftp_cut.status, 3) << tftp_cut.err;
    EXPECT_NE(tftp_cut.err.find("(NAND read at"), std::string::npos) << tftp_cut.err;
    EXPECT_EQ(on_unit("unit", tftp).status, 0);
    EXPECT_TRUE(areas_not_holding("unit", "new", {"kernel"}).empty());
}

}  // namespace
