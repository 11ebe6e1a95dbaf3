#include "host/partial_output.h"

#include "host/digest_cache.h"
#include "host/failure.h"
#include "host/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Folder outputs still under their temporary names.
std::vector<partial_output> unfinished_folders;

// "<folder of path>/.isp-<pid>.<kind>": beside the final name, so that the
// rename stays within one file system.
std::string name_beside(const std::string &path, const char *kind)
{
    const std::string folder(path, 0, last_path_component(path.c_str()) - path.c_str());
    char name[48];
    snprintf(name, sizeof name, ".isp-%08x.%s", (unsigned)getpid(), kind);
    return folder + name;
}

partial_output start_partial_output(const std::string &path)
{
    partial_output output;
    output.path = path;
    output.temporary = name_beside(path, "partial");
    remove_when_the_run_ends(output.temporary);
    remove_tree(output.temporary.c_str());  // left by a killed run of the same id
    return output;
}

// "mkdir -p" of the folders above `path`; a failure shows when `path`
// itself is made.
void make_folders_above(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0777);
}

// What had the final name is moved aside, the output renamed into place and
// the old one removed.  A run killed in between leaves no folder under the
// final name, never a mixed one.
void replace_earlier_output(const partial_output &output)
{
    const std::string aside = name_beside(output.path, "replaced");
    remove_when_the_run_ends(aside);
    remove_tree(aside.c_str());
    if (rename(output.path.c_str(), aside.c_str()) != 0)
        isp_fail_msg("Error: can't replace %s: %s\n", output.path.c_str(), strerror(errno));
    if (rename(output.temporary.c_str(), output.path.c_str()) != 0) {
        const int error = errno;
        rename(aside.c_str(), output.path.c_str());
        isp_fail_msg("Error: can't write %s: %s\n", output.path.c_str(), strerror(error));
    }
    remove_tree(aside.c_str());
    keep_when_the_run_ends(aside);
}

}  // namespace

partial_output create_partial_output(const char *path, int failure_point)
{
    partial_output output = start_partial_output(path);
    output.fd = open(output.temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666);
    if (output.fd < 0)
        isp_fail_because(failure_point, "can't create %s: %s (it is written as %s until "
                         "it is whole)", path, strerror(errno), output.temporary.c_str());
    return output;
}

partial_output create_partial_folder(const char *path)
{
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const char *name = last_path_component(folder.c_str());
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        isp_fail_msg("Error: the output folder \"%s\" has no name of its own, under which "
                     "a new folder could replace it whole; name the folder itself (for "
                     "example out).\n", path);
    partial_output output = start_partial_output(folder);
    make_folders_above(output.temporary);
    if (mkdir(output.temporary.c_str(), 0777) != 0) {
        const int error = errno;
        fflush(stdout);
        fprintf(stderr, "isp: %s (the folder %s is written there until it is whole) can't "
                "be made: %s\n", output.temporary.c_str(), path, strerror(error));
        isp_fail_msg("Error: Can't create folder %s\n", path);
    }
    unfinished_folders.push_back(output);
    return output;
}

void finish_partial_output(partial_output *output)
{
    const bool folder = output->fd < 0;
    if (!folder)
        close_output(output->fd, output->path.c_str());
    output->fd = -1;
    forget_cached_digests(output->path.c_str());
    if (rename(output->temporary.c_str(), output->path.c_str()) != 0) {
        // A folder can't be renamed over a folder that holds files, nor
        // over a file.
        const int error = errno;
        if (!folder || (error != ENOTEMPTY && error != EEXIST && error != ENOTDIR))
            isp_fail_msg("Error: can't write %s: %s\n", output->path.c_str(),
                         strerror(error));
        replace_earlier_output(*output);
    }
    keep_when_the_run_ends(output->temporary);
    for (size_t i = 0; i < unfinished_folders.size(); i++)
        if (unfinished_folders[i].temporary == output->temporary)
            unfinished_folders.erase(unfinished_folders.begin() + i--);
}

std::string name_for_messages(const std::string &path)
{
    for (const partial_output &output : unfinished_folders) {
        const std::string &temporary = output.temporary;
        if (path.compare(0, temporary.size(), temporary) == 0 &&
            (path.size() == temporary.size() || path[temporary.size()] == '/'))
            return output.path + path.substr(temporary.size());
    }
    return path;
}

void close_output(int fd, const char *path)
{
    if (close(fd) != 0) {
        const int error = errno;
        isp_fail_msg("Error: can't write %s: %s\n", name_for_messages(path).c_str(),
                     strerror(error));
    }
}
