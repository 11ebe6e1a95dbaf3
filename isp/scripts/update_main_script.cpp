// The main update script: the boot-loader script that checks the unit's
// partition layout, loads the package key, and erases, loads, decrypts,
// writes and read-back-verifies every chosen partition in 2 MiB chunks, on
// NAND or eMMC.
#include "scripts/update_package.h"

#include "engine/aes.h"
#include "engine/digest.h"
#include "engine/keys.h"
#include "format/arguments.h"
#include "format/file_size.h"
#include "format/header.h"
#include "format/partition_table.h"
#include "host/failure.h"
#include "host/files.h"
#include "isp.h"
#include "scripts/flash_script.h"
#include "scripts/script_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void write_layout_guard(FILE *fp, const char *part_sizes)
{
    fprintf(fp, "echo Check original sizes of partitions ...\n");
    fprintf(fp, "printenv part_sizes\n");
    write_layout_comparison(fp, part_sizes);
    fprintf(fp, "    echo part_sizes is as expected.\n");
    fprintf(fp, "else\n");
    fprintf(fp, "    echo part_sizes is different!\n");
    fprintf(fp, "    echo new part_sizes = %s\n", part_sizes);
    fprintf(fp, "    exit -1\n");
    fprintf(fp, "fi\n\n");
}

void write_key_block(FILE *fp, update_package *package)
{
    build_script_key(reinterpret_cast<const uint8_t *>(package->header.signature),
                     package->script_key);
    for (int group = 0; group < 4; group++) {
        char word[SIZE_KEY_WORD_TEXT];
        u32_value_to_string(package->package_key + 4 * group, word);
        write_key_word(fp, group, word);
    }
    fprintf(fp, "\n");
}

void write_storage_selection(FILE *fp)
{
    fprintf(fp, "if test \"$isp_main_storage\" = nand ; then\n");
    fprintf(fp, "    printenv isp_main_storage\n");
    fprintf(fp, "elif test \"$isp_main_storage\" = emmc ; then\n");
    fprintf(fp, "    printenv isp_main_storage\n");
    fprintf(fp, "else\n");
    fprintf(fp, "    setenv isp_main_storage nand\n");
    fprintf(fp, "fi\n");
    fprintf(fp, "\n");
}

// One storage branch: the NAND command, or the eMMC block selection and its
// transfer command; each printed before it runs.
void write_storage_branch(FILE *fp, const char *nand, const char *emmc_block,
                          const char *emmc_transfer)
{
    fprintf(fp, "if test \"$isp_main_storage\" = nand ; then\n");
    fprintf(fp, "    echo %s\n", nand);
    fprintf(fp, "    %s\n", nand);
    fprintf(fp, "elif test \"$isp_main_storage\" = emmc ; then\n");
    fprintf(fp, "    echo %s\n", emmc_block);
    fprintf(fp, "    %s\n", emmc_block);
    fprintf(fp, "    echo %s\n", emmc_transfer);
    fprintf(fp, "    %s\n", emmc_transfer);
    fprintf(fp, "fi\n");
}

void write_load(FILE *fp, const update_package *package, uint32_t data_offset,
                uint32_t length, uint32_t tftp_chunk)
{
    if (package->variant == UPDATE_VARIANT_TFTP) {
        write_tftp_download(fp, tftp_chunk);
        return;
    }
    write_update_file_offset(fp, data_offset);
    write_update_file_fatload(fp, length);
}

// Each 1 MiB piece of a chunk was one chain run when it was encrypted.
void write_decrypt(FILE *fp, uint32_t length)
{
    fprintf(fp, "\nsetexpr isp_dec_addr ${isp_ram_addr} + 0x0000 && "
                "setenv isp_dec_addr 0x${isp_dec_addr}\n\n");
    for (uint32_t done = 0; done < length; ) {
        const uint32_t piece = length - done < AES_SEGMENT_SIZE ? length - done
                                                                : AES_SEGMENT_SIZE;
        char command[128];
        snprintf(command, sizeof command,
                 "aes dec ${isp_key_addr0} ${isp_dec_addr} ${isp_dec_addr} 0x%x", piece);
        fprintf(fp, "echo %s\n", command);
        fprintf(fp, "%s\n", command);
        fprintf(fp, "setexpr isp_dec_addr ${isp_dec_addr} + 0x%x && "
                    "setenv isp_dec_addr 0x${isp_dec_addr}\n\n",
                piece);
        done += piece;
    }
}

// Write ("write") or read-back ("read") of one chunk.  Only the first chunk
// names the partition; later ones continue where the previous one ended.
void write_transfer(FILE *fp, const char *direction, const partition_info &entry,
                    const char *name, uint32_t offset, uint32_t length)
{
    const bool boot_area = entry.flags & PART_FLAG_BOOT_AREA;
    char nand[160], emmc_block[96], emmc_transfer[96];
    if (offset == 0)
        snprintf(nand, sizeof nand, "nand %s%s $isp_ram_addr %s 0x%x", direction,
                 boot_area ? ".bblk" : "", name, length);
    else
        snprintf(nand, sizeof nand, "nand %s $isp_ram_addr $isp_addr_nand_%s_next 0x%x",
                 direction, direction, length);
    snprintf(emmc_block, sizeof emmc_block, "ispkx set_emmc_blk %s 0x%x", name,
             block_count(offset));
    snprintf(emmc_transfer, sizeof emmc_transfer, "mmc %s $isp_ram_addr $isp_emmc_blk 0x%x",
             direction, block_count(length));
    write_storage_branch(fp, nand, emmc_block, emmc_transfer);
}

