// The init ISP script that the boot loader runs from the image header: it
// picks the storage the image was read from, publishes where the special
// partitions lie in the image, and loads and runs the flash script of the
// main storage.
#include "scripts/flash_script.h"

#include "format/partition_table.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/host_command.h"
#include "isp.h"
#include "scripts/script_image_wrap.h"
#include "scripts/script_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Builds the init script as text, has mkimage wrap it as a script image and copies that image into
// isp_info.header.init_script. make_init_script drives this through two temporary files, one for
// the text and one for the image. Offsets and sizes go into the text as literal numbers, so the
// partition table and the places of the NAND and eMMC scripts must be settled before it is called.
// The $ variables stay unexpanded here and get their values on the unit.
struct special_partition {
    const char *name;
    const char *variable;  // prefix of its _offset/_size_in_ISPBOOOT variables
};

const special_partition special_partitions[] = {
    {"runtime_cfg", "isp_RTCFG"},
    {"tcon", "isp_tcon"},
    {"isp_logo", "isp_logo"},
    {"version_info", "version_info"},
};

void write_init_script_text(FILE *fp, uint32_t nand_size, uint32_t nand_offset,
                            uint32_t emmc_size, uint32_t emmc_offset)
{
    write_boot_medium_selection(fp);
    write_image_places(fp, true);
    fprintf(fp, "ispkx progress 0x00 0x00\n\n");

    fprintf(fp, "if test \"$isp_force_to_abort\" = yes ; then\n");
    fprintf(fp, "    echo isp_force_to_abort\n");
    fprintf(fp, "    exit -1\n");
    fprintf(fp, "fi\n\n");

    fprintf(fp, "echo Load ISP main script and run it ...\n");
    fprintf(fp, "if test \"$isp_main_storage\" = nand ; then\n");
    write_image_fatload(fp, "    ", nand_size, nand_offset);
    fprintf(fp, "elif test \"$isp_main_storage\" = emmc ; then\n");
    write_image_fatload(fp, "    ", emmc_size, emmc_offset);
    fprintf(fp, "else\n");
    fprintf(fp, "    setenv isp_main_storage nand\n");
    write_image_fatload(fp, "    ", nand_size, nand_offset);
    fprintf(fp, "fi\n");
    fprintf(fp, "source $isp_ram_addr\n");
}

}  // namespace

void write_image_places(FILE *fp, bool report_missing)
{
    for (const special_partition &special : special_partitions) {
        const int i = report_missing ? get_partition_info_idx_by_file_name(special.name)
                                     : find_partition_index(special.name);
        if (i < 0)
            continue;
        const partition_info &entry = isp_info.header.partition_info[i];
        fprintf(fp, "setenv %s_offset_in_ISPBOOOT 0x%x\n", special.variable,
                entry.image_offset);
        fprintf(fp, "setenv %s_size_in_ISPBOOOT 0x%x\n\n", special.variable,
                entry.image_size);
    }

    uint32_t total = 0;
    for (const partition_info &entry : isp_info.header.partition_info)
        total += entry.image_size;
    write_size_total(fp, total);
}

void write_boot_medium_selection(FILE *fp)
{
    // The message and the setenv line both print this constant, so they can't drift apart.
    const unsigned fallback_ram_addr = 0x1000000;
    fprintf(fp, "if test \"$isp_if\" = usb ; then\n");
    fprintf(fp, "    echo ISP file from USB storage\n");
    fprintf(fp, "elif test \"$isp_if\" = mmc ; then\n");
    fprintf(fp, "    echo ISP file from SD Card\n");
    fprintf(fp, "elif test \"$isp_if\" = nvm ; then\n");
    fprintf(fp, "    echo ISP file from NVM\n");
    fprintf(fp, "else\n");
    fprintf(fp, "    echo set to USB device 0 and use memory area start from 0x%x\n",
            fallback_ram_addr);
    // The three variables are replaced together, since a device number or address left from an
    // unknown interface need not suit USB.
    fprintf(fp, "    setenv isp_if usb\n");
    fprintf(fp, "    setenv isp_dev 0\n");
    fprintf(fp, "    setenv isp_ram_addr 0x%x\n", fallback_ram_addr);
    // By now isp_if has just been set, so the unit expands this line to "usb start"; it has to
    // follow the setenv.
    fprintf(fp, "    $isp_if start\n");
    fprintf(fp, "fi\n\n");

    fprintf(fp, "fatinfo $isp_if $isp_dev\n");
    fprintf(fp, "fatls   $isp_if $isp_dev /\n\n");
}

void make_init_script(uint32_t nand_script_size, uint32_t nand_script_offset,
                      uint32_t emmc_script_size, uint32_t emmc_script_offset)
{
    char text_name[SIZE_TEMP_NAME], image_name[SIZE_TEMP_NAME];
    temp_name(text_name, sizeof text_name, "tmp2");
    temp_name(image_name, sizeof image_name, "tmp3");

    FILE *fp = fopen(text_name, "w");
    if (!fp)
        isp_fail_msg("Error: Can't create %s for the init script: %s\n", text_name,
                     strerror(errno));
    write_init_script_text(fp, nand_script_size, nand_script_offset,
                           emmc_script_size, emmc_script_offset);
    if (!close_written_stream(fp))
        isp_fail_msg("Error: Can't write %s for the init script: %s\n", text_name,
                     strerror(errno));

    const wrapped_script_image made = wrap_script_text("Init ISP script", text_name,
                                                       image_name);
    require_host_success(made.status, "mkimage (wrapping the init ISP script)", "image");
    uint64_t size;
    if (!query_file_size(image_name, &size))
        isp_fail_msg("Error: mkimage made no init script image (%s)\n",
                     image_name);
    if (size > SIZE_INIT_SCRIPT) {
        // Worded as build logs that are searched for it have always shown it.
        printf("\n\n\nSIZE_INIT_SCRIPT is too small\n\n");
        exit(255);
    }
    FILE *image = fopen(image_name, "rb");
    if (!image || size == 0 || !made.well_formed ||
        fread(isp_info.header.init_script, 1, size, image) != size)
        isp_fail_because(1364, "the init script image %s made by mkimage %s", image_name,
                         size == 0 ? "is empty"
                         : !made.well_formed ? "is no whole script image"
                                             : "can't be read whole");
    fclose(image);
}
