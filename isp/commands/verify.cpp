// isp verify FILE: everything about an ISP image that can be checked without
// a unit: the table, the stored digests, the flash scripts' digests and
// sizes, the script images' CRC32s and the init script's fatload lines.
#include "commands/verify.h"

#include "commands/commands.h"
#include "commands/examine.h"
#include "engine/digest.h"
#include "format/arguments.h"
#include "format/header.h"
#include "format/partition_table.h"
#include "format/script_image.h"
#include "host/failure.h"
#include "host/files.h"
#include "isp.h"
#include "scripts/script_facts.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// A finding is one line: a name or text from the file that holds a line
// end or another control character is shown with it as "\xNN", so that it
// can't forge lines of its own.
void print_finding(verify_report *report, const char *prefix, const char *fmt,
                   va_list ap)
{
    // Both verify_ok and verify_fail end up here, so checks counts printed findings, not things
    // compared. A group of comparisons that all hold adds one "ok" line, while each mismatch in it
    // adds a line of its own. The total in the summary therefore varies with the outcome.
    report->checks++;
    char *text = nullptr;
    // After a failed vasprintf the pointer's content is undefined, so it is set back to null. The
    // finding is then still counted and printed with its prefix alone, and free() gets a null
    // pointer, which it accepts.
    if (vasprintf(&text, fmt, ap) < 0)
        text = nullptr;
    printf("%s%s\n", prefix, text ? printable_name(text).c_str() : "");
    free(text);
}

// Needs the raw name from the table, since a printable form may spell some characters differently.
// Refused are the empty name, "." and "..", and a name with a "/", such as "a/b".
bool is_plain_file_name(const char *name)
{
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           !strchr(name, '/');
}

// The flags packing gives the entry at `index`.
uint32_t packed_flags(int index)
{
    // Entries 0 and 1 get the boot-area and loader flags, entry 2 the boot-area and boot-area-end
    // flags, and entries from 3 on get 0. The position in the table decides, not the name.
    if (index > 2)
        return 0;
    return PART_FLAG_BOOT_AREA | (index < 2 ? PART_FLAG_LOADER : PART_FLAG_BOOT_AREA_END);
}

void verify_flags(verify_report *report)
{
    // The problem count on entry is compared with the one at the end: the "ok" line comes out when
    // nothing in between called verify_fail. The other checks here use the same pattern, so a
    // failure reported by other means would leave a wrong "ok" line.
    int before = report->problems;
    if (isp_info.header.header_flags != HEADER_FLAG_USERDATA)
        verify_fail(report, "header flags are 0x%x; packing sets 0x%x",
                    isp_info.header.header_flags, HEADER_FLAG_USERDATA);
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        // Unused entries, those with an empty file name, are passed over whatever their flags
        // hold.
        if (entry.file_name[0] != '\0' && entry.flags != packed_flags(i))
            verify_fail(report, "entry %d (%s) has flags 0x%x; packing gives it 0x%x", i,
                        shown_name(entry).c_str(), entry.flags, packed_flags(i));
    }
    if (report->problems == before)
        verify_ok(report, "header flags and boot-area flags are where packing puts them");
}

// Takes every entry's digest and those of the chunks the flash scripts
// verify from one read of its data, on all cores, so that the checks below
// find them in the digest cache.  Ranges that can't be digested are left to
// the checks, which report them.
void prefetch_entry_digests(const isp_image_view &view)
{
    std::vector<md5_request> requests;
    for (const partition_info &entry : isp_info.header.partition_info) {
        // The sum is formed in 64 bits. In 32 bits, offset 0xfffffc00 plus size 0x800 would wrap
        // to 0x400 and pass the test against the file size; here it gives 0x100000400 and the
        // entry is skipped.
        uint64_t end = (uint64_t)entry.image_offset + entry.image_size;
        if (entry.file_name[0] == '\0' || entry.image_size == 0 ||
            entry.image_offset % IMAGE_ALIGNMENT != 0 || end > view.file_size ||
            end > UINT32_MAX)
            continue;
        md5_request request = {view.path, entry.image_offset, entry.image_size};
        // Chunks and the entire range are requested together because two later checks use them:
        // verify_flash_script compares chunk digests, verify_stored_digests the digest of the
        // entire entry. The chunk size has to be the one the flash scripts use, or the cached
        // digests would be for other ranges than those asked for.
        request.chunk = SCRIPT_CHUNK_SIZE;
        request.with_range = true;
        requests.push_back(request);
    }
    md5sum_prefetch(requests.data(), (int)requests.size());
}

