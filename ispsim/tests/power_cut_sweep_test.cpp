// The power-cut sweep: a unit programmed with the small image "old" is cut
// off at about 40 points of a full ISP of image "new", and at 20 points of
// each of a plain and an encrypted update from "new", on NAND (with a
// factory bad block inside the kernel's area) and on eMMC.  Each cut is
// followed by what a service technician would try: the same ISP or update
// again, and where the update is refused at the layout guard, a full ISP.
// Every outcome is counted; none may leave the unit unrecoverable.
//
// Each medium and kind of run is a test of its own, so ctest runs them in
// parallel processes; a cut with its recovery costs about a tenth of a
// second of processor time.
#include "power_cut_fixture.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <regex>
#include <sstream>

namespace {

const char key_text[] = "00112233445566778899aabbccddeeff";

struct sweep_figures {
    std::string title;
    int tried = 0;
    int recovered_by_repeating = 0;
    int needing_full_isp = 0;
    int not_recoverable = 0;
    int environment_torn = 0;
    std::map<std::string, int> places;  // where the cuts fell
    // Full ISP only: an update from "new" tried on the cut unit first.
    int update_refused = 0, update_passed = 0, update_passed_not_whole = 0, update_failed = 0;
    std::string first_not_whole;  // the cut point of the first such pass
    std::vector<std::string> problems;

    std::string text() const
    {
        std::ostringstream out;
        out << "power-cut sweep, " << title << ": " << tried << " cuts; recovered by repeating "
            << recovered_by_repeating << "; needing a full ISP " << needing_full_isp
            << "; not recoverable " << not_recoverable << "\n  where:";
        for (const auto &place : places)
            out << " " << place.first << " " << place.second << ";";
        out << "\n  environment torn: " << environment_torn;
        if (update_refused + update_passed + update_failed)
            out << "\n  an update tried before repeating: refused at the guard " << update_refused
                << ", failed " << update_failed << ", ran to its end " << update_passed
                << " (leaving other partitions neither old nor new in "
                << update_passed_not_whole << (first_not_whole.empty() ? "" : ", first at ")
                << first_not_whole << ")";
        for (const std::string &problem : problems)
            out << "\n  NOT RECOVERED: " << problem;
        return out.str() + "\n";
    }
};

// `count` points spread evenly over [first, last], ascending and distinct.
std::vector<unsigned long long> spread(unsigned long long first, unsigned long long last,
                                       unsigned long long count)
{
    std::vector<unsigned long long> points;
    for (unsigned long long i = 0; i < count; i++) {
        const unsigned long long n = first + (last - first) * i / (count > 1 ? count - 1 : 1);
        if (points.empty() || points.back() != n)
            points.push_back(n);
    }
    return points;
}

// The last line of the console that matches `pattern`'s first group.
std::string last_marker(const std::string &out, const std::regex &pattern)
{
    std::string found;
    for (std::sregex_iterator it(out.begin(), out.end(), pattern), end; it != end; ++it)
        found = (*it)[1];
    return found;
}

std::string isp_place(const run_result &run, const cut_report &cut)
{
    static const std::regex programming(R"((?:^|\n)programming (\S+) \.\.\.)");
    const std::string entry = last_marker(run.out, programming);
    if (cut.what == "environment write")
        return entry.empty() ? "environment save before the erase" : "environment save";
    if (cut.what.find("read") != std::string::npos)
        return "verification";
    if (entry.empty() || entry == "header")
        return "preamble (chip erase, boot header; wipe, GPT)";
    if (entry == "xboot1" || entry == "uboot1" || entry == "uboot2")
        return "boot area";
    return "inside a partition";
}

std::string update_place(const run_result &run, const cut_report &cut)
{
    static const std::regex updating(R"((?:^|\n)Updating (\S+) \.\.\.)");
    const std::string entry = last_marker(run.out, updating);
    const char *step = cut.what.find("erase") != std::string::npos  ? "erase"
                       : cut.what.find("read") != std::string::npos ? "verify"
                                                                    : "write";
    return entry + " " + step;
}

struct sweep_case {
    std::string name;
    bool nand;
    std::string run;   // "isp", or the update's encryption mode
};

void PrintTo(const sweep_case &c, std::ostream *out)
{
    *out << c.name;
}

class PowerCutSweep : public PowerCutTest, public ::testing::WithParamInterface<sweep_case> {
protected:
    // "base": a unit programmed with image "old"; image "new" and an update
    // package from it (`mode`, for `names`) in the FAT storage.  "ref": base
    // after the uncut `run_args`, where the entries `fresh` (all when empty)
    // read back (ispsim read) as "new" packed them and the others as "old".
    void prepare(const std::string &mode, const std::vector<std::string> &names,
                 const std::vector<std::string> &run_args, const std::vector<std::string> &fresh)
    {
        nand = GetParam().nand;
        pack_both();
        std::vector<std::string> args = {"extract4update", mode, path("new/ISPBOOOT.BIN"),
                                         fat + "/UPDATE.BIN"};
        args.insert(args.end(), names.begin(), names.end());
        const run_result made = run_isp(dir, args);
        ASSERT_EQ(made.status, 0) << made.out;
        init_unit("base", nand ? small_nand_unit() : small_emmc_unit());
        put_image("old");
        const run_result flashed = on_unit("base", isp_args());
        ASSERT_EQ(flashed.status, 0) << flashed.out << flashed.err;
        put_image("new");
        copy_unit("base", "ref");
        const run_result reference = on_unit("ref", run_args);
        ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
        ASSERT_TRUE(areas_not_holding("ref", "new", fresh).empty());
        areas = small_image_areas("ref");
        base = snapshot("base");
        ref = snapshot("ref");
        ASSERT_EQ(areas_differing(base, ref, areas).size(),
                  fresh.empty() ? small_partitions().size() : fresh.size());
    }