void write_partition_block(FILE *fp, const update_package *package,
                           const partition_info &entry, uint32_t *tftp_chunk)
{
    char name[SIZE_PARTITION_NAME];
    read_partition_name(&entry, name);

    write_partition_announcement(fp, "Updating", name);
    fprintf(fp, "\n");
    fprintf(fp, "if test \"$isp_main_storage\" = nand ; then\n");
    fprintf(fp, "    nand erase.part %s\n", name);
    fprintf(fp, "elif test \"$isp_main_storage\" = emmc ; then\n");
    fprintf(fp, "    echo\n");
    fprintf(fp, "fi\n");

    for_each_chunk(entry.image_size, [&](uint32_t o, uint32_t c) {
        // The boot area is written by one .bblk command: it can't continue.
        if (o > 0 && (entry.flags & PART_FLAG_BOOT_AREA))
            isp_fail_because(1862, "the boot-area partition %s has 0x%x bytes; the unit "
                             "writes a boot-area partition in one chunk of at most 0x%x",
                             printable_name(name).c_str(), entry.image_size,
                             SCRIPT_CHUNK_SIZE);
        write_load(fp, package, entry.image_offset + o, c, (*tftp_chunk)++);
        if (package->encrypted)
            write_decrypt(fp, c);
        write_transfer(fp, "write", entry, name, o, c);
        fprintf(fp, "ispkx progress 0x%x 0x00\n\n", c);
    });

    fprintf(fp, "\nmw.b $isp_ram_addr 0x00 0x%x\n\n", SCRIPT_CHUNK_SIZE);

    // The digests are of the plain data in the ISP image, so an encrypted
    // package is checked after decryption.
    uint32_t isp_offset;
    if (!find_in_isp_image(&entry, &isp_offset))
        isp_fail_because(1940, "the partition %s is not found in the ISP image's table",
                         printable_name(name).c_str());
    for_each_chunk(entry.image_size, [&](uint32_t o, uint32_t c) {
        write_transfer(fp, "read", entry, name, o, c);
        char md5_text[SIZE_MD5_TEXT];
        md5sum(package->isp_image, isp_offset + o, c, md5_text);
        write_digest_check(fp, c, md5_text);
        fprintf(fp, "ispkx progress 0x00 0x%x\n\n", c);
    });
}

void write_closing(FILE *fp)
{
    const char *stars = "**************************************************";
    fprintf(fp, "echo %s\n", stars);
    fprintf(fp, "echo               ISP update: Done                    \n");
    fprintf(fp, "echo %s\n", stars);
    fprintf(fp, "setenv isp_all_or_update_done 0x01\n");
}

// Starts the digests of every chunk the script verifies, several at once, so
// that writing the script finds them ready.
void prefetch_verify_digests(const update_package *package)
{
    std::vector<md5_request> requests;
    for (const partition_info &entry : package->header.partition_info) {
        uint32_t isp_offset;
        if (entry.part_size == 0 || !find_in_isp_image(&entry, &isp_offset))
            continue;  // a missing name is reported when the script reaches it
        requests.push_back({package->isp_image, isp_offset, entry.image_size,
                            SCRIPT_CHUNK_SIZE});
    }
    md5sum_prefetch(requests.data(), static_cast<int>(requests.size()));
}

void write_main_script_text(FILE *fp, update_package *package)
{
    if (package->variant == UPDATE_VARIANT_TFTP) {
        write_size_total(fp, package->data_size_total);
        fprintf(fp, "ispkx progress 0x00 0x00\n\n");
    }
    write_layout_guard(fp, package->part_sizes);
    if (package->encrypted)
        write_key_block(fp, package);
    fprintf(fp, "\n");
    write_storage_selection(fp);
    uint32_t tftp_chunk = 1;
    for (const partition_info &entry : package->header.partition_info)
        if (entry.part_size != 0)
            write_partition_block(fp, package, entry, &tftp_chunk);
    write_closing(fp);
}

// The script is decrypted on the unit by one "aes dec" over its whole size,
// but encrypted in 1 MiB chain runs: a larger one would not decrypt.  The
// refused image holds the package key in the clear, so it goes first.
void refuse_undecryptable_script(const char *image_name, uint32_t size)
{
    if (size <= AES_SEGMENT_SIZE)
        return;
    remove_file(image_name);
    isp_fail_msg("Error: the encrypted main update script would be 0x%x bytes; "
                 "the unit decrypts at most 0x%x bytes of it.  Put fewer or "
                 "smaller partitions into one package.\n",
                 size, AES_SEGMENT_SIZE);
}

} // namespace

void gen_main_update_script(update_package *package, const char *image_name)
{
    prefetch_verify_digests(package);

    if (!make_update_script_image(image_name, "main update script", package,
                                  write_main_script_text))
        isp_fail_because(1991, "mkimage made no main update script image %s",
                         image_name);

    uint64_t size;
    if (!query_file_size(image_name, &size))
        isp_fail_because(1991, "the main update script image %s can't be found: %s",
                         image_name, strerror(errno));
    const uint32_t padded = static_cast<uint32_t>(round_up_to_kib(size));
    extend_file(image_name, padded);
    package->main_script_size = padded;

    if (package->encrypted) {
        refuse_undecryptable_script(image_name, padded);
        encrypt_package_piece(image_name, package->script_key);
    }
}
