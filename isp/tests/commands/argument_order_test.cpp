// Arguments in the wrong order: after the failure's own message, a line
// names the argument and the order expected, where the files make the
// mistake plain; a run in the right order that fails gets no such line.
// No file is changed either way.
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

namespace {

// Closes the hint of each pack_image case. The leading space joins it to the sentence before, and
// the newline ends the hint's line.
const std::string pack_order =
    " The order is: pack_image OUTPUT XBOOT UBOOT [PARTITION_FILE PART_SIZE]...\n";

// One command line and what it must print. The test searches for message and hint joined into one
// string, so a hint that is printed elsewhere, or with other text between the two, fails the case.
struct order_case {
    const char *what;
    std::vector<std::string> args;
    std::string message;  // the failure's own message, on standard output
    std::string hint;     // the line right after it; "" for none
};

// The cases run one after another in the same folder. That works because each must leave the
// folder as it found it, so NEW.BIN, nosuch.bin and ubot are still missing when a later case names
// them.
const order_case order_cases[] = {
    {"the output last, the image not made yet",
     {"pack_image", "x", "u", "NEW.BIN", "a", "0x10000"},
     "Error: isp: 1119\n",
     "The arguments look out of order: NEW.BIN, given as UBOOT, does not exist; x, given "
     "as OUTPUT, is an existing file and no ISP image." + pack_order},
    {"the output last, a uboot too large for the xboot area",
     {"pack_image", "xboot", "uboot", "NEW.BIN", "a", "0x10000"},
     "Error: xboot size large than 65536\n",
     "The arguments look out of order: uboot, given as XBOOT, is larger than its area of "
     "64 KiB; NEW.BIN, given as UBOOT, does not exist; xboot, given as OUTPUT, is an "
     "existing file and no ISP image." + pack_order},
    {"the output last, an earlier image under its name",
     {"pack_image", "x", "u", "ISPBOOOT.BIN", "a", "0x10000"},
     "Error: uboot size large than 983040\n",
     "The arguments look out of order: ISPBOOOT.BIN, given as UBOOT, is an ISP image." +
         pack_order},
    {"the image before the mode",
     {"extract4update", "ISPBOOOT.BIN", "aes_none", "u.bin", "rootfs"},
     "Error: Can't open aes_none\n",
     "The arguments look out of order: ISPBOOOT.BIN, given as MODE, is an ISP image; "
     "aes_none, given as IMAGE, is an encryption mode. The order is: extract4update MODE "
     "IMAGE UPDATE_FILE [PARTITION]...\n"},
    {"the image last",
     {"extract4tftpupdate", "aes_none", "tftp", "ISPBOOOT.BIN", "rootfs"},
     "Error: Can't open tftp\n",
     "The arguments look out of order: ISPBOOOT.BIN, given as OUTPUT_FOLDER, is an ISP "
     "image. The order is: extract4tftpupdate MODE IMAGE OUTPUT_FOLDER [PARTITION]...\n"},
    {"a file that is no image, in the right place",
     {"extract4update", "aes_none", "other.bin", "u.bin", "rootfs"},
     "Error: other.bin doesn't have correct signature.\n", ""},
    {"a missing image, in the right place",
     {"extract4update", "aes_none", "nosuch.bin", "u.bin", "rootfs"},
     "Error: Can't open nosuch.bin\n", ""},
    {"a mistyped uboot, in the right order",
     {"pack_image", "NEW.BIN", "x", "ubot", "a", "0x10000"}, "Error: isp: 1119\n", ""},
    {"a mistyped uboot over an earlier image",
     {"pack_image", "ISPBOOOT.BIN", "x", "ubot", "a", "0x10000"}, "Error: isp: 1119\n", ""},
};

class ArgumentOrder : public TempDirTest {};

TEST_F(ArgumentOrder, APlainMistakeIsNamedAfterTheMessage)
{
    pack_small_image(dir);
    // At 1000 bytes, x and u fit the 64 KiB xboot area. With u given as XBOOT, the first case
    // therefore gets past the size limit and fails on the missing NEW.BIN; the second case, with
    // uboot in that place, fails on the size.
    make_file(path("x"), 1000);
    make_file(path("u"), 1000);
    make_file(path("a"), 10);
    // Exists but is expected to be refused for its signature. It stands where IMAGE belongs, so
    // the failure must come without a hint.
    make_file(path("other.bin"), 0x104000);
    for (const order_case &c : order_cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, so that a changed file is charged to the case that changed it.
        const std::map<std::string, std::string> before = snapshot(dir);
        const run_result r = run_user(dir, c.args);
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_NE(r.out.find(c.message + c.hint), std::string::npos) << r.out;
        // With no hint, the search above proves only that the message was printed, so the absence
        // of a hint needs a check of its own.
        if (c.hint.empty()) {
            EXPECT_EQ(r.out.find("out of order"), std::string::npos) << r.out;
        }
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both snapshots in full at a
        // difference.
        EXPECT_TRUE(snapshot(dir) == before) << "a file was changed, made or removed";
    }
}

}  // namespace
