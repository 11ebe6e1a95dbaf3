// Outputs that would destroy the input image: an update file written over
// the image, or an output folder that is replaced while it holds the image.
#include "host/files.h"

#include "host/failure.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

void refuse_output_over_input(const char *output, const char *input,
                              bool output_is_folder)
{
    struct stat out;
    // A folder output replaces a symbolic link, not what it points to.
    int found = output_is_folder ? lstat(output, &out) : stat(output, &out);
    char *resolved = realpath(input, nullptr);
    if (found != 0 || !resolved) {
        free(resolved);
        return;  // nothing there yet, so nothing is overwritten or removed
    }
    std::string at = resolved;
    free(resolved);
    // Compared by identity, so other spellings, hard links and symbolic
    // links to the image count too.  A file output can only overwrite the
    // image itself; a folder, any folder above it.
    for (;;) {
        struct stat st;
        if (stat(at.c_str(), &st) == 0 && st.st_dev == out.st_dev &&
            st.st_ino == out.st_ino)
            isp_fail_msg("Error: the output %s would overwrite or delete the "
                         "ISP image %s; choose another output.\n",
                         output, input);
        if (!output_is_folder || at == "/")
            return;
        size_t slash = at.rfind('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}
