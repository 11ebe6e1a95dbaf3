// isp info FILE [--json] [--nand ...|--emmc ...]: what an ISP image, an
// update file or a TFTP update folder holds, as text or as one JSON
// document; with a unit geometry, whether the image fits that unit.  The package key never
// appears: the values of the key block's "mw.l" lines are masked.
#include "commands/commands.h"

#include "commands/examine.h"
#include "commands/info_tree.h"
#include "commands/verify.h"
#include "engine/keys.h"
#include "format/partition_table.h"
#include "format/script_image.h"
#include "host/failure.h"
#include "host/files.h"
#include "isp.h"
#include "scripts/script_facts.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Collects what is known about one ISP image, update file or TFTP folder in a tree of info_node
// values, then prints that tree as JSON or text. show_file_info sorts the arguments, asks
// examine_kind what the path is and lets isp_image_info or update_info build the root from a
// loaded view, with the *_node helpers supplying the branches. The image branch also reads the
// global isp_info, so load_isp_image_view has to run before those reads. Members print in the
// order they are set, so moving a set call changes the output.
std::string flag_words(uint32_t flags)
{
    static const struct {
        uint32_t bit;
        const char *word;
    } names[] = {{PART_FLAG_BOOT_AREA, "boot_area"},
                 {PART_FLAG_BOOT_AREA_END, "boot_area_end"},
                 {PART_FLAG_LOADER, "loader"}};
    std::string words;
    for (const auto &name : names)
        if (flags & name.bit)
            words += (words.empty() ? "" : ",") + std::string(name.word);
    // Bits without a name are kept as one hexadecimal number after the names, so nothing in the
    // field is lost: the loader flag plus an unnamed bit 0x100 gives "loader,0x100".
    uint32_t unknown = flags & ~(uint32_t)(PART_FLAG_BOOT_AREA | PART_FLAG_BOOT_AREA_END |
                                           PART_FLAG_LOADER);
    if (unknown) {
        char text[16];
        snprintf(text, sizeof text, "0x%x", unknown);
        words += (words.empty() ? "" : ",") + std::string(text);
    }
    return words.empty() ? "-" : words;
}

// The used entries of a header table; `offset_key` names what image_offset
// means there.
info_node table_node(const isp_image_header &header, const char *offset_key)
{
    info_node table = info_array();
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = header.partition_info[i];
        // An empty file name marks an unused slot. Later rows keep their slot number as "index",
        // so gaps in the table stay visible: slots 0 and 2 in use give rows 0 and 2.
        if (entry.file_name[0] == '\0')
            continue;
        info_node &row = table.push(info_object());
        row.set("index", info_number(i));
        row.set("name", info_text(partition_name(entry)));
        row.set(offset_key, info_hex(entry.image_offset));
        row.set("image_size", info_hex(entry.image_size));
        row.set("part_size", info_hex(entry.part_size));
        row.set("part_start", info_hex(entry.part_start));
        row.set("flags", info_hex(entry.flags));
        row.set("flag_names", info_text(flag_words(entry.flags)));
        // strnlen bounds the read to the field, because a digest that fills it or a damaged header
        // may leave no terminating zero.
        row.set("md5", info_text(std::string(entry.md5, strnlen(entry.md5, sizeof entry.md5))));
    }
    return table;
}

// Shared by script_node and located_script_node. When no script image was found, "found" is the
// one member added, since the name, size and checksum results would describe nothing.
void add_image_facts(info_node &node, const script_image &image)
{
    node.set("found", info_bool(image.found));
    if (!image.found)
        return;
    node.set("name", info_text(image.name));
    node.set("image_size", info_hex(image.image_size));
    node.set("header_crc_ok", info_bool(image.header_crc_ok));
    node.set("data_crc_ok", info_bool(image.data_crc_ok));
}

info_node script_node(const script_image &image, bool with_text)
{
    info_node node = info_object();
    add_image_facts(node, image);
    // The key values are masked before the text enters the tree, so JSON and text output both get
    // the masked form. Script text added anywhere else must pass through mask_package_key too.
    if (with_text && image.has_text)
        node.set("text", info_block(mask_package_key(image.text)));
    return node;
}

// A script that no fatload line names gets just "listed": its offset and size are still the zeros
// of script_location and would read like a real position. The script's text is left out even when
// it was read.
info_node located_script_node(const script_location &location)
{
    info_node node = info_object();
    node.set("listed", info_bool(location.listed));
    if (!location.listed)
        return node;
    node.set("offset", info_hex(location.offset));
    node.set("size", info_hex(location.size));
    add_image_facts(node, location.image);
    return node;
}

info_node area_node(uint32_t offset, uint32_t size)
{
    info_node node = info_object();
    node.set("offset", info_hex(offset));
    node.set("size", info_hex(size));
    return node;
}

