/*
 * Runs the isp program under test as a child process, and prepares and inspects the folder it
 * works in. The argument list built here names the files that make_pack_inputs writes, so those
 * must be made in the same folder before a run with good_pack_args. Comparing a snapshot taken
 * before a run with one taken after shows which entries the run added, removed or changed.
 */
#include "tests/support/user_mistakes.h"

#include "isp.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

std::string isp_under_test(void)
{
    const char *other = getenv("ISP_UNDER_TEST");
    // An empty ISP_UNDER_TEST counts as unset.
    return other && other[0] ? other : ISP_EXECUTABLE;
}

run_result run_user(const std::string &dir, const std::vector<std::string> &args,
                    const std::vector<std::string> &env)
{
    if (env.empty())
        return run_program(dir, isp_under_test(), args);
    // env takes the leading NAME=value words as settings and the next word as the program, so the
    // order is settings, executable, arguments.
    std::vector<std::string> words = env;
    words.push_back(isp_under_test());
    words.insert(words.end(), args.begin(), args.end());
    return run_program(dir, "/usr/bin/env", words);
}

static void add_to_snapshot(const std::string &root, const std::string &relative,
                            std::map<std::string, std::string> *files)
{
    for (const std::string &name : list_folder(root + "/" + relative)) {
        const std::string inner = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link to a parent folder cannot make the recursion
        // endless. An entry that can't be examined is left out.
        if (lstat((root + "/" + inner).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            (*files)[inner + "/"] = "";
            add_to_snapshot(root, inner, files);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating zero, so the text's length comes from n; a failure (-1)
            // records an empty target.
            ssize_t n = readlink((root + "/" + inner).c_str(), target, sizeof target);
            (*files)[inner] = "-> " + std::string(target, n > 0 ? n : 0);
        } else {
            (*files)[inner] = read_file(root + "/" + inner);
        }
    }
}

std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> files;
    add_to_snapshot(dir, "", &files);
    return files;
}

bool ends_with(const std::string &text, const std::string &ending)
{
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

void make_pack_inputs(const std::string &dir)
{
    make_file(dir + "/xboot", 1000, 1);
    make_file(dir + "/uboot", 1000, 2);
    make_file(dir + "/a", 10, 3);
    make_file(dir + "/b", 10, 4);
    make_file(dir + "/c", 10, 5);
    make_file(dir + "/p", 1500, 6);
}

std::vector<std::string> good_pack_args(const std::string &output)
{
    return {"pack_image", output, "xboot", "uboot", "a", "0x10000", "b", "0x10000",
            "c", "0x10000", "p", "0x1000"};
}

void pack_small_image(const std::string &dir, long long rootfs_bytes)
{
    run_result packed = pack_example(dir, {{"xb1", 20000, "0x10000"},
                                           {"ub1", 30000, "0x100000"},
                                           {"env", 4000, "0x80000"},
                                           {"rootfs", rootfs_bytes,
                                            rootfs_bytes <= 0x100000 ? "0x100000" : "0x4000000"}});
    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
    // failure itself.
    ASSERT_EQ(packed.status, 0) << packed.out;
}

void write_renamed_entry(const std::string &image, int index, const std::string &name,
                         const std::string &path)
{
    ASSERT_LE(name.size(), 31u);
    std::string copy = image;
    const size_t at = ISP_HEADER_OFFSET + offsetof(isp_image_header, partition_info) +
                      index * sizeof(partition_info);
    // Zero padding keeps the field at 32 bytes, so nothing behind it moves: "env" is followed by
    // 29 zeros.
    copy.replace(at, 32, name + std::string(32 - name.size(), '\0'));
    write_file(path, copy);
}