void verify_stored_digests(verify_report *report, const isp_image_view &view)
{
    int before = report->problems, count = 0;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        if (entry.file_name[0] == '\0')
            continue;
        char actual[SIZE_MD5_TEXT];
        std::string why;
        // The digest field is read up to its own size at most, since a damaged table may fill it
        // without a terminating zero. An empty or shortened digest simply fails the comparison
        // below.
        std::string stored(entry.md5, strnlen(entry.md5, sizeof entry.md5));
        // On failure the reason is in `why` and `actual` must not be used, which is why this case
        // comes before the comparison.
        if (!range_digest(view.path, view.file_size, entry.image_offset, entry.image_size,
                          actual, &why))
            verify_fail(report, "entry %d (%s): its data can't be digested: the range %s",
                        i, shown_name(entry).c_str(), why.c_str());
        else if (stored != actual)
            verify_fail(report, "entry %d (%s): its data give the digest %s, the table "
                        "stores %s", i, shown_name(entry).c_str(), actual,
                        escape_unprintable(stored, true).c_str());
        // Failed entries are counted too, which does no harm: the count is printed when no entry
        // failed.
        count++;
    }
    if (report->problems == before)
        verify_ok(report, "stored digests: all %d entries match their data", count);
}

// The script image that the init script loads for one medium: there, whole,
// where the layout puts it.
void verify_script_location(verify_report *report, const char *what,
                            const script_location &location, uint64_t expected_offset)
{
    // Without a fatload line there is no offset or size to judge, so the function stops with this
    // one finding and doesn't go on to the image's CRC32s.
    if (!location.listed) {
        verify_fail(report, "init script: no fatload line for the %s", what);
        return;
    }
    // The chain reports the first thing wrong with the location and no more; the image's own state
    // gets a separate line below. The loaded size may exceed the image, which leaves room for
    // padding: an image of 0x1234 bytes loaded with 0x1400 passes, as 0x1400 is five whole KiB,
    // while 0x1000 would cut off its end.
    if (location.offset != expected_offset)
        verify_fail(report, "init script: the %s is loaded from 0x%x; it lies at 0x%" PRIx64,
                    what, location.offset, expected_offset);
    else if (location.image.found && location.image.image_size > location.size)
        verify_fail(report, "init script: the %s is loaded with 0x%x bytes; its image "
                    "has 0x%" PRIx64, what, location.size, location.image.image_size);
    else if (location.size % IMAGE_ALIGNMENT != 0)
        verify_fail(report, "init script: the %s is loaded with 0x%x bytes, not whole KiB",
                    what, location.size);
    else
        verify_ok(report, "init script: loads the %s from 0x%x, 0x%x bytes", what,
                  location.offset, location.size);
    verify_script_image(report, what, location.image);
}

void verify_layout(verify_report *report, const isp_image_view &view)
{
    verify_script_image(report, "init script", view.init);
    if (!view.fatloads_agree)
        verify_fail(report, "init script: its fatload lines for one medium differ");
    // The NAND script has to begin right where the partition data end, and the eMMC script right
    // behind the NAND script. The second place comes from the init script's own figures: a NAND
    // script at 0x900000 with 0x1400 bytes puts the eMMC script at 0x901400. A wrong NAND offset
    // or size can thus cause a finding for the eMMC script as well.
    verify_script_location(report, "NAND script", view.nand, view.data_end);
    verify_script_location(report, "eMMC script", view.emmc,
                           (uint64_t)view.nand.offset + view.nand.size);
    // The eMMC script is the last part of the image, so its end has to be the file's end exactly.
    // Extra bytes behind it fail as well as a short file, but only a short file gets the "cut
    // short" remark. Without an eMMC fatload line the comparison is left out, as that line's
    // absence is already a finding.
    uint64_t end = (uint64_t)view.emmc.offset + view.emmc.size;
    if (view.emmc.listed && end != view.file_size)
        verify_fail(report, "the file is 0x%" PRIx64 " bytes; its last script image ends "
                    "at 0x%" PRIx64 "%s", view.file_size, end,
                    end > view.file_size ? ": the file is cut short" : "");
    else if (view.emmc.listed)
        verify_ok(report, "the file ends where its last script image ends (0x%" PRIx64 ")",
                  end);
}

