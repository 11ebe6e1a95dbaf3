// info and verify on files made to mislead them: names with "/", absurd
// offsets and sizes in tables and scripts, files cut short.  Each ends with
// a clean report or status 255, never a crash.
#include "isp.h"
#include "tests/support/examine_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/update_fixture.h"

#include <functional>
#include <regex>

namespace {

// Rounds the length up to a multiple of 1024 with zero bytes: 1500 becomes 2048, while 1024 and 0
// stay as they are.
std::string padded_to_kib(std::string bytes)
{
    bytes.resize((bytes.size() + 1023) / 1024 * 1024, '\0');
    return bytes;
}

// An ISP image of small partitions whose init script field holds `init`.
std::string image_with_init_script(const std::string &path, const std::string &init)
{
    // The data of the two entries, 0x400 and 0x800 bytes, follow each other from 0x104000, so the
    // file ends at 0x104c00; the flash script case relies on that.
    write_test_image(path, {{"xboot0", 0x400, 0x10000, PART_FLAG_BOOT_AREA | PART_FLAG_LOADER},
                            {"kernel", 0x800, 0x100000, 0}});
    std::string bytes = read_file(path);
    // Overwrites as many bytes as the script image has, so the length and the later offsets hold.
    // The script image must fit its field, or it would run over what follows in the header.
    bytes.replace(ISP_HEADER_OFFSET + 0x20, init.size(), init);
    return bytes;
}

// Builds an init script with the two load commands that the tool reads back. Each argument is the
// tail of a fatload line, the size first and the file offset second: "0x400 0x104c00" loads 0x400
// bytes from 0x104c00.
std::string init_loading(const std::string &nand_load, const std::string &emmc_load)
{
    return "if test \"$isp_main_storage\" = nand ; then\n"
           "\n   \n"
           "    fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN " + nand_load + "\n"
           "elif test \"$isp_main_storage\" = emmc ; then\n"
           "    fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN " + emmc_load + "\n"
           "fi\nsource $isp_ram_addr\n";
}

// An update file: the signature, the init script image in its field, then
// the data and the main script image at 0x4000 + data size.
std::string update_file_bytes(const std::string &init, const std::string &data,
                              const std::string &main)
{
    // The header starts as zeros, so an empty init leaves its field without a script image.
    std::string header(ISP_HEADER_SIZE, '\0');
    // Both lengths are the array's size, so the signature is copied with any zero bytes it has.
    header.replace(0, sizeof file_header_signature, file_header_signature,
                   sizeof file_header_signature);
    header.replace(0x20, init.size(), init);
    // Only the main script is padded; a caller that passes data must give it whole KiB itself. An
    // empty main script adds nothing, which leaves the header and the data.
    return header + data + padded_to_kib(main);
}

// Makes an init update script that loads the main script from `offset` in the file. The data size
// it states is what lies between header and main script: offset 0x4000 gives 0, and 0xfffffc00
// gives 0xffffbc00.
std::string init_update_loading(uint32_t offset, uint32_t size)
{
    char text[512];
    snprintf(text, sizeof text,
             "setenv isp_size_total 0x%x\n"
             "setexpr isp_update_file_offset $isp_image_header_offset + 0x%x && "
             "setenv isp_update_file_offset 0x${isp_update_file_offset}\n"
             "fatload $isp_if $isp_dev $isp_ram_addr $isp_update_file_name 0x%x "
             "$isp_update_file_offset\n",
             offset - ISP_HEADER_SIZE, offset, size);
    return text;
}

// A main script with well-formed lines and impossible values: a chunk of 0xfffffc00 bytes at
// 0xfffffc00, a second digest with no load of its own, a partition name that climbs out of its
// folder, and a TFTP name with six digits. The first chunk ends at 0x1fffff800, which 32 bits
// can't hold; a sum that wrapped would give 0xfffff800 and miss the expected message.
const char *const ABSURD_CHUNKS =
    "echo Updating rootfs ...\n"
    "setexpr isp_update_file_offset $isp_image_header_offset + 0xfffffc00 && x\n"
    "fatload $isp_if $isp_dev $isp_ram_addr $isp_update_file_name 0xfffffc00 "
    "$isp_update_file_offset\n"
    "md5sum $isp_ram_addr 0xfffffc00 md5sum_value\n"
    "if test \"$md5sum_value\" = d41d8cd98f00b204e9800998ecf8427e ; then\n"
    "md5sum $isp_ram_addr 0x400 md5sum_value\n"
    "if test \"$md5sum_value\" = d41d8cd98f00b204e9800998ecf8427e ; then\n"
    "echo Updating ../../etc ...\n"
    "tftpboot $isp_ram_addr $serverip:TFTP123456.BIN\n"
    "mw.l ${isp_key_addr7} 0x1\n";

// One input and the finding it must cause. The finding is a regular expression, so literal
// parentheses in it are escaped.
struct hostile_input {
    const char *what;
    // Writes the input into the folder and returns its name there.
    std::function<std::string(const std::string &dir)> make;
    const char *finding;  // a line verify must print, with status 255
};

class HostileInputs : public TempDirTest {};

// Runs verify once and info twice, as text and as JSON, on every input. The cases share one folder
// and mostly reuse the same file names, so each must write its input afresh.
TEST_F(HostileInputs, EndInAReportOrStatus255)
{
    const std::vector<hostile_input> cases = {
        {"a partition named with a slash",
         [](const std::string &d) {
             // The climbing name stands in the table alone; the file itself is written under a
             // plain name.
             write_test_image(d + "/in.bin", {{"../../evil", 0x400, 0x1000, 5}});
             return "in.bin";
         },
         "FAIL: entry 0 is named \"../../evil\", which is no plain file name"},
        {"an entry with an absurd offset and size",
         [](const std::string &d) {
             write_test_image(d + "/in.bin", typical_partitions());
             // The offset is at byte 68 of an entry and the size directly behind it, so one patch
             // of eight bytes sets both. Their sum, 0x1fffff800, must be formed in more than 32
             // bits.
             patch_file(d + "/in.bin", entry_field(3, 68), le32(0xfffffc00) + le32(0xfffffc00));
             return "in.bin";
         },
         "FAIL: entry 3 \\(kernel\\) ends at 0x1fffff800, beyond the partition data"},
        {"an unaligned entry",
         [](const std::string &d) {
             write_test_image(d + "/in.bin", typical_partitions());
             // One byte beyond 0x104000, the start of the partition data, while digests are taken
             // over ranges that start on 1 KiB boundaries.
             patch_file(d + "/in.bin", entry_field(4, 68), le32(0x104001));
             return "in.bin";
         },
         "FAIL: entry 4 \\(rootfs\\): its data can't be digested: the range starts at "
         "0x104001, not on a 1 KiB boundary"},
        {"an image cut short inside its header",
         [](const std::string &d) {
             write_test_image(d + "/in.bin", typical_partitions());
             std::string bytes = read_file(d + "/in.bin");
             // 100 bytes are 0x64, hence the end at 0x100064 in the message.
             write_file(d + "/in.bin", bytes.substr(0, ISP_HEADER_OFFSET + 100));
             return "in.bin";
         },
         "Error: in.bin ends at 0x100064, inside its header"},
        {"an image cut short inside its data",
         [](const std::string &d) {
             write_test_image(d + "/in.bin", typical_partitions());
             std::string bytes = read_file(d + "/in.bin");
             // Leaves 0x400 bytes of partition data, so the range of entry 1 runs past the end of
             // the file.
             write_file(d + "/in.bin", bytes.substr(0, FIRST_PARTITION_OFFSET + 0x400));
             return "in.bin";
         },
         "FAIL: entry 1 \\(uboot0\\): its data can't be digested: the range reaches"},
        {"an init script that loads its scripts from absurd places",
         [](const std::string &d) {
             // The NAND script is placed near 4 GiB; the eMMC script gets a size of almost 2 GiB
             // at 0x100000, where the image's own header lies.
             std::string init = make_script_image(d, init_loading("0xffffffff 0xfffffc00",
                                                                  "0x7fffffff 0x100000"));
             // The inner call writes the plain image to in.bin and returns the changed bytes; it
             // finishes before write_file replaces the file with them.
             write_file(d + "/in.bin", image_with_init_script(d + "/in.bin", init));
             return "in.bin";
         },
         "FAIL: init script: the NAND script is loaded from 0xfffffc00"},
        {"a script image that claims 4 GiB of data",
         [](const std::string &d) {
             std::string init = make_script_image(d, init_loading("0x400 0x104c00", "0x400 0x105000"));
             // Bytes 12 to 15 of a legacy image header hold the data size, big-endian, here 16
             // bytes short of 4 GiB. The header CRC32 covers this field, so it breaks as well, and
             // the data CRC32 can't hold over data that are not there.
             init.replace(12, 4, std::string("\xff\xff\xff\xf0", 4));
             write_file(d + "/in.bin", image_with_init_script(d + "/in.bin", init));
             return "in.bin";
         },
         "FAIL: init script \\(\"test script\"\\): header CRC32 BROKEN, data CRC32 BROKEN"},
        {"a flash script that verifies absurd chunks and unknown partitions",
         [](const std::string &d) {
             // Names one partition of the table and one that is not in it, with a digest far too
             // short to be an MD5. The padding lets the script stand as a whole number of KiB
             // behind the data.
             std::string flash = padded_to_kib(make_script_image(
                 d, "echo verifying kernel ...\n"
                    "md5sum $isp_ram_addr 0xfffffc00 md5sum_value\n"
                    "if test \"$md5sum_value\" = 0123 ; then\n"
                    "echo verifying /etc/passwd ...\n"
                    "if test \"$md5sum_value\" = 0123 ; then\n"));
             // Behind the data of the two partitions: 0x104000 + 0x400 + 0x800.
             char load[64];
             // The same size and offset serve NAND and eMMC, so both branches lead to the one
             // script appended below.
             snprintf(load, sizeof load, "0x%zx 0x104c00", flash.size());
             std::string init = make_script_image(d, init_loading(load, load));
             // The image ends at 0x104c00, so appending puts the flash script exactly where the
             // init script loads it from.
             write_file(d + "/in.bin", image_with_init_script(d + "/in.bin", init) + flash);
             return "in.bin";
         },
         "FAIL: NAND script: entry 1 \\(kernel\\) chunk 0: the range reaches"},
        {"an update file that is its header alone",
         [](const std::string &d) {
             write_file(d + "/up.bin", update_file_bytes("", "", "").substr(0, ISP_HEADER_SIZE));
             return "up.bin";
         },
         "wrong script key"},
        {"an update file cut short inside its header",
         [](const std::string &d) {
             // 0x1000 of the header's 0x4000 bytes: the signature is present, but the init script
             // field can't be relied on to be whole.
             write_file(d + "/up.bin", update_file_bytes("", "", "").substr(0, 0x1000));
             return "up.bin";
         },
         "Error: up.bin ends at 0x1000, inside its 16 KiB header"},
        {"an update file whose init script loads from beyond the file",
         [](const std::string &d) {
             // The offset lies close to 4 GiB in a file of 16 KiB, so there is no main script to
             // decode.
             std::string init = make_script_image(d, init_update_loading(0xfffffc00, 0xfffffc00));
             write_file(d + "/up.bin", update_file_bytes(init, "", ""));
             return "up.bin";
         },
         "FAIL: main update script: no script image there"},
        {"an update file whose main script verifies absurd chunks",
         [](const std::string &d) {
             std::string main = padded_to_kib(make_script_image(d, ABSURD_CHUNKS));
             // With no data, the main script directly follows the header at 0x4000. Its padded
             // size is given, so that the script itself loads properly and the fault is found in
             // its chunks.
             std::string init = make_script_image(d, init_update_loading(0x4000, main.size()));
             write_file(d + "/up.bin", update_file_bytes(init, "", main));
             return "up.bin";
         },
         "FAIL: rootfs chunk 0: reaches 0x1fffff800, beyond the end of the file"},
        {"a TFTP folder whose script names absurd files",
         [](const std::string &d) {
             // A TFTP package has no init script: TFTP0000.BIN is the main script and the place
             // where verify starts.
             mkdir((d + "/tftp").c_str(), 0755);
             write_file(d + "/tftp/TFTP0000.BIN",
                        make_script_image(d, std::string(ABSURD_CHUNKS)));
             return "tftp";
         },
         "FAIL: main update script loads data from an unknown place"},
        {"a folder without TFTP0000.BIN",
         [](const std::string &d) {
             mkdir((d + "/empty").c_str(), 0755);
             return "empty";
         },
         "Error: the folder empty has no TFTP0000.BIN"},
        {"a file that is neither image nor package",
         [](const std::string &d) {
             // Long enough to reach past 0x100000, so both places where a signature may stand, 0
             // and 0x100000, can be read and rejected.
             make_file(d + "/noise.bin", 0x110000, 9);
             return "noise.bin";
         },
         "Error: noise.bin is neither an ISP image"},
    };
    for (const hostile_input &input : cases) {
        SCOPED_TRACE(input.what);
        const std::string name = input.make(dir);
        // Verify must fail on every input, so its status is fixed, unlike that of info below.
        run_result verified = isp({"verify", name});
        EXPECT_EQ(verified.status, 255) << verified.out;
        EXPECT_TRUE(std::regex_search(verified.out, std::regex(input.finding)))
            << "no line matching " << input.finding << " in\n" << verified.out;

        // Info may still describe a damaged file, so 0 is accepted beside 255; any other status,
        // such as one from a crash, is not.
        for (bool json : {false, true}) {
            std::vector<std::string> args = {"info", name};
            if (json)
                args.push_back("--json");
            run_result shown = isp(args);
            EXPECT_TRUE(shown.status == 0 || shown.status == 255)
                << "info ended with " << shown.status << "\n" << shown.out << shown.err;
            // On success the output must parse to at least one field. The form of a JSON failure
            // is not checked here.
            if (json && shown.status == 0) {
                EXPECT_FALSE(json_fields(shown.out).empty()) << shown.out;
            }
        }
    }
}

}  // namespace
