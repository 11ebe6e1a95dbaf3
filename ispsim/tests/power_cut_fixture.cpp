/*
 * Supplies small images and units for tests that interrupt flash programming, and finds which
 * areas of a unit differ from an image or from an earlier state. There are two ways to look:
 * areas_not_holding() asks ispsim to read each partition, while snapshots and areas_differing()
 * compare raw bytes of the unit's files without starting a program. The raw way needs
 * small_image_areas(), which takes the positions from the layout saved on a programmed unit. The
 * member nand tells the helpers which medium's names and layout apply.
 */
#include "power_cut_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>

// The order is shared with small_areas() and areas_not_holding(), which match entries by index,
// and xboot1 must stay first because eMMC keeps it in the boot partition. The sizes add up to
// 0x190000, which fits both small units.
std::vector<example_partition> small_partitions(void)
{
    return {
        {"xboot1", 8000, "0x10000"},     {"uboot1", 60000, "0x20000"},
        {"uboot2", 30000, "0x40000"},    {"runtime_cfg", 1000, "0x20000"},
        {"kernel", 300000, "0x80000"},   {"rootfs", 200000, "0x80000"},
    };
}

// With 128 KiB erase blocks this chip has 32, and bad block 8 starts at 0x100000. The static
// vector lives until the program ends, so the reference stays valid.
const std::vector<std::string> &small_nand_unit(void)
{
    static const std::vector<std::string> options = {"--medium", "nand", "--nand-size",
                                                     "0x400000", "--bad-blocks", "8"};
    return options;
}

const std::vector<std::string> &small_emmc_unit(void)
{
    static const std::vector<std::string> options = {"--medium", "emmc", "--emmc-size",
                                                     "0x300000"};
    return options;
}

std::vector<std::string> small_areas(bool nand)
{
    std::vector<std::string> areas;
    // areas.empty() holds only for the first entry, so on eMMC xboot1 is replaced by "boot1" and
    // the other names stay. On NAND all names stay.
    for (const example_partition &p : small_partitions())
        areas.push_back(areas.empty() && !nand ? "boot1" : p.name);
    return areas;
}

// Returns false and leaves *cut untouched when the text reports no cut. For "power cut at flash
// operation 7 (erase, ..." it stores 7 and "erase": the second group ends at the first comma.
bool parse_cut(const std::string &err, cut_report *cut)
{
    static const std::regex line(R"(power cut at flash operation ([0-9]+) \(([^,]*))");
    std::smatch m;
    if (!std::regex_search(err, m, line))
        return false;
    cut->operation = std::stoull(m[1]);
    cut->what = m[2];
    return true;
}

// Both images have the same partitions and sizes but different contents from their seeds, so an
// area can be told to be old or new. "new" is left in the FAT folder; to program "old", call
// put_image("old") first.
void PowerCutTest::pack_both()
{
    pack("old", small_partitions(), 1);
    pack("new", small_partitions(), 2);
    put_image("new");
}

void PowerCutTest::put_image(const std::string &folder)
{
    write_file(fat + "/ISPBOOOT.BIN", read_file(path(folder + "/ISPBOOOT.BIN")));
}

void PowerCutTest::copy_unit(const std::string &from, const std::string &to)
{
    namespace fs = std::filesystem;
    // Clears the target first, because copy_file throws on an existing file and leftovers would
    // mix two states. It also means that from and to must be different units.
    fs::remove_all(path(to));
    fs::create_directory(path(to));
    for (const std::string &file : list_folder(path(from)))
        if (file != "fw_env.config")
            fs::copy_file(path(from + "/" + file), path(to + "/" + file));
}

// Runs the command with --count-operations and checks by digest that the unit did not change, so
// the same unit can be used for the real run afterwards.
unsigned long long PowerCutTest::count_operations(const std::string &unit,
                                                  const std::vector<std::string> &args)
{
    const std::map<std::string, std::string> before = unit_digests(unit);
    std::vector<std::string> counted = args;
    counted.push_back("--count-operations");
    const run_result run = on_unit(unit, counted);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(unit_digests(unit), before) << "counting changed the unit";
    // The leading "0" makes empty output parse as 0 instead of throwing, and does not alter a
    // number: "12" becomes "012", read in decimal as 12.
    return std::stoull("0" + run.out);
}

// An empty `only` means all partitions. Both `only` and the result use partition names, so xboot1
// is reported as xboot1 even where it was read from boot1.
std::vector<std::string> PowerCutTest::areas_not_holding(const std::string &unit,
                                                         const std::string &folder,
                                                         const std::vector<std::string> &only)
{
    std::vector<std::string> wrong;
    const std::vector<example_partition> parts = small_partitions();
    const std::vector<std::string> areas = small_areas(nand);
    for (size_t i = 0; i < parts.size(); i++) {
        if (!only.empty() && std::find(only.begin(), only.end(), parts[i].name) == only.end())
            continue;
        const std::string out = path("read_" + parts[i].name);
        const run_result read = on_unit(unit, {"read", areas[i], out});
        const std::string padded = read_file(path(folder + "/" + parts[i].name));
        // The status is tested first, so a file left by an earlier read is not taken for this
        // one's result. A read shorter than the padded file counts as wrong.
        if (read.status != 0 || read_file(out).compare(0, padded.size(), padded) != 0)
            wrong.push_back(parts[i].name);
    }
    return wrong;
}

