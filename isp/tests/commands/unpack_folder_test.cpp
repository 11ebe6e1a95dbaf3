// unpack_image replaces its output folder with what it unpacks, so it
// refuses a folder of other files (one that holds no isp.sh of an earlier
// unpack) unless --force is given; an earlier unpack folder, an empty folder
// and a new name work as always.
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

#include <functional>

namespace {

// One row of the table. An empty setup leaves no "out" at all, and a refused row must keep the
// folder as its second argument, since the expected message is built from args[1].
struct folder_case {
    const char *what;
    std::function<void(const std::string &dir)> setup;
    std::vector<std::string> args;  // after "unpack_image"
    bool refused;
};

void folder_of_other_files(const std::string &d)
{
    ASSERT_EQ(mkdir((d + "/out").c_str(), 0755), 0);
    make_file(d + "/out/thesis.tex", 100);
    ASSERT_EQ(mkdir((d + "/out/photos").c_str(), 0755), 0);
    make_file(d + "/out/photos/a.jpg", 100);
}

// The rows share one directory, but each starts without "out", so a row needs nothing from the row
// before it.
const std::vector<folder_case> folder_cases = {
    {"a folder of other files", folder_of_other_files, {"ISPBOOOT.BIN", "out"}, true},
    {"a folder of other files, named with a slash", folder_of_other_files,
     {"ISPBOOOT.BIN", "out/"}, true},
    {"a folder of other files with --force", folder_of_other_files,
     {"ISPBOOOT.BIN", "out", "--force"}, false},
    {"a folder of other files with --force first", folder_of_other_files,
     {"--force", "ISPBOOOT.BIN", "out"}, false},
    {"a file in the folder's place",
     [](const std::string &d) { make_file(d + "/out", 100); }, {"ISPBOOOT.BIN", "out"}, true},
    {"a file in the folder's place with --force",
     [](const std::string &d) { make_file(d + "/out", 100); },
     {"ISPBOOOT.BIN", "out", "--force"}, false},
    {"an empty folder", [](const std::string &d) { ASSERT_EQ(mkdir((d + "/out").c_str(), 0755), 0); },
     {"ISPBOOOT.BIN", "out"}, false},
    {"an earlier unpack",
     [](const std::string &d) {
         // The tool itself makes this folder, so it holds a real isp.sh; the extra new_rootfs must
         // not turn it into a folder of other files.
         ASSERT_EQ(run_isp(d, {"unpack_image", "ISPBOOOT.BIN", "out"}).status, 0);
         make_file(d + "/out/new_rootfs", 100);
     },
     {"ISPBOOOT.BIN", "out"}, false},
    {"no folder yet", nullptr, {"ISPBOOOT.BIN", "out"}, false},
};

class UnpackFolder : public TempDirTest {};

TEST_F(UnpackFolder, NeverWipesAFolderItDidNotMake)
{
    pack_small_image(dir);
    for (const folder_case &c : folder_cases) {
        SCOPED_TRACE(c.what);
        // rm -rf also succeeds when "out" is a plain file or isn't there, as in the first row.
        ASSERT_EQ(system(("rm -rf '" + dir + "/out'").c_str()), 0);
        // Calling an empty std::function would throw std::bad_function_call.
        if (c.setup)
            c.setup(dir);
        // Taken after setup, so that it holds just what the tool finds when it starts.
        const std::map<std::string, std::string> before = snapshot(dir);
        std::vector<std::string> args = {"unpack_image"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_user(dir, args);
        if (c.refused) {
            EXPECT_EQ(r.status, 255) << r.out;
            // The folder is quoted as typed: "out/" keeps its slash in the message.
            EXPECT_NE(r.out.find("Error: the output folder " + c.args[1]), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("Choose another output folder, or add --force to replace "
                                 "it.\n"),
                      std::string::npos) << r.out;
            EXPECT_TRUE(snapshot(dir) == before) << "a file was changed or removed";
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            // The exact list shows that thesis.tex, photos and new_rootfs went with the old folder
            // instead of being merged into the new one.
            EXPECT_EQ(list_folder(path("out")),
                      (std::vector<std::string>{"env", "isp.sh", "rootfs", "ub1", "uboot0",
                                                "xb1", "xboot0"}));
        }
    }
}

}  // namespace
