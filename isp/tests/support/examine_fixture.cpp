/*
 * Makes and alters the inputs of the info and verify tests and reads their JSON output, leaning on
 * python3 and mkimage so that the expected values do not come from the tool itself. A script image
 * is made first, its data may then be edited in memory, and its checksums are recomputed last.
 * Edits of an ISP image on disk pair an offset from the table layout with a same-size overwrite.
 */
#include "tests/support/examine_fixture.h"

#include "format/script_image.h"
#include "isp.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>

namespace {

// mkstemp picks a unique name and creates the file; the descriptor is closed at once because
// write_file opens it again by name. The caller must unlink the file. An empty name means that
// none could be made.
std::string temp_file(const std::string &contents)
{
    char name[] = "/tmp/isp_fixture_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return "";
    close(fd);
    write_file(name, contents);
    return name;
}

uint32_t crc32_at(const std::string &bytes, size_t offset, size_t length)
{
    return crc32_of(reinterpret_cast<const uint8_t *>(bytes.data() + offset), length);
}

// The top byte goes first, with shifts of 24, 16, 8 and 0: 0x11223344 is stored as 11 22 33 44.
void put_be32(std::string &bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = (char)(value >> (24 - 8 * i));
}

}  // namespace

// Checking the last of the four bytes covers the three before it.
uint32_t get_be32(const std::string &bytes, size_t offset)
{
    (void)bytes.at(offset + 3);  // out_of_range past the end, as every read here
    return be32(reinterpret_cast<const uint8_t *>(bytes.data()) + offset);
}

size_t entry_field(int index, size_t field)
{
    return ISP_HEADER_OFFSET + offsetof(isp_image_header, partition_info) +
           index * sizeof(partition_info) + field;
}

std::map<std::string, std::string> json_fields(const std::string &json)
{
    // Prints one line for each scalar: path, tab, value. json.dumps escapes tabs and line ends
    // inside strings, so a value cannot break the line format. Empty objects and lists print
    // nothing.
    const std::string program =
        "import json, sys\n"
        "def walk(path, value):\n"
        "    if isinstance(value, dict):\n"
        "        for k, v in value.items(): walk(path + [k], v)\n"
        "    elif isinstance(value, list):\n"
        "        for i, v in enumerate(value): walk(path + [str(i)], v)\n"
        "    else:\n"
        "        print('.'.join(path) + '\\t' + json.dumps(value))\n"
        "walk([], json.load(open(sys.argv[1])))\n";
    std::string script = temp_file(program), document = temp_file(json);
    run_result r = run_program("/tmp", "/usr/bin/python3", {script, document});
    unlink(script.c_str());
    unlink(document.c_str());
    std::map<std::string, std::string> fields;
    if (r.status != 0)
        return fields;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        std::string line = r.out.substr(start, end - start);
        size_t tab = line.find('\t');
        // The value keeps its JSON form: a name reads as "kernel" with its quotes, so expected
        // strings need them too.
        if (tab != std::string::npos)
            fields[line.substr(0, tab)] = line.substr(tab + 1);
        // A last line without a line end leaves end at npos; start then jumps to the size and the
        // loop stops.
        start = end == std::string::npos ? r.out.size() : end + 1;
    }
    return fields;
}

std::string make_script_image(const std::string &dir, const std::string &text)
{
    write_file(dir + "/script.txt", text);
    // The names are relative because mkimage runs inside dir.
    run_result r = run_program(dir, "/usr/bin/mkimage",
                               {"-A", "arm", "-O", "linux", "-T", "script", "-C", "none",
                                "-a", "0", "-e", "0", "-n", "test script", "-d",
                                "script.txt", "script.img"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string image = read_file(dir + "/script.img");
    unlink((dir + "/script.txt").c_str());
    unlink((dir + "/script.img").c_str());
    return image;
}

void fix_script_image_crcs(std::string &bytes, size_t offset)
{
    const size_t header = 64;
    uint32_t data_size = get_be32(bytes, offset + 12);
    // The data checksum goes in first, as its field at offset 24 lies inside the 64 header bytes
    // that the header checksum covers.
    put_be32(bytes, offset + 24, crc32_at(bytes, offset + header, data_size));
    // The header checksum is defined with its own field counted as zero, so the field is cleared
    // before the sum is taken.
    put_be32(bytes, offset + 4, 0);
    put_be32(bytes, offset + 4, crc32_at(bytes, offset, header));
}

void patch_file(const std::string &path, size_t offset, const std::string &bytes)
{
    std::string contents = read_file(path);
    // A patch may end exactly at the end of the file but not pass it; on failure the file stays as
    // it was.
    ASSERT_LE(offset + bytes.size(), contents.size());
    contents.replace(offset, bytes.size(), bytes);
    write_file(path, contents);
}

std::string le32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; i++)
        bytes[i] = (char)(value >> (8 * i));
    return bytes;
}

// Only the pointer is kept, so the name must outlive the object, as a string literal does.
scoped_env::scoped_env(const char *name, const char *value) : name_(name)
{
    setenv(name, value, 1);
}

scoped_env::~scoped_env()
{
    unsetenv(name_);
}