// The unit reads the image by the file name its scripts load, from the root
// of its storage: a file under another name (renamed, or packed with a
// folder in the name the scripts load) is not found there.
void verify_loaded_name(verify_report *report, const isp_image_view &view)
{
    // Collects the names from the view's output name and from both flash scripts, duplicates
    // included. The first one found serves as the reference for the others.
    std::vector<std::string> names;
    if (!view.output_name.empty())
        names.push_back(view.output_name);
    for (const script_location *location : {&view.nand, &view.emmc})
        if (location->image.has_text)
            for (const std::string &name : read_flash_script(location->image.text).loaded_names)
                names.push_back(name);
    if (names.empty())
        return;  // no fatload line: reported with the layout
    const std::string own = last_path_component(view.path);
    // The scripts have to agree to the letter, unlike the comparison with the file's own name
    // below. The first difference ends the check, because there is then no single name to hold
    // against the file.
    for (const std::string &name : names)
        if (name != names[0]) {
            verify_fail(report, "the scripts load the image under two names, /%s and /%s",
                        names[0].c_str(), name.c_str());
            return;
        }
    // Letter case is ignored first and looked at second. If the scripts load /IMAGE.BIN, a file
    // named image.bin gets an "ok" line that mentions the case, IMAGE.BIN a plain one, and "image
    // (1).bin" fails.
    if (strcasecmp(names[0].c_str(), own.c_str()) != 0)
        verify_fail(report, "the scripts load the image as /%s, but this file is named %s: "
                    "the unit reads the image by that name from the root of its storage "
                    "and would not find this file", names[0].c_str(), own.c_str());
    else if (names[0] != own)
        verify_ok(report, "the scripts load the image as /%s, the name of this file (in "
                  "another letter case, which the unit's FAT storage does not tell "
                  "apart)", names[0].c_str());
    else
        verify_ok(report, "the scripts load the image as /%s, the name of this file",
                  own.c_str());
}

// Holds what one flash script says against two sources: its chunk digests against the bytes in the
// file, its part_sizes and sanity-check values against the table. The table has to be loaded into
// isp_info by then.
void verify_flash_script(verify_report *report, const char *what,
                         const isp_image_view &view, const script_image &image, bool nand)
{
    if (!image.has_text)
        return;  // reported with the image
    flash_script_facts facts = read_flash_script(image.text);
    for (const std::string &problem : facts.problems)
        verify_fail(report, "%s %s", what, problem.c_str());
    // Taken after the parse problems are reported, so that the "ok" line for the digests depends
    // on the digest comparisons alone.
    int before = report->problems;
    for (const chunk_check &check : facts.checks) {
        char actual[SIZE_MD5_TEXT];
        std::string why;
        // The offset and length come from the script's text and may point outside the file; such a
        // range is reported with its reason and the loop goes on to the next chunk.
        if (!range_digest(view.path, view.file_size, check.offset, check.length, actual, &why))
            verify_fail(report, "%s: entry %d (%s) chunk %d: the range %s", what, check.entry,
                        escape_unprintable(check.partition, true).c_str(), check.chunk,
                        why.c_str());
        else if (check.expected != actual)
            verify_fail(report,
                        "%s: entry %d (%s) chunk %d (0x%x bytes at 0x%" PRIx64 "): "
                        "the script expects %s, the image gives %s",
                        what, check.entry, escape_unprintable(check.partition, true).c_str(),
                        check.chunk, check.length, check.offset,
                        escape_unprintable(check.expected, true).c_str(), actual);
    }
    if (report->problems == before)
        verify_ok(report, "%s: all %zu digest comparisons match their chunks", what,
                  facts.checks.size());

    char part_sizes[SIZE_INIT_SCRIPT];
    // Builds the string afresh from the table and compares it as text, so a difference in order or
    // spelling counts as much as one in a size.
    compile_string_for_part_sizes(part_sizes, sizeof part_sizes);
    if (!facts.has_part_sizes || facts.part_sizes != part_sizes)
        verify_fail(report, "%s saves part_sizes \"%s\"; the table gives \"%s\"", what,
                    escape_unprintable(facts.part_sizes, true).c_str(), part_sizes);
    else
        verify_ok(report, "%s: saves the table's part_sizes", what);
    // The sanity check on block size and total size belongs to the NAND script, so the eMMC script
    // is done here.
    if (!nand)
        return;
    // Both values are calculated from the table and have to match the script's exactly; a script
    // with larger values than required fails too.
    uint32_t block = cal_block_size_required(), total = cal_total_nand_size_required();
    if (!facts.has_sanity_check || facts.block_size != block || facts.total_size != total)
        verify_fail(report, "%s hands the sanity check 0x%x 0x%x; the table requires "
                    "0x%x 0x%x", what, facts.block_size, facts.total_size, block, total);
    else
        verify_ok(report, "%s: hands the sanity check the block size 0x%x and the total "
                  "size 0x%x that the table requires", what, block, total);
}

}  // namespace

