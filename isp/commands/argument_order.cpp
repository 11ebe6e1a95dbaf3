// Arguments given in the wrong order: a line after the failure's message
// that names the argument and the order expected, where the files make the
// mistake plain.
#include "commands/argument_order.h"

#include "commands/examine.h"
#include "format/arguments.h"
#include "format/file_size.h"
#include "host/failure.h"
#include "host/files.h"
#include "isp.h"
#include "scripts/update_package.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string hint_text;

void print_message_and_hint(const char *message, int, const char *)
{
    fputs(message, stdout);
    printf("%s\n", hint_text.c_str());
}

bool is_isp_image(const char *path)
{
    return signature_at(path, ISP_HEADER_OFFSET);
}

// "NAME, given as ROLE, WHAT", joined to the facts found before by "; ".
void add_fact(std::string *facts, const char *name, const char *role, const std::string &what)
{
    *facts += (facts->empty() ? "" : "; ") + printable_name(name) + ", given as " + role +
              ", " + what;
}

std::string hint_from(const std::string &facts, const std::string &order)
{
    return "The arguments look out of order: " + facts + ". The order is: " + order;
}

bool is_mode_word(const char *word)
{
    return strcmp(word, "aes_none") == 0 || strcmp(word, "aes_random") == 0 ||
           strncmp(word, "--pass-file=", 12) == 0 || strncmp(word, "--pass-env=", 11) == 0;
}

}  // namespace

std::string pack_order_hint(int argc, char **argv)
{
    if (argc < 5)
        return "";
    const struct {
        const char *role;
        uint64_t area;
    } boot_loaders[] = {{"XBOOT", XBOOT_AREA_SIZE}, {"UBOOT", UBOOT_AREA_SIZE}};
    std::string images, refused;
    for (int i = 0; i < 2; i++) {
        const char *path = argv[3 + i];
        uint64_t size;
        if (is_isp_image(path))
            add_fact(&images, path, boot_loaders[i].role, "is an ISP image");
        else if (!query_file_size(path, &size))
            add_fact(&refused, path, boot_loaders[i].role, "does not exist");
        else if (round_up_to_kib(size) > boot_loaders[i].area)
            add_fact(&refused, path, boot_loaders[i].role,
                     "is larger than its area of " +
                         std::to_string(boot_loaders[i].area / 1024) + " KiB");
    }
    std::string facts = images;
    if (facts.empty()) {
        // A boot loader that is refused is only a sign of the order when
        // the output is a file already, which packing would replace.
        uint64_t size;
        if (refused.empty() || !query_file_size(argv[2], &size) || is_isp_image(argv[2]))
            return "";
        facts = refused;
        add_fact(&facts, argv[2], "OUTPUT", "is an existing file and no ISP image");
    }
    return hint_from(facts, "pack_image OUTPUT XBOOT UBOOT [PARTITION_FILE PART_SIZE]...");
}

std::string update_order_hint(int argc, char **argv, int variant)
{
    if (argc < 5 || is_isp_image(argv[3]))
        return "";
    const char *const output_role =
        variant == UPDATE_VARIANT_TFTP ? "OUTPUT_FOLDER" : "UPDATE_FILE";
    std::string facts;
    if (is_isp_image(argv[2]))
        add_fact(&facts, argv[2], "MODE", "is an ISP image");
    if (is_mode_word(argv[3]))
        add_fact(&facts, argv[3], "IMAGE", "is an encryption mode");
    if (is_isp_image(argv[4]))
        add_fact(&facts, argv[4], output_role, "is an ISP image");
    if (facts.empty())
        return "";
    return hint_from(facts, std::string(argv[1]) + " MODE IMAGE " + output_role +
                                " [PARTITION]...");
}

void hint_after_failure(const std::string &hint)
{
    hint_text = hint;
    print_failures_with(hint.empty() ? nullptr : print_message_and_hint);
}
