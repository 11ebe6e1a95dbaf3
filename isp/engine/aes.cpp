// The cipher's entry points, on the engine chosen for this CPU (see
// aes_engine_choice.cpp), and the in-place encryption of a file.
#include "engine/aes.h"

#include "host/digest_cache.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/host_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Forwards each cipher call to one engine and builds file encryption on top of those calls. The
// engine is picked when the first call arrives and held in a function-local static, so the
// environment lookup or timing in aes_choose_engine runs once per process and later calls cost one
// indirect call. File encryption moves the plain file aside, then reads, encrypts and writes it
// back one segment at a time under the original name.
const aes_engine &aes_active_engine(void)
{
    static const aes_engine &engine = aes_choose_engine();
    return engine;
}

void aes_encrypt(const uint8_t *in, const uint8_t *expanded_key, uint8_t *out)
{
    aes_active_engine().encrypt(in, expanded_key, out);
}

void aes_decrypt(const uint8_t *in, const uint8_t *expanded_key, uint8_t *out)
{
    aes_active_engine().decrypt(in, expanded_key, out);
}

void aes_cbc_encrypt_blocks(const uint8_t *expanded_key, const uint8_t *src,
                            uint8_t *dst, uint32_t blocks)
{
    aes_active_engine().cbc_encrypt_blocks(expanded_key, src, dst, blocks);
}

void aes_cbc_decrypt_blocks(const uint8_t *expanded_key, const uint8_t *src,
                            uint8_t *dst, uint32_t blocks)
{
    aes_active_engine().cbc_decrypt_blocks(expanded_key, src, dst, blocks);
}

// Hands several runs to the engine in one call; aes_cbc_encrypt_file holds only one segment in
// memory, so it uses the single-run function instead.
void aes_cbc_encrypt_segments(const uint8_t *expanded_key, const uint8_t *src,
                              uint8_t *dst, uint32_t length)
{
    aes_active_engine().cbc_encrypt_segments(expanded_key, src, dst, length);
}

// ---- file encryption ---------------------------------------------------------

namespace {

// The plain text is read to this offset of the working buffer and the cipher
// text written from its start: the output trails the input, so no byte is
// overwritten before it has been read.
constexpr size_t INPUT_OFFSET = 128;

} // namespace

int aes_cbc_encrypt_file(const char *path, const uint8_t *key)
{
    uint8_t *buffer = static_cast<uint8_t *>(malloc(INPUT_OFFSET + AES_SEGMENT_SIZE));
    if (!buffer)
        return report_failure_point_because(265, "no memory for the cipher's buffer "
                                            "to encrypt %s", path);

    // Opening `path` for writing truncates it, so the plain text must first sit under another
    // name.
    char moved[SIZE_TEMP_NAME];
    temp_name(moved, sizeof moved, "tmp_aes");
    // A failed move shows in the size query below.
    move_file(path, moved);
    // Digests cached under this path belong to the plain text.
    forget_cached_digests(path);

    uint64_t size;
    if (!query_file_size(moved, &size)) {
        free(buffer);
        return report_failure_point_because(286, "%s, moved aside as %s to be "
                                            "encrypted, can't be found: %s", path,
                                            moved, strerror(errno));
    }
    uint32_t remaining = static_cast<uint32_t>(size);

    FILE *in = fopen(moved, "rb");
    FILE *out = fopen(path, "wb");
    if (!in || !out) {
        report_failure_point_because(292, "%s can't be opened to be encrypted: %s",
                                     !in ? moved : path, strerror(errno));
        free(buffer);
        if (in)
            fclose(in);
        if (out)
            fclose(out);
        return -1;
    }

    uint8_t expanded_key[AES_EXPANDED_KEY_SIZE];
    while (remaining > 0) {
        // A file of 2.5 MiB gives lengths of 1 MiB, 1 MiB and 0.5 MiB; an empty one skips the loop
        // and leaves an empty output.
        const uint32_t length = remaining < AES_SEGMENT_SIZE ? remaining : AES_SEGMENT_SIZE;
        uint8_t *plain = buffer + INPUT_OFFSET;
        if (fread(plain, 1, length, in) != length)
            isp_fail_because(301, "%s can't be read whole to be encrypted%s%s", moved,
                             ferror(in) ? ": " : " (it ended early)",
                             ferror(in) ? strerror(errno) : "");
        // Rounds up to whole blocks: a length of 20 gives 2 blocks, 12 zero bytes of padding, and
        // 20 of the 32 encrypted bytes written. The padding stays inside the buffer because a full
        // segment is itself a multiple of 16.
        const uint32_t blocks = (length + AES_BLOCK_SIZE - 1) / AES_BLOCK_SIZE;
        memset(plain + length, 0, blocks * AES_BLOCK_SIZE - length);
        aes_expand_key(key, expanded_key);
        aes_cbc_encrypt_blocks(expanded_key, plain, buffer, blocks);
        if (fwrite(buffer, 1, length, out) != length)
            isp_fail_because(310, "the encrypted %s can't be written: %s", path,
                             strerror(errno));
        remaining -= length;
    }
    if (!close_written_stream(out))  // a write that failed only when flushed
        isp_fail_because(310, "the encrypted %s can't be written: %s", path,
                         strerror(errno));
    fclose(in);

    // A plain memset here could be optimized away, as the array is not read again.
    explicit_bzero(expanded_key, sizeof expanded_key);
    free(buffer);
    // The plain text is deleted only after the encrypted file has been written and closed without
    // error.
    remove_file(moved);
    return 0;
}
