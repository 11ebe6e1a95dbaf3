// Packing never destroys its inputs, and a refused run
// changes nothing: an output that is one of the inputs is refused before
// anything is written, every check comes before any input is padded, and a
// missing partition file, still made empty, is named in a warning.
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

#include <functional>

namespace {

// Runs pack_image in a temporary folder and checks both what it prints and what it leaves on disk.
// One test walks a table of command lines that must be refused: each row gets a freshly filled
// folder, its optional setup, a snapshot, the run, and a second snapshot that must equal the
// first. The first snapshot has to follow the setup, or the row's own link or file would count as
// a change. The other test covers runs that succeed although a partition file is missing.
struct refused_pack {
    const char *what;
    // May be null. It runs after the common inputs are made, so it can link to them or add a file
    // beside them.
    std::function<void(const std::string &dir)> setup;
    std::vector<std::string> args;  // after "pack_image"
    // Looked for as a substring, so a row may stop in the middle of a line, as the one for the
    // size "16X" does.
    const char *message;            // on standard output
};

// In the rows with a bad partition the fault sits in the last one, after at least one good
// partition, so a check made too late would already have padded a file. The limits are missed by
// one byte: 0x200001 is 2 MiB plus 1, and 983041 is 983040 plus 1. The size 0x400 is 1024, less
// than the 2048 bytes of p. The output "new" does not exist yet, so it can be matched with "./new"
// by path only, not by inode.
const std::vector<refused_pack> refused_packs = {
    {"output is a partition file", nullptr,
     {"p", "xboot", "uboot", "a", "0x10000", "b", "0x10000", "c", "0x10000", "p", "0x1000"},
     "Error: the output p is the partition file p; packing would destroy it. Choose "
     "another output.\n"},
    {"output is a partition file, spelled otherwise", nullptr,
     {"./p", "xboot", "uboot", "a", "0x10000", "b", "0x10000", "c", "0x10000", "p", "0x1000"},
     "Error: the output ./p is the partition file p; packing would destroy it."},
    {"output is a hard link to a partition file",
     [](const std::string &d) { ASSERT_EQ(link((d + "/p").c_str(), (d + "/hard").c_str()), 0); },
     {"hard", "xboot", "uboot", "a", "0x10000", "b", "0x10000", "c", "0x10000", "p", "0x1000"},
     "Error: the output hard is the partition file p; packing would destroy it."},
    {"output is the xboot file", nullptr, {"xboot", "xboot", "uboot", "a", "0x10000"},
     "Error: the output xboot is the xboot file xboot; packing would destroy it."},
    {"output is a symbolic link to the uboot file",
     [](const std::string &d) { ASSERT_EQ(symlink("uboot", (d + "/link").c_str()), 0); },
     {"link", "xboot", "uboot", "a", "0x10000"},
     "Error: the output link is the uboot file uboot; packing would destroy it."},
    {"output is a missing partition file", nullptr,
     {"new", "xboot", "uboot", "a", "0x10000", "./new", "0"},
     "Error: the output new is the partition file ./new; packing would destroy it."},
    {"a bad size after the files", nullptr,
     {"ISPBOOOT.BIN", "xboot", "uboot", "a", "0x10000", "b", "0x10000", "c", "0x10000", "p",
      "16X"},
     "Error: the partition size \"16X\" of p is refused: "},
    {"a partition larger than its size after the others", nullptr,
     {"ISPBOOOT.BIN", "xboot", "uboot", "a", "0x10000", "b", "0x10000", "c", "0x10000", "p",
      "0x400"},
     "Error: Assgined partition size is less than the image size: p, 1024 < 2048\n"},
    {"a last partition without a size", nullptr,
     {"ISPBOOOT.BIN", "xboot", "uboot", "a", "0x10000", "b", "0x10000", "c"},
     "Error: isp: 1133\n"},
    {"a partition that can't be made", nullptr,
     {"ISPBOOOT.BIN", "xboot", "uboot", "a", "0x10000", "no/such/q", "0x1000"},
     "Error: isp: 1208\n"},
    {"a boot-area partition over 2 MiB",
     [](const std::string &d) { make_file(d + "/big", 0x200001); },
     {"ISPBOOOT.BIN", "xboot", "uboot", "a", "0x10000", "big", "0x400000"},
     "Error: isp: 869\n"},
    {"the uboot file is missing", nullptr, {"ISPBOOOT.BIN", "xboot", "missing", "a", "0x10000"},
     "Error: isp: 1119\n"},
    {"the uboot file is too large",
     [](const std::string &d) { make_file(d + "/big", 983041); },
     {"ISPBOOOT.BIN", "xboot", "big", "a", "0x10000"},
     "Error: uboot size large than 983040\n"},
    {"a partition that is a folder",
     [](const std::string &d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); },
     {"ISPBOOOT.BIN", "xboot", "uboot", "a", "0x10000", "dir", "0x1000"},
     "Error: isp: 387\n"},
};

