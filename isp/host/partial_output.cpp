#include "host/partial_output.h"

#include "host/digest_cache.h"
#include "host/disk_sync.h"
#include "host/failure.h"
#include "host/files.h"
#include "host/run_cleanup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Folder outputs still under their temporary names.
std::vector<partial_output> unfinished_folders;

// The user's umask, which mkstemp and mkdtemp don't apply: they make names
// that only their owner may use while the output is written; the final
// mode is set when it is whole.
mode_t user_umask(void)
{
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// The folder part of `path`, up to its last "/" ("" when it has none).
std::string folder_of(const std::string &path)
{
    return path.substr(0, last_path_component(path.c_str()) - path.c_str());
}

// A folder as messages show it.
std::string shown_folder(const std::string &folder)
{
    return folder.empty() ? "." : folder;
}

const char *name_in_folder(const std::string &path)
{
    return last_path_component(path.c_str());
}

int open_folder(const std::string &folder)
{
    return open(shown_folder(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Makes "<folder>/.isp-<kind>-XXXXXX" with mkostemp (a file, whose
// descriptor is returned) or mkdtemp (a folder; 0 is returned): a random
// name that fails rather than take one that exists.  The name must then be
// found in the open folder `folder_fd`, where everything else is done, or
// the folder was swapped meanwhile.  -1 with errno set when it can't be made.
int make_temporary(int folder_fd, const std::string &folder, const char *kind,
                   bool is_folder, std::string *made)
{
    std::string name = folder;
    if (!name.empty() && name.back() != '/')
        name += '/';
    name += std::string(".isp-") + kind + "-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // No stop signal between the making and the registration, which would
    // leave the name behind.
    hold_stop_signals();
    const int fd = is_folder ? (mkdtemp(buffer.data()) ? 0 : -1)
                             : mkostemp(buffer.data(), O_CLOEXEC);
    if (fd >= 0) {
        *made = buffer.data();
        remove_when_the_run_ends(folder_fd, name_in_folder(*made));
    }
    release_stop_signals();
    if (fd < 0)
        return -1;
    struct stat held, opened;
    if (fstatat(folder_fd, name_in_folder(*made), &held, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_uid != geteuid() || S_ISDIR(held.st_mode) != is_folder ||
        (!is_folder && (fstat(fd, &opened) != 0 || opened.st_ino != held.st_ino ||
                        opened.st_dev != held.st_dev))) {
        // Not the name made here: the folder was swapped, and the name in it
        // is someone else's.
        keep_when_the_run_ends(folder_fd, name_in_folder(*made));
        errno = ESTALE;
        return -1;
    }
    return fd;
}

// "mkdir -p" of the folders above `path`; a failure shows when `path`
// itself is made.
void make_folders_above(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0777);
}

// A folder that a rename can't replace: the root of a mounted file system
// (a card's mount point), or one in a folder where the user may not make
// names but inside which he may.
bool cannot_be_replaced(const std::string &folder)
{
    struct statx st;
    if (statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0 ||
        !S_ISDIR(st.stx_mode))
        return false;
    if (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat inside, above;
    if (stat(folder.c_str(), &inside) == 0 && stat((folder + "/..").c_str(), &above) == 0 &&
        inside.st_dev != above.st_dev)
        return true;
    return faccessat(AT_FDCWD, shown_folder(folder_of(folder)).c_str(), W_OK | X_OK,
                     AT_EACCESS) != 0 &&
           faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// What had the final name is replaced by the output so that, at every
// instant, the name holds the whole earlier output or the whole new one.
// The two are swapped in one step where the file system can; the earlier
// one then has the temporary name, and is removed.  Elsewhere it is renamed
// aside first, and a run that ends before the output is in its place puts
// it back.
void replace_earlier_output(const partial_output &output, const char *temporary)
{
    const int folder_fd = output.folder_fd;
    const char *final_name = name_in_folder(output.path);
    const std::string shown_holder = shown_folder(folder_of(output.path));
    if (renameat2(folder_fd, temporary, folder_fd, final_name, RENAME_EXCHANGE) == 0) {
        sync_to_disk(folder_fd, shown_holder);
        remove_tree_at(folder_fd, temporary);
        return;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        fail_cant_write(output.path.c_str(), errno);
    struct stat earlier;
    const bool earlier_is_folder =
        fstatat(folder_fd, final_name, &earlier, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(earlier.st_mode);
    std::string aside;
    const int aside_fd = make_temporary(folder_fd, folder_of(output.path), "replaced",
                                        earlier_is_folder, &aside);
    if (aside_fd < 0)
        isp_fail_msg("Error: can't replace %s: %s\n", output.path.c_str(), strerror(errno));
    if (aside_fd > 0)
        close(aside_fd);
    const char *aside_name = name_in_folder(aside);
    put_back_when_the_run_ends(folder_fd, aside_name, final_name);
    if (renameat(folder_fd, final_name, folder_fd, aside_name) != 0)
        isp_fail_msg("Error: can't replace %s: %s\n", output.path.c_str(), strerror(errno));
    if (renameat(folder_fd, temporary, folder_fd, final_name) != 0)
        fail_cant_write(output.path.c_str(), errno);  // the clean-up puts it back
    sync_to_disk(folder_fd, shown_holder);
    remove_tree_at(folder_fd, aside_name);
    keep_when_the_run_ends(folder_fd, aside_name);
}

// Writes a whole folder output to disk and gives it its final mode.
void sync_folder_output(const partial_output &output)
{
    const int fd = openat(output.folder_fd, name_in_folder(output.temporary),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail_cant_write(output.path.c_str(), errno);
    if (!output.in_place && fchmod(fd, 0777 & ~user_umask()) != 0)
        fail_cant_write(output.path.c_str(), errno);
    sync_tree(fd, output.path);
    close(fd);
}

// Renames each file of the temporary folder to its name in the output
// folder, then removes the temporary folder (empty but for folders).
void move_into_place(const partial_output &output, const char *temporary)
{
    const int from = openat(output.folder_fd, temporary,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
        fail_cant_write(output.path.c_str(), errno);
    move_tree_into(from, output.folder_fd, output.path);
    close(from);
    remove_tree_at(output.folder_fd, temporary);
    sync_to_disk(output.folder_fd, output.path);
}

}  // namespace

partial_output create_partial_output(const char *path, int failure_point)
{
    partial_output output;
    output.path = path;
    const std::string folder = folder_of(path);
    output.folder_fd = open_folder(folder);
    if (output.folder_fd >= 0)
        output.fd = make_temporary(output.folder_fd, folder, "partial", false,
                                   &output.temporary);
    if (output.fd < 0)
        isp_fail_because(failure_point, "can't create %s: %s (it is written under a "
                         "temporary name in %s until it is whole)", path, strerror(errno),
                         shown_folder(folder).c_str());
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
    partial_output output;
    output.path = folder;
    output.in_place = cannot_be_replaced(folder);
    // In place, the temporary folder lies inside the output folder, on its
    // file system; otherwise beside it.
    const std::string holder = output.in_place ? folder : folder_of(folder);
    if (!output.in_place)
        make_folders_above(folder);
    output.folder_fd = open_folder(holder);
    if (output.folder_fd < 0 ||
        make_temporary(output.folder_fd, holder, "partial", true, &output.temporary) < 0) {
        const int error = errno;
        fflush(stdout);
        fprintf(stderr, "isp: a temporary folder in %s (the folder %s is written there "
                "until it is whole) can't be made: %s\n", shown_folder(holder).c_str(), path,
                strerror(error));
        isp_fail_msg("Error: Can't create folder %s\n", path);
    }
    if (output.in_place)
        printf("%s can't be replaced whole (a mount point): its files are written in %s "
               "and each renamed into it when all are whole; a run stopped during those "
               "renames leaves some files new and some as they were, each whole\n",
               output.path.c_str(), output.temporary.c_str());
    unfinished_folders.push_back(output);
    return output;
}

void finish_partial_output(partial_output *output)
{
    const bool folder = output->fd < 0;
    if (folder) {
        sync_folder_output(*output);
    } else {
        // The mode first, so that the sync writes it out too.
        if (fchmod(output->fd, 0666 & ~user_umask()) != 0)
            fail_cant_write(output->path.c_str(), errno);
        sync_to_disk(output->fd, output->path);
        close_output(output->fd, output->path.c_str());
    }
    output->fd = -1;
    forget_cached_digests(output->path.c_str());
    const char *temporary = name_in_folder(output->temporary);
    if (output->in_place) {
        move_into_place(*output, temporary);
    } else if (renameat(output->folder_fd, temporary, output->folder_fd,
                        name_in_folder(output->path)) == 0) {
        sync_to_disk(output->folder_fd, shown_folder(folder_of(output->path)));
    } else {
        // A folder can't be renamed over a folder that holds files, nor
        // over a file.
        const int error = errno;
        if (!folder || (error != ENOTEMPTY && error != EEXIST && error != ENOTDIR))
            fail_cant_write(output->path.c_str(), error);
        replace_earlier_output(*output, temporary);
    }
    keep_when_the_run_ends(output->folder_fd, temporary);
    close(output->folder_fd);
    output->folder_fd = -1;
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
        fail_cant_write(name_for_messages(path).c_str(), error);
    }
}
