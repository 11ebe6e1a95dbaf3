// isp verify on an update file or a TFTP update folder: its scripts and
// where they lie, its table, and its data (decrypted in memory with the
// package key its main script carries) against the digests of its main
// script.
#include "commands/verify.h"

#include "commands/examine.h"
#include "engine/aes.h"
#include "engine/keys.h"
#include "format/arguments.h"
#include "format/script_image.h"
#include "isp.h"
#include "scripts/script_facts.h"

#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Where the init update script finds the main script, against the file.
void verify_main_script_place(verify_report *report, const update_view &view)
{
    // Without a load line there is no offset or size to compare, so the remaining tests would only
    // repeat this finding.
    if (!view.main_listed) {
        verify_fail(report, "init update script: no load of the main update script");
        return;
    }
    // The file is laid out as header, data, main script. With 0x200000 bytes of data behind the
    // 0x4000-byte header, the main script belongs at 0x204000. Both sums are taken in 64 bits so
    // that large values from a damaged script can't wrap round to a plausible place.
    uint64_t expected = (uint64_t)ISP_HEADER_SIZE + view.size_total;
    uint64_t end = (uint64_t)view.main_offset + view.main_size;
    int before = report->problems;
    if (view.main_offset != expected)
        verify_fail(report, "init update script: loads the main script from 0x%x; behind "
                    "0x%x bytes of data it lies at 0x%" PRIx64, view.main_offset,
                    view.size_total, expected);
    if (end != view.file_size)
        verify_fail(report, "init update script: the main script ends at 0x%" PRIx64
                    "; the file is 0x%" PRIx64 " bytes%s", end, view.file_size,
                    end > view.file_size ? ": the file is cut short" : "");
    // The loaded size has to be whole KiB and no smaller than the script image; a larger size is
    // fine, as the image may be padded. The size test is left out when no image was found, which
    // verify_update reports separately.
    if (view.main_size % IMAGE_ALIGNMENT != 0 ||
        (view.main.found && view.main.image_size > view.main_size))
        verify_fail(report, "init update script: loads 0x%x bytes of a main script image "
                    "of 0x%" PRIx64, view.main_size, view.main.image_size);
    // The limit concerns the loaded size, padding included, and applies to encrypted packages
    // alone.
    if (view.encrypted && view.main_size > AES_SEGMENT_SIZE)
        verify_fail(report, "the encrypted main update script is 0x%x bytes; the unit "
                    "decrypts it in one run of at most 0x%x", view.main_size,
                    AES_SEGMENT_SIZE);
    if (report->problems == before)
        verify_ok(report, "init update script: the main script lies at 0x%x, 0x%x bytes, "
                  "up to the end of the file%s", view.main_offset, view.main_size,
                  view.encrypted ? ", within one decryption run" : "");
}

// A plain package's table: its partitions in the order the main script
// updates them, their data from 0x4000 up to the main script.
void verify_plain_table(verify_report *report, const update_view &view)
{
    // The main script's offset bounds the data; without a load line the end of the file takes its
    // place. The returned end is used below to compare the table with the size the init script
    // announces.
    uint64_t end = verify_table(report, view.header, ISP_HEADER_SIZE,
                                view.main_listed ? view.main_offset : view.file_size,
                                "the data area");
    if (end - ISP_HEADER_SIZE != view.size_total)
        verify_fail(report, "the table's data come to 0x%" PRIx64 " bytes; the init "
                    "script announces 0x%x", end - ISP_HEADER_SIZE, view.size_total);
    std::vector<std::string> listed;
    // Entries with a part size of 0 are left out of the comparison. The lists have to agree in
    // order and number as well as in names: a table with A, B against a script with B, A fails.
    for (const partition_info &entry : view.header.partition_info)
        if (entry.file_name[0] != '\0' && entry.part_size != 0)
            listed.push_back(partition_name(entry));
    if (listed != view.facts.partitions)
        verify_fail(report, "the main update script updates other partitions than the "
                    "table lists");
}

void verify_data(verify_report *report, const update_view &view)
{
    int before = report->problems;
    for (const chunk_check &check : view.facts.checks) {
        char actual[SIZE_MD5_TEXT];
        std::string why;
        // For an encrypted package the digest is that of the decrypted data, since those are what
        // the main script's digests describe. A chunk that can't be digested gives its reason and
        // doesn't stop the others.
        if (!chunk_digest(view, check, actual, &why))
            verify_fail(report, "%s chunk %d: %s",
                        escape_unprintable(check.partition, true).c_str(), check.chunk,
                        why.c_str());
        else if (check.expected != actual)
            verify_fail(report,
                        "%s chunk %d (0x%x bytes%s): the main script expects %s, "
                        "the package gives %s",
                        escape_unprintable(check.partition, true).c_str(), check.chunk,
                        check.length, view.encrypted ? ", decrypted" : "",
                        escape_unprintable(check.expected, true).c_str(), actual);
    }
    if (report->problems == before)
        verify_ok(report, "data: all %zu chunks match the main script's digests%s",
                  view.facts.checks.size(), view.encrypted ? " after decryption" : "");
}

}  // namespace

void verify_update(verify_report *report, const char *path, bool tftp)
{
    update_view view;
    load_update_view(path, tftp, &view);
    // With a wrong script key nothing read from the scripts would mean anything, so this one
    // finding replaces all the later checks.
    if (!view.script_key_ok) {
        verify_fail(report, "the package is encrypted, and its init update script does "
                    "not decrypt with the script key: wrong script key (the built-in one, "
                    "or %s when set)", SCRIPT_KEY_ENV);
        return;
    }
    // In a TFTP folder the main script is a file of its own, TFTP0000.BIN, so there is no init
    // script to check and no place within a file to compare.
    if (!tftp) {
        verify_script_image(report, "init update script", view.init);
        verify_main_script_place(report, view);
    }
    verify_script_image(report, tftp ? "main update script TFTP0000.BIN"
                                            : "main update script", view.main);
    // The partitions, digests and key all come from the main script's text. Its absence has just
    // been reported by verify_script_image, which fails an image without text.
    if (!view.main.has_text)
        return;
    for (const std::string &problem : view.facts.problems)
        verify_fail(report, "main update script %s", problem.c_str());
    // Doesn't end the check: verify_data still runs and reports each chunk that it can't digest.
    if (view.encrypted && !view.facts.has_key)
        verify_fail(report, "the package is encrypted, but its main update script "
                    "carries no package key");
    // The table check needs the single-file layout with readable data, header first and main
    // script last. Other packages are judged by their chunk digests alone.
    if (!tftp && !view.encrypted)
        verify_plain_table(report, view);
    verify_data(report, view);
}