namespace {

// A whole file in one read; an empty text when it is missing.
std::string slurp(const std::string &path)
{
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    fseek(f, 0, SEEK_END);
    bytes.resize((size_t)ftell(f));
    fseek(f, 0, SEEK_SET);
    // A short read gives an empty text, the same as a missing file, so callers never see partial
    // contents.
    if (fread(&bytes[0], 1, bytes.size(), f) != bytes.size())
        bytes.clear();
    fclose(f);
    return bytes;
}

// Builds a little-endian number from its highest byte down: bytes 34 12 with width 2 give 0x12,
// then 0x1234. The cast to uint8_t stops bytes above 0x7f from being sign-extended. at + width
// must lie within the text, and width may be at most 8.
uint64_t le_at(const std::string &bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; i--)
        value = (value << 8) | (uint8_t)bytes[at + i];
    return value;
}

}  // namespace

std::vector<std::string> areas_differing(const unit_snapshot &a, const unit_snapshot &b,
                                         const std::vector<unit_area> &areas)
{
    std::vector<std::string> differing;
    for (const unit_area &area : areas) {
        const auto fa = a.files.find(area.file), fb = b.files.find(area.file);
        // A file missing from either snapshot counts as a difference. An area's offset must not
        // lie beyond the end of the file, or compare() throws.
        if (fa == a.files.end() || fb == b.files.end() ||
            fa->second.compare(area.offset, area.length, fb->second, area.offset, area.length) != 0)
            differing.push_back(area.name);
    }
    return differing;
}

// Compares a unit on disk with a snapshot and reads only the wanted ranges, not whole flash files.
// The snapshot must hold every file the areas name, and env.bin when with_env is set, since at()
// throws otherwise.
std::vector<std::string> areas_differing(const std::string &unit_dir, const unit_snapshot &b,
                                         const std::vector<unit_area> &areas, bool with_env)
{
    std::vector<unit_area> wanted = areas;
    if (with_env)
        wanted.push_back({"env.bin", "env.bin", 0, b.files.at("env.bin").size()});
    std::vector<std::string> differing;
    std::vector<char> buffer;
    for (const unit_area &area : wanted) {
        const std::string &expected = b.files.at(area.file);
        buffer.resize(area.length);
        FILE *f = fopen((unit_dir + "/" + area.file).c_str(), "rb");
        // The order of the tests matters: nothing is read unless the file opened and the seek
        // worked, and the buffer is compared only after a full read. Any failure reports the area
        // as differing.
        const bool same = f && fseek(f, (long)area.offset, SEEK_SET) == 0 &&
                          fread(buffer.data(), 1, area.length, f) == area.length &&
                          expected.compare(area.offset, area.length, buffer.data(), area.length) == 0;
        if (f)
            fclose(f);
        if (!same)
            differing.push_back(area.name);
    }
    return differing;
}

unit_snapshot PowerCutTest::snapshot(const std::string &unit)
{
    unit_snapshot snap;
    // Lists the files of both media. Those the unit lacks are left out, not stored empty, so one
    // function serves NAND and eMMC.
    for (const char *file : {"nand.bin", "emmc_user.bin", "emmc_boot1.bin", "env.bin"})
        if (file_exists(path(unit + "/" + file)))
            snap.files[file] = slurp(path(unit + "/" + file));
    return snap;
}

// Works only on a unit that has been programmed, as the positions come from its saved mtdparts or
// its GPT. The areas follow the order of that layout, not necessarily that of small_partitions().
std::vector<unit_area> PowerCutTest::small_image_areas(const std::string &unit)
{
    std::vector<unit_area> areas;
    const std::vector<example_partition> parts = small_partitions();
    if (nand) {
        const std::string mtdparts = saved_env(unit)["mtdparts"];
        // Unlike a full mtdparts parser this has no "-" form, so an entry for the rest of the chip
        // is passed over. The name check below drops other areas that are not in the image.
        const std::regex entry(R"((0x[0-9a-f]+)@0x([0-9a-f]+)\(([^)]+)\))");
        for (std::sregex_iterator it(mtdparts.begin(), mtdparts.end(), entry), end; it != end;
             ++it)
            for (const example_partition &p : parts)
                if (p.name == (*it)[3])
                    areas.push_back({p.name, "nand.bin", std::stoul((*it)[2], nullptr, 16),
                                     std::stoul((*it)[1], nullptr, 16)});
        // Catches a partition that is missing from the layout, which would otherwise go unchecked
        // by every later comparison.
        EXPECT_EQ(areas.size(), parts.size()) << mtdparts;
        return areas;
    }
    // Entry 0 has no GPT record, so its place is fixed: the start of the boot partition, with the
    // 0x10000 bytes given to pack_image.
    areas.push_back({parts[0].name, "emmc_boot1.bin", 0, 0x10000});
    const std::string user = slurp(path(unit + "/emmc_user.bin"));
    for (size_t i = 0; i < 128; i++) {
        // The GPT entries start at sector 2 and take 128 bytes each, so entry 1 is at 1024 + 128 =
        // 1152. The user-area file must hold at least the whole table, 17408 bytes.
        const size_t e = 2 * 512 + i * 128;
        std::string name;
        // A GPT name is up to 36 UTF-16 units, ended early by a zero. Keeping the low byte of each
        // is enough for the plain ASCII names used here.
        for (int c = 0; c < 36 && le_at(user, e + 56 + 2 * c, 2); c++)
            name += (char)le_at(user, e + 56 + 2 * c, 2);
        for (const example_partition &p : parts)
            if (p.name == name) {
                // The last sector is inclusive, hence the + 1: sectors 34 to 161 are 128 sectors,
                // or 65536 bytes.
                const uint64_t first = le_at(user, e + 32, 8), last = le_at(user, e + 40, 8);
                areas.push_back({name, "emmc_user.bin", (size_t)first * 512,
                                 (size_t)(last - first + 1) * 512});
            }
    }
    EXPECT_EQ(areas.size(), parts.size());
    return areas;
}
