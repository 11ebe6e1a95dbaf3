/*
 * Creates an output under a per-process name beside its final one and later closes and renames it;
 * the struct carries the descriptor and both paths between the two calls.
 */
#include "partial_output.h"

#include "isp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

partial_output create_partial_output(const char *path, int failure_point)
{
    partial_output output;
    output.path = path;
    const std::string folder(path, last_path_component(path) - path);
    char name[32];
    snprintf(name, sizeof name, ".isp-%08x.partial", (unsigned)getpid());
    output.temporary = folder + name;
    // Registered before the file exists, so there is no moment when an ending run would leave it
    // behind.
    remove_when_the_run_ends(output.temporary);
    // A leftover with the same pid would make O_EXCL fail.
    unlink(output.temporary.c_str());
    output.fd = open(output.temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666);
    if (output.fd < 0)
        isp_fail_because(failure_point, "can't create %s: %s (it is written as %s until "
                         "it is whole)", path, strerror(errno), output.temporary.c_str());
    return output;
}

void finish_partial_output(partial_output *output)
{
    close_output(output->fd, output->path.c_str());
    output->fd = -1;
    forget_cached_digests(output->path.c_str());
    if (rename(output->temporary.c_str(), output->path.c_str()) != 0)
        isp_fail_msg("Error: can't write %s: %s\n", output->path.c_str(), strerror(errno));
    // Only after the rename; until then an ending run must still remove it.
    keep_when_the_run_ends(output->temporary);
}