info_node isp_image_info(const char *path)
{
    // The view holds what was found in the scripts, while the header itself goes into isp_info,
    // which the table and flag members below are read from.
    isp_image_view view;
    load_isp_image_view(path, &view);
    info_node root;
    root.set("kind", info_text("isp_image"));
    root.set("file", info_text(path));
    root.set("file_size", info_hex(view.file_size));
    root.set("header_flags", info_hex(isp_info.header.header_flags));
    root.set("userdata_on_nand", info_bool(isp_info.header.header_flags & HEADER_FLAG_USERDATA));
    root.set("xboot_area", area_node(0, XBOOT_AREA_SIZE));
    root.set("uboot_area", area_node(XBOOT_AREA_SIZE, UBOOT_AREA_SIZE));
    root.set("partitions", table_node(isp_info.header, "image_offset"));

    char part_sizes[SIZE_INIT_SCRIPT];
    compile_string_for_part_sizes(part_sizes, sizeof part_sizes);
    root.set("part_sizes", info_text(part_sizes));

    // This reference points into root's member vector, and the next root.set may move that vector.
    // Everything under "sanity_check" has to be set before root gets another member.
    info_node &sanity = root.set("sanity_check", info_object());
    flash_script_facts nand;
    if (view.nand.image.has_text)
        nand = read_flash_script(view.nand.image.text);
    sanity.set("in_nand_script", info_bool(nand.has_sanity_check));
    if (nand.has_sanity_check) {
        sanity.set("block_size", info_hex(nand.block_size));
        sanity.set("total_size", info_hex(nand.total_size));
    }

    root.set("init_script", script_node(view.init, true));
    root.set("scripts_load_from", info_text("/" + view.output_name));
    // Compares the name in the fatload lines with the last component of the given path, ignoring
    // case as a FAT file system does. Scripts that load "image.bin" match /tmp/IMAGE.BIN, but a
    // renamed copy gives false.
    root.set("scripts_load_this_file",
             info_bool(strcasecmp(view.output_name.c_str(), last_path_component(path)) == 0));
    root.set("nand_script", located_script_node(view.nand));
    root.set("emmc_script", located_script_node(view.emmc));

    info_node &end = root.set("layout_end", info_object());
    end.set("partition_data_end", info_hex(view.data_end));
    // The larger end of the listed scripts, or 0 when neither is listed. The sum is made in 64
    // bits because both fields come from script text: 0xfffff000 + 0x2000 gives 0x100001000, where
    // 32 bits would wrap to 0x1000.
    uint64_t scripts_end = 0;
    for (const script_location *location : {&view.nand, &view.emmc})
        if (location->listed)
            scripts_end = std::max(scripts_end, (uint64_t)location->offset + location->size);
    end.set("last_script_end", info_hex(scripts_end));
    end.set("file_size", info_hex(view.file_size));
    return root;
}

// Numbering starts at 1 because TFTP0000.BIN is the main script, which update_info reports
// separately. The walk ends at the first file whose size can't be queried, so with 0001, 0002 and
// 0004 present the list holds two entries.
info_node tftp_chunks(const char *folder)
{
    info_node chunks = info_array();
    for (unsigned n = 1; n <= 0xFFFF; n++) {
        char name[16];
        snprintf(name, sizeof name, "TFTP%04X.BIN", n);
        uint64_t size;
        if (!query_file_size((std::string(folder) + "/" + name).c_str(), &size))
            break;
        info_node &chunk = chunks.push(info_object());
        chunk.set("file", info_text(name));
        chunk.set("size", info_hex(size));
    }
    return chunks;
}

info_node update_info(const char *path, bool tftp)
{
    update_view view;
    load_update_view(path, tftp, &view);
    // With a failed decryption the loader returned before looking for the main script, so there is
    // nothing further to report. Plain packages and TFTP folders keep the initial true and pass.
    if (!view.script_key_ok)
        isp_fail_msg("Error: %s is encrypted, and its init update script does not "
                     "decrypt with the script key: wrong script key (the built-in "
                     "one, or %s when set).\n", path, SCRIPT_KEY_ENV);
    info_node root;
    root.set("kind", info_text(tftp ? "tftp_folder" : "update_file"));
    root.set("file", info_text(path));
    // The TFTP loader fills in neither an update header nor an init script, so a folder shows its
    // chunk files in place of those members.
    if (tftp) {
        root.set("chunks", tftp_chunks(path));
    } else {
        root.set("file_size", info_hex(view.file_size));
        root.set("encrypted", info_bool(view.encrypted));
        if (!view.encrypted)  // an encrypted package's table is random filler
            root.set("partitions", table_node(view.header, "data_offset"));
        root.set("init_script", script_node(view.init, true));
    }
    info_node &main = root.set("main_script", info_object());
    main.set("listed", info_bool(view.main_listed));
    if (view.main_listed) {
        main.set("offset", info_hex(view.main_offset));
        main.set("size", info_hex(view.main_size));
        // script_node returns an object of its own. Its members are copied up into "main_script",
        // so that "found", "name" and "text" stand beside "offset" and "size" and not one level
        // deeper.
        info_node facts = script_node(view.main, true);
        for (auto &member : facts.members)
            main.members.push_back(member);
    }
    info_node &names = root.set("partitions_updated", info_array());
    for (const std::string &name : view.facts.partitions)
        names.push(info_text(name));
    // For an update file the total is the one the init script announces. The TFTP loader never
    // parses an init script and leaves view.size_total at 0, so there the main script's own figure
    // is used.
    root.set("data_size_total", info_hex(tftp ? view.facts.size_total : view.size_total));
    root.set("part_sizes", info_text(view.facts.part_sizes));
    return root;
}