class PackInputs : public TempDirTest {};

// Every file stays byte for byte as it was; no output is left.
TEST_F(PackInputs, ARefusedRunChangesNothing)
{
    for (const refused_pack &c : refused_packs) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(("rm -rf '" + dir + "'/*").c_str()), 0);
        make_pack_inputs(dir);
        // An older image under the usual output name: a refused run that truncated or removed it
        // would show in the snapshot.
        write_file(path("ISPBOOOT.BIN"), "an image made before");
        // Calling an empty std::function throws, so rows with nullptr must be skipped here.
        if (c.setup)
            c.setup(dir);
        const std::map<std::string, std::string> before = snapshot(dir);
        std::vector<std::string> args = {"pack_image"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_user(dir, args);
        // An exit code of -1 reaches the parent as 255, since only the low 8 bits are kept.
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // Comparing whole maps catches an added or lost name as well as a changed value. EXPECT_EQ
        // would print both maps on failure.
        EXPECT_TRUE(snapshot(dir) == before) << "a file was changed, made or removed";
    }
}

// A missing partition file is still made empty, and named on standard
// error so that a mistyped name is seen, and again in the summary's last
// line, after the lines every pack prints.
TEST_F(PackInputs, AMissingPartitionFileIsNamed)
{
    make_pack_inputs(dir);
    std::vector<std::string> args = good_pack_args();
    // One missing file has a size and the other has size 0; both must be warned about, and the
    // summary must list them in this order.
    args.insert(args.end(), {"rootfs.img", "0x1000", "empty", "0"});
    run_result r = run_user(dir, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Warning: the partition file rootfs.img does not exist; it is made "
                         "empty.\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Warning: the partition file empty does not exist; it is made "
                         "empty.\n"),
              std::string::npos) << r.err;
    // The file p is there, so it must not be warned about.
    EXPECT_EQ(r.err.find("Warning: the partition file p "), std::string::npos);
    // The file on disk stays at 0 bytes although its partition size is 0x1000.
    EXPECT_EQ(file_size(path("rootfs.img")), 0);
    EXPECT_TRUE(ends_with(r.out, "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n\n"
                                 "Warning: 2 partition files did not exist and were made "
                                 "empty: rootfs.img, empty\n")) << r.out;

    // One made empty; none when every file is there.
    args = good_pack_args();
    args.insert(args.end(), {"sub/kernal", "0x1000"});
    // The folder must exist first: a partition file in a missing folder is refused, as the row
    // with no/such/q shows.
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    r = run_user(dir, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(ends_with(r.out, "\nWarning: 1 partition file did not exist and was made "
                                 "empty: sub/kernal\n")) << r.out;
    // The files made by the earlier runs are not among these arguments, so the output must end
    // with the caret line and a blank line, with no warning after them.
    r = run_user(dir, good_pack_args());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(ends_with(r.out, "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n\n"))
        << r.out;
}

}  // namespace
