// The files an update script passes through on its way into the package:
// its text, the legacy script image that mkimage wraps it into, and its
// encryption in place.
#include "scripts/update_package.h"

#include "engine/aes.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/host_command.h"
#include "scripts/script_image_wrap.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FILE *create_script_text_file(const char *name)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *fp = fd >= 0 && fchmod(fd, 0600) == 0 ? fdopen(fd, "w") : nullptr;
    if (!fp)
        isp_fail_msg("Error: can't create the script text file %s in the folder of "
                     "temporary files: %s\n", name, strerror(errno));
    return fp;
}

} // namespace

bool make_update_script_image(const char *image_name, const char *title,
                              update_package *package,
                              void (*write_text)(FILE *fp, update_package *package))
{
    // The text is composed in memory and written out whole, so that a run
    // that ends while composing it (a refused partition, a failed digest)
    // leaves no file with the package key in the clear.
    char *text = nullptr;
    size_t length = 0;
    FILE *memory = open_memstream(&text, &length);
    if (!memory)
        isp_fail_msg("Error: no memory for the script text: %s\n", strerror(errno));
    write_text(memory, package);
    if (fclose(memory) != 0)
        isp_fail_msg("Error: no memory for the script text\n");

    char text_name[SIZE_TEMP_NAME];
    temp_name(text_name, sizeof text_name, "tmp");
    FILE *fp = create_script_text_file(text_name);
    const bool written = fwrite(text, 1, length, fp) == length;
    explicit_bzero(text, length);
    free(text);
    if (!close_written_stream(fp) || !written)
        isp_fail_msg("Error: can't write the script text file %s: %s\n", text_name,
                     strerror(errno));

    remove_file(image_name);  // so that only mkimage's own output counts
    // The main script image holds the package key until it is encrypted.
    const mode_t previous = umask(077);
    const wrapped_script_image made = wrap_script_text(title, text_name, image_name);
    umask(previous);
    remove_file(text_name);
    uint64_t size;
    if (!query_file_size(image_name, &size) || size == 0)
        return false;
    require_host_success(made.status, "mkimage (wrapping an update script)", "update package");
    return made.well_formed;
}

void encrypt_package_piece(const char *path, const uint8_t *key)
{
    if (aes_cbc_encrypt_file(path, key) != 0)
        exit(255);
}