    // Runs `args` on a copy of "base" with the power cut at `n`: "cut".
    bool cut_at(unsigned long long n, const std::vector<std::string> &args, run_result *run,
                cut_report *cut, sweep_figures *f)
    {
        copy_unit("base", "cut");
        std::vector<std::string> all = args;
        all.push_back("--power-cut");
        all.push_back(std::to_string(n));
        *run = on_unit("cut", all);
        f->tried++;
        if (run->status != 3 || !parse_cut(run->err, cut) || cut->operation != n) {
            f->not_recoverable++;
            f->problems.push_back("cut " + std::to_string(n) + " did not end the run: status " +
                                  std::to_string(run->status) + " " + run->err);
            return false;
        }
        f->environment_torn += cut->what == "environment write";
        return true;
    }

    // The unit holds what `wanted` holds: every area, and the environment.
    bool holds(const std::string &unit, const unit_snapshot &wanted)
    {
        return areas_differing(path(unit), wanted, areas, true).empty();
    }

    static std::string point(unsigned long long n, const cut_report &cut, const std::string &place)
    {
        return "operation " + std::to_string(n) + " (" + cut.what + ", " + place + ")";
    }

    void report(const sweep_figures &f)
    {
        printf("%s", f.text().c_str());
        fflush(stdout);
        EXPECT_EQ(f.not_recoverable, 0) << f.text();
    }