// The findings of `isp verify` with the same unit geometry.
info_node unit_fit_node(const unit_geometry &unit)
{
    info_node node = info_object();
    node.set("medium", info_text(unit.medium == UNIT_NAND ? "nand" : "emmc"));
    node.set("size", info_hex(unit.size));
    if (unit.medium == UNIT_NAND) {
        node.set("erase_block", info_hex(unit.erase_block));
        node.set("bad_blocks", info_number(unit.bad_blocks));
    }
    // One failed finding makes the verdict false, yet the loop goes on so that the list shows all
    // findings. With no findings the verdict stays true.
    bool fits = true;
    info_node &checks = node.set("checks", info_array());
    for (const fit_finding &finding : unit_fit(unit)) {
        info_node &check = checks.push(info_object());
        check.set("ok", info_bool(finding.ok));
        check.set("finding", info_text(finding.text));
        fits = fits && finding.ok;
    }
    node.set("fits", info_bool(fits));
    return node;
}

}  // namespace

void print_failure_as_json(const char *message, int failure_point, const char *reason)
{
    // Messages are worded for a terminal, as in "Error: ...\n", so surrounding white space is cut
    // off. The casts matter because isspace is undefined for negative char values.
    std::string text = message;
    while (!text.empty() && isspace((unsigned char)text.back()))
        text.pop_back();
    while (!text.empty() && isspace((unsigned char)text.front()))
        text.erase(0, 1);
    info_node root;
    root.set("kind", info_text("error"));
    root.set("message", info_text(text));
    // A failure point of 0 and an empty reason both mean "none", and the member is left out.
    // `reason` is read without a check, so it must not be null.
    if (failure_point)
        root.set("failure_point", info_number((uint64_t)failure_point));
    if (reason[0])
        root.set("reason", info_text(reason));
    print_info_json(root);
}

int show_file_info(int argc, char **argv)
{
    if (argc < 3)
        fail_with_usage(argv, "FILE [--json] [--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] | "
                        "--emmc SIZE]",
                        "FILE is an ISP image, an update file or a TFTP update folder; "
                        "with --nand or --emmc, whether an ISP image fits a unit of that "
                        "geometry.");
    // Options before or after the file.
    bool json = false;
    unit_geometry unit;
    std::vector<const char *> files;
    for (int i = 2; i < argc; i++) {
        // A second --json is not taken here; if take_unit_option declines it as well, it lands in
        // `files` and the count check refuses the command line. take_unit_option gets the address
        // of i so that it can step over an option's value.
        if (strcmp(argv[i], "--json") == 0 && !json)
            json = true;
        else if (!take_unit_option(argc, argv, &i, &unit))
            files.push_back(argv[i]);
    }
    // Set after the loop, so --json works before or after the file name, and ahead of the checks
    // below, so that their failures come out as JSON too.
    if (json)
        print_failures_with(print_failure_as_json);
    if (files.size() != 1)
        isp_fail_msg("Error: %s takes one file and the options --json and --nand or "
                     "--emmc; usage: %s %s FILE [--json] [--nand SIZE[,ERASE_BLOCK"
                     "[,BAD_BLOCKS]] | --emmc SIZE]\n", argv[1], argv[0], argv[1]);
    const char *path = files[0];
    const examined_kind kind = examine_kind(path);
    if (unit.medium != UNIT_NONE && kind != EXAMINED_ISP_IMAGE)
        refuse_unit_for_package(path);
    info_node root;
    switch (kind) {
    case EXAMINED_ISP_IMAGE:
        root = isp_image_info(path);
        // Has to follow isp_image_info: unit_fit is handed the geometry alone, and by now the
        // image's header is in isp_info.
        if (unit.medium != UNIT_NONE)
            root.set("unit_fit", unit_fit_node(unit));
        break;
    case EXAMINED_UPDATE_FILE:
        root = update_info(path, false);
        break;
    case EXAMINED_TFTP_FOLDER:
        root = update_info(path, true);
        break;
    }
    // Nothing is printed until the tree is complete, so a failure while reading does not leave
    // half a document in front of the error.
    if (json)
        print_info_json(root);
    else
        print_info_text(root);
    // Bad checksums or an image that does not fit are part of the report and leave the status at
    // 0.
    return 0;
}
