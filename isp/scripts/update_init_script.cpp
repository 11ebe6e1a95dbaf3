// The init update script, carried in the update header's init_script field:
// it settles the storage device, announces the total for the progress
// display, and loads, decrypts and runs the main update script found behind
// the partition data.
#include "scripts/update_package.h"

#include "engine/aes.h"
#include "format/file_size.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/host_command.h"
#include "isp.h"
#include "scripts/flash_script.h"
#include "scripts/script_lines.h"

#include <cstdio>
#include <cstring>

namespace {

// Handed to make_update_script_image as its text writer. It prints data_size_total and
// main_script_size as they stand at that moment, so gen_main_update_script, which sets the second,
// has to run before the init script is made.
void write_init_script_text(FILE *fp, update_package *package)
{
    write_boot_medium_selection(fp);

    write_size_total(fp, package->data_size_total);
    fprintf(fp, "ispkx progress 0x00 0x00\n\n");

    fprintf(fp, "echo Load main update script and run it ...\n");
    write_update_file_offset(fp, ISP_HEADER_SIZE + package->data_size_total);
    write_update_file_fatload(fp, package->main_script_size);
    if (package->encrypted)  // the whole image is one chain run
        fprintf(fp, "aes dec $isp_key_addr0 $isp_ram_addr $isp_ram_addr 0x%x\n",
                package->main_script_size);
    fprintf(fp, "md.b $isp_ram_addr 0x0080 && source $isp_ram_addr\n");
}

// An encrypted package asks twice: once before padding, and again in embed_init_script, which
// therefore copies the padded length and not the length mkimage left.
uint32_t init_image_size(const char *path)
{
    uint64_t size;
    if (!query_file_size(path, &size))
        isp_fail_msg("Error: can't find the init update script image %s\n", path);
    return static_cast<uint32_t>(size);
}

void embed_init_script(update_package *package, const char *image_name)
{
    const uint32_t size = init_image_size(image_name);
    // Tested before the read, because fread puts size bytes straight into the fixed init_script
    // field of the header.
    if (size > SIZE_INIT_SCRIPT)
        isp_fail_msg("\n\n\nSIZE_INIT_SCRIPT is too small\n\n");
    FILE *fp = fopen(image_name, "rb");
    if (!fp || fread(package->header.init_script, 1, size, fp) != size)
        isp_fail_because(2083, "the init update script image %s can't be read whole",
                         image_name);
    fclose(fp);
}

} // namespace

void gen_init_update_script(update_package *package)
{
    char image_name[SIZE_TEMP_NAME];
    temp_name(image_name, sizeof image_name, "tmp_file_init_script");
    if (!make_update_script_image(image_name, "Init update script", package,
                                  write_init_script_text))
        isp_fail_msg("Error: mkimage left no init update script image; the package "
                     "would have no init script.\n");

    // script_key is filled by write_key_block while the main script is composed, so encrypting
    // here also relies on that script having been generated first.
    if (package->encrypted) {
        const uint32_t size = init_image_size(image_name);
        // Rounds up to whole AES blocks of 16 bytes: 1000 gives 1015 & ~15 = 1008, while 1024
        // stays 1024.
        const uint32_t padded = (size + AES_BLOCK_SIZE - 1) & ~(AES_BLOCK_SIZE - 1u);
        extend_file(image_name, padded);
        encrypt_package_piece(image_name, package->script_key);
    }
    embed_init_script(package, image_name);
    remove_file(image_name);
}