    std::vector<unit_area> areas;
    unit_snapshot base, ref;
};

TEST_P(PowerCutSweep, EachCutIsRecoveredByTheRecoveryATechnicianWouldTry)
{
    if (GetParam().run == "isp") {
        // The update tried first on a cut unit replaces the kernel only.
        prepare("aes_none", {"kernel"}, isp_args(), {});
        if (HasFatalFailure())
            return;
        sweep_figures f;
        f.title = std::string(nand ? "NAND" : "eMMC") + ", full ISP";
        const unsigned long long total = count_operations("base", isp_args());
        // 32 points over the run, and its last 8 operations: the end of the
        // last partition, the verification reads and the environment save.
        std::vector<unsigned long long> points = spread(1, total - 8, 32);
        for (unsigned long long n = total - 7; n <= total; n++)
            points.push_back(n);
        for (unsigned long long n : points) {
            run_result run;
            cut_report cut;
            if (!cut_at(n, isp_args(), &run, &cut, &f))
                continue;
            const std::string place = isp_place(run, cut);
            f.places[place]++;

            // A technician might try the update first, on the cut unit.
            copy_unit("cut", "probe");
            const run_result update = on_unit("probe", update_args());
            if (update.out.find("part_sizes is different!") != std::string::npos) {
                f.update_refused++;
            } else if (update.status == 0) {
                f.update_passed++;
                // Each area other than the kernel should hold old or new data.
                for (const unit_area &area : areas) {
                    if (area.name == "kernel" ||
                        areas_differing(path("probe"), ref, {area}, false).empty() ||
                        areas_differing(path("probe"), base, {area}, false).empty())
                        continue;
                    if (f.update_passed_not_whole++ == 0)
                        f.first_not_whole = point(n, cut, place) + ", " + area.name;
                    break;
                }
            } else {
                f.update_failed++;
            }

            // The recovery: the same ISP again.
            const run_result again = on_unit("cut", isp_args());
            const bool torn_seen =
                again.out.find("bad CRC, using the default environment") != std::string::npos;
            if (again.status == 0 && holds("cut", ref) &&
                (cut.what != "environment write" || torn_seen)) {
                f.recovered_by_repeating++;
            } else {
                f.not_recoverable++;
                f.problems.push_back(point(n, cut, place) + ": the repeated ISP ended with " +
                                     std::to_string(again.status) + " " + again.err);
            }
        }
        report(f);
        for (const char *place : {"environment save before the erase", "boot area",
                                  "inside a partition", "verification", "environment save"})
            EXPECT_GT(f.places[place], 0) << place << "\n" << f.text();
        // Whatever the cut left, the layout guard refuses updates until a
        // full ISP completes.
        EXPECT_EQ(f.update_passed + f.update_failed, 0) << f.text();
        EXPECT_EQ(f.update_refused, f.tried) << f.text();
        EXPECT_GE(f.tried, 38);
        return;
    }

    const std::string mode = GetParam().run;
    // uboot2 is a boot-area entry (write.bblk); the kernel's NAND area spans
    // the bad block.
    const std::vector<std::string> updated = {"uboot2", "kernel", "rootfs"};
    prepare(mode, updated, update_args(), updated);
    if (HasFatalFailure())
        return;
    sweep_figures f;
    f.title = std::string(nand ? "NAND" : "eMMC") + ", " +
              (mode == "aes_none" ? "plain update" : "encrypted update");
    const unsigned long long total = count_operations("base", update_args());
    for (unsigned long long n : spread(1, total, 20)) {
        run_result run;
        cut_report cut;
        if (!cut_at(n, update_args(), &run, &cut, &f))
            continue;
        const std::string place = update_place(run, cut);
        f.places[place]++;
        // The recovery: the same update again; a full ISP where the layout
        // guard refuses it.
        const run_result again = on_unit("cut", update_args());
        if (again.status == 0 && holds("cut", ref)) {
            f.recovered_by_repeating++;
        } else if (again.status == 0) {
            f.not_recoverable++;
            f.problems.push_back(point(n, cut, place) + ": the repeated update ran to its end "
                                 "but the unit does not hold what it should");
        } else if (again.out.find("part_sizes is different!") == std::string::npos) {
            f.not_recoverable++;
            f.problems.push_back(point(n, cut, place) + ": the repeated update ended with " +
                                 std::to_string(again.status) + " " + again.err);
        } else if (on_unit("cut", isp_args()).status == 0 &&
                   areas_not_holding("cut", "new").empty()) {
            f.needing_full_isp++;
        } else {
            f.not_recoverable++;
            f.problems.push_back(point(n, cut, place) +
                                 ": refused at the guard, and the full ISP did not restore it");
        }
    }
    report(f);
    EXPECT_GE(f.tried, 19);
}

INSTANTIATE_TEST_SUITE_P(
    MediaAndRuns, PowerCutSweep,
    ::testing::Values(sweep_case{"nand_isp", true, "isp"}, sweep_case{"emmc_isp", false, "isp"},
                      sweep_case{"nand_plain_update", true, "aes_none"},
                      sweep_case{"nand_encrypted_update", true, key_text},
                      sweep_case{"emmc_plain_update", false, "aes_none"},
                      sweep_case{"emmc_encrypted_update", false, key_text}),
    [](const ::testing::TestParamInfo<sweep_case> &info) { return info.param.name; });

}  // namespace