void verify_ok(verify_report *report, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    print_finding(report, "ok: ", fmt, ap);
    va_end(ap);
}

void verify_fail(verify_report *report, const char *fmt, ...)
{
    // The problem count goes up here and the check count in print_finding, so each failure counts
    // in both and problems can't exceed checks.
    report->problems++;
    va_list ap;
    va_start(ap, fmt);
    print_finding(report, "FAIL: ", fmt, ap);
    va_end(ap);
}

void verify_script_image(verify_report *report, const char *what,
                         const script_image &image)
{
    // One finding per image, whichever case applies. A missing image comes first, since its CRC32
    // flags and name would say nothing. Text is required as well: an image whose CRC32s both hold
    // still fails without it.
    if (!image.found)
        verify_fail(report, "%s: no script image there", what);
    else if (!image.header_crc_ok || !image.data_crc_ok || !image.has_text)
        verify_fail(
            report, "%s (\"%s\"): header CRC32 %s, data CRC32 %s%s", what,
            escape_unprintable(image.name, true).c_str(), image.header_crc_ok ? "holds" : "BROKEN",
            image.data_crc_ok ? "holds" : "BROKEN", image.has_text ? "" : ", no script text");
    else
        verify_ok(report, "%s (\"%s\"): both CRC32s hold", what,
                  escape_unprintable(image.name, true).c_str());
}

std::string shown_name(const partition_info &entry)
{
    return printable_name(partition_name(entry));
}

uint64_t verify_table(verify_report *report, const isp_image_header &header,
                      uint64_t first_offset, uint64_t data_end, const char *where)
{
    int before = report->problems, used = 0;
    // `next` is where the coming entry has to start, and `previous` the index of the last used
    // entry, or -1 before the first. Unused entries change neither.
    uint64_t next = first_offset;
    int previous = -1;
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = header.partition_info[i];
        char name[SIZE_PARTITION_NAME];
        read_partition_name(&entry, name);
        if (name[0] == '\0')
            continue;
        std::string shown = shown_name(entry);
        // `used` holds the number of used entries before this one, which equals the index as long
        // as there is no hole. With entries 0, 1 and 3 in use, entry 3 finds 2 and is reported;
        // entry 4 would then find 3 and be reported too.
        if (used++ != i)
            verify_fail(report, "entry %d (%s) follows an unused entry", i, shown.c_str());
        if (!is_plain_file_name(name))
            verify_fail(report, "entry %d is named \"%s\", which is no plain file name", i,
                        shown.c_str());
        uint64_t start = entry.image_offset, end = start + entry.image_size;
        if (start % IMAGE_ALIGNMENT != 0 || entry.image_size % IMAGE_ALIGNMENT != 0)
            verify_fail(report, "entry %d (%s): offset 0x%" PRIx64 " or size 0x%x is not "
                        "a multiple of 1 KiB", i, shown.c_str(), start, entry.image_size);
        // If the entry before ends at 0x5000, a start at 0x4c00 is an overlap and one at 0x5400 a
        // gap. A first entry that starts too low has no predecessor to name, so it takes the
        // second branch.
        if (start < next && previous >= 0)
            verify_fail(report, "entry %d (%s) at 0x%" PRIx64 " overlaps entry %d (%s), "
                        "which ends at 0x%" PRIx64, i, shown.c_str(), start, previous,
                        shown_name(header.partition_info[previous]).c_str(), next);
        else if (start != next)
            verify_fail(report, "entry %d (%s) starts at 0x%" PRIx64 "; the data before "
                        "it end at 0x%" PRIx64, i, shown.c_str(), start, next);
        if (end > data_end)
            verify_fail(report, "entry %d (%s) ends at 0x%" PRIx64 ", beyond %s at 0x%" PRIx64,
                        i, shown.c_str(), end, where, data_end);
        if (entry.image_size > entry.part_size)
            verify_fail(report, "entry %d (%s): image size 0x%x is above its part size 0x%x",
                        i, shown.c_str(), entry.image_size, entry.part_size);
        // Goes on from where this entry really ends, even if it was misplaced. One wrong offset
        // can therefore give two findings, for the entry itself and for the one behind it.
        next = end;
        previous = i;
    }
    if (report->problems == before)
        verify_ok(report, "table: %d entries in order without gaps, aligned to 1 KiB, "
                  "inside %s, image sizes within part sizes", used, where);
    // With no used entry this is still `first_offset`, so a caller that subtracts the start gets 0
    // bytes.
    return next;
}

