// Files from the unit's FAT storage (a host folder) and from the TFTP
// server (another folder): fatload, fatinfo, fatls, tftpboot, usb start.
#include "loader/commands.h"

#include "base/model_error.h"
#include "base/numbers.h"
#include "loader/command_table.h"

#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace {

// A path on the storage as a host path inside `folder`; ".." never leaves
// it.
std::string host_path(const std::string &folder, const std::string &path)
{
    std::string rest = path;
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        if (rest.compare(start, end - start, "..") == 0)
            reject("path \"%s\" leaves the storage", path.c_str());
        start = end + 1;
    }
    return folder + "/" + rest;
}

// Loads `bytes` bytes (0: the rest of the file) from `position` of a host
// file into RAM and sets filesize.
void load_file(session &s, const std::string &path, const std::string &shown,
                   uint64_t address, uint64_t bytes, uint64_t position)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        reject("file \"%s\" not found", shown.c_str());
    const uint64_t size = (uint64_t)st.st_size;
    if (position > size || (bytes == 0 ? false : bytes > size - position))
        reject("reading 0x%llx bytes at 0x%llx runs past the end of \"%s\" (0x%llx bytes)",
               (unsigned long long)bytes, (unsigned long long)position, shown.c_str(),
               (unsigned long long)size);
    if (bytes == 0)
        bytes = size - position;
    uint8_t *to = s.memory.at(address, bytes, "load area");
    std::ifstream in(path, std::ios::binary);
    in.seekg((std::streamoff)position);
    if (!in.read(reinterpret_cast<char *>(to), (std::streamsize)bytes))
        reject("can't read \"%s\"", shown.c_str());
    s.env.set("filesize", bare_hex(bytes));
    s.env.set("fileaddr", bare_hex(address));
    printf("%llu bytes read\n", (unsigned long long)bytes);
}

void check_storage_device(const session &s, const arguments &argv)
{
    if (s.fat_folder.empty())
        reject("no FAT storage in this run");
    if (argv[1] != s.fat_interface)
        reject("no FAT storage on interface \"%s\" (the files are on \"%s\")", argv[1].c_str(),
               s.fat_interface.c_str());
    if (argv.size() > 2) {
        const std::string device = argv[2].substr(0, argv[2].find(':'));
        if (hex_argument(device, "device") != 0)
            reject("no storage device %s on %s", argv[2].c_str(), argv[1].c_str());
    }
}

int do_usb_start(session &, const arguments &)
{
    printf("starting USB...\nscanning usb for storage devices... 1 Storage Device(s) found\n");
    return 0;
}

const command_entry usb_commands[] = {
    {"start", 2, 2, do_usb_start, "usb start"},
};

}  // namespace

int do_fatload(session &s, const arguments &argv)
{
    check_storage_device(s, argv);
    const uint64_t address = hex_argument(argv[3], "address");
    const uint64_t bytes = argv.size() > 5 ? hex_argument(argv[5], "byte count") : 0;
    const uint64_t position = argv.size() > 6 ? hex_argument(argv[6], "file position") : 0;
    load_file(s, host_path(s.fat_folder, argv[4]), argv[4], address, bytes, position);
    return 0;
}

int do_fatinfo(session &s, const arguments &argv)
{
    check_storage_device(s, argv);
    printf("Interface:  %s\n  Device 0: FAT storage\nFilesystem: FAT32\n", argv[1].c_str());
    return 0;
}

int do_fatls(session &s, const arguments &argv)
{
    check_storage_device(s, argv);
    const std::string folder = host_path(s.fat_folder, argv.size() > 3 ? argv[3] : "/");
    DIR *d = opendir(folder.c_str());
    if (!d)
        reject("folder \"%s\" not found", argv.size() > 3 ? argv[3].c_str() : "/");
    int files = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st;
        if (stat((folder + "/" + e->d_name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            printf("            %s/\n", e->d_name);
        else
            printf(" %10lld   %s\n", (long long)st.st_size, e->d_name);
        files++;
    }
    closedir(d);
    printf("\n%d file(s)\n", files);
    return 0;
}

int do_tftpboot(session &s, const arguments &argv)
{
    const uint64_t address = hex_argument(argv[1], "address");
    std::string file = argv[2];
    const size_t colon = file.find(':');
    if (colon != std::string::npos) {
        const std::string server = file.substr(0, colon);
        if (server != s.env.get("serverip"))
            return command_failed("TFTP server %s is not serverip (%s)", server.c_str(),
                                  s.env.get("serverip").c_str());
        file = file.substr(colon + 1);
    }
    if (s.tftp_folder.empty())
        reject("no TFTP server in this run");
    printf("TFTP from server %s; filename '%s'\n", s.env.get("serverip").c_str(), file.c_str());
    load_file(s, host_path(s.tftp_folder, file), file, address, 0, 0);
    return 0;
}

int do_usb(session &s, const arguments &argv)
{
    return run_sub_command(s, argv, usb_commands);
}