void verify_isp_image(verify_report *report, const char *path, const unit_geometry &unit)
{
    isp_image_view view;
    // Has to come first: the checks below take the table from isp_info and the script images and
    // locations from the view.
    load_isp_image_view(path, &view);
    // The data end where the NAND script image begins, or at the file's end.
    uint64_t data_limit = view.nand.listed ? std::min<uint64_t>(view.nand.offset,
                                                                view.file_size)
                                           : view.file_size;
    // The limit is capped at the file size, so a fatload offset beyond the end of the file can't
    // make room for entries that the file doesn't hold.
    verify_table(report, isp_info.header, FIRST_PARTITION_OFFSET, data_limit,
                 "the partition data");
    verify_flags(report);
    prefetch_entry_digests(view);
    verify_stored_digests(report, view);
    verify_layout(report, view);
    verify_loaded_name(report, view);
    verify_flash_script(report, "NAND script", view, view.nand.image, true);
    verify_flash_script(report, "eMMC script", view, view.emmc.image, false);
    verify_fit(report, unit);
    // Printed directly and not through verify_ok, so the note doesn't count as a check.
    printf("note: the first MiB (the xboot area 0x0-0xffff and the uboot area "
           "0x10000-0xfffff) carries no digest in the image and is not checked\n");
}

int verify_file(int argc, char **argv)
{
    if (argc < 3)
        fail_with_usage(argv, "FILE [--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] | --emmc SIZE]",
                        "FILE is an ISP image, an update file or a TFTP update folder; "
                        "with --nand or --emmc, an ISP image is also checked against a "
                        "unit of that geometry.");
    unit_geometry unit;
    std::vector<const char *> files;
    // take_unit_option gets the address of `i` because the option's value may be the next
    // argument, which must not be taken for a file name.
    for (int i = 2; i < argc; i++)
        if (!take_unit_option(argc, argv, &i, &unit))
            files.push_back(argv[i]);
    // Also catches a call with options but no file: "verify --nand SIZE" has four arguments and
    // gets past the first test.
    if (files.size() != 1)
        isp_fail_msg("Error: %s takes one file; usage: %s %s FILE [--nand SIZE[,ERASE_BLOCK"
                     "[,BAD_BLOCKS]] | --emmc SIZE]\n", argv[1], argv[0], argv[1]);
    const char *path = files[0];
    const examined_kind kind = examine_kind(path);
    // Refused before any check runs, so no findings are printed for a package given with a unit
    // geometry.
    if (unit.medium != UNIT_NONE && kind != EXAMINED_ISP_IMAGE)
        refuse_unit_for_package(path);
    verify_report report;
    switch (kind) {
    case EXAMINED_ISP_IMAGE:
        verify_isp_image(&report, path, unit);
        break;
    case EXAMINED_UPDATE_FILE:
        verify_update(&report, path, false);
        break;
    case EXAMINED_TFTP_FOLDER:
        verify_update(&report, path, true);
        break;
    }
    // The summary doesn't pass through print_finding, so control characters in the path have to be
    // made printable here.
    const std::string shown = printable_name(path);
    if (report.problems == 0)
        printf("\n%s: all %d checks hold.\n", shown.c_str(), report.checks);
    else
        printf("\n%s: %d of %d checks failed.\n", shown.c_str(), report.problems,
               report.checks);
    // One failed check is enough for exit status 255, so scripts can rely on the status without
    // reading the lines.
    return report.problems == 0 ? 0 : 255;
}
