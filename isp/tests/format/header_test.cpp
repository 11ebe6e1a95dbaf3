/*
 * Builds images with chosen lengths and signature bytes, and checks that load_isp_header copies
 * the header into isp_info or stops with the right message. Further tests hold the partition name
 * functions to refusing names that are no single path component and to staying inside a full name
 * field.
 */
#include "format/header.h"
#include "isp.h"
#include "tests/support/test_support.h"

#include <cstring>

namespace {

class HeaderLoad : public InTempDirTest {
protected:
    // An image of `size` bytes whose header holds `signature` (32 bytes).
    void make_image(size_t size, const std::string &signature)
    {
        std::string bytes = pattern_bytes(size, 9);
        // std::string::replace throws when its position lies past the end, so an image too short
        // for the signature, such as the 100 byte one, is left as it is.
        if (size >= ISP_HEADER_OFFSET + signature.size())
            bytes.replace(ISP_HEADER_OFFSET, signature.size(), signature);
        write_file(path("image"), bytes);
    }
};

TEST_F(HeaderLoad, ReadsTheHeaderAt1MiB)
{
    // The explicit length keeps the bytes after the NUL: 16 + 1 + 15 = 32.
    std::string signature("Vantor_ISP_image\0padding-ignored", 32);
    make_image(ISP_HEADER_OFFSET + ISP_HEADER_SIZE, signature);
    stamp_isp_info();
    load_isp_header("image", 1, 2);
    EXPECT_EQ(std::string((const char *)&isp_info.header, ISP_HEADER_SIZE),
              read_file(path("image")).substr(ISP_HEADER_OFFSET));
}

TEST_F(HeaderLoad, Failures)
{
    std::string good("Vantor_ISP_image\0", 17);
    EXPECT_ISP_FAILS(load_isp_header("missing", 11, 12),
                     "Error: Can't open missing\n");
    // One byte short: a good signature does not make up for an incomplete header.
    make_image(ISP_HEADER_OFFSET + ISP_HEADER_SIZE - 1, good);
    EXPECT_ISP_FAILS(load_isp_header("image", 11, 12), "Error: isp: 12\n");
    make_image(100, "");
    EXPECT_ISP_FAILS(load_isp_header("image", 11, 12), "Error: isp: 12\n");
    make_image(ISP_HEADER_OFFSET + ISP_HEADER_SIZE, "Vantor_ISP_imagE");
    EXPECT_ISP_FAILS(load_isp_header("image", 11, 12),
                     "Error: image doesn't have correct signature.\n");
    // All 16 characters match, but the NUL after them is part of the signature too.
    make_image(ISP_HEADER_OFFSET + ISP_HEADER_SIZE, "Vantor_ISP_image!");
    EXPECT_ISP_FAILS(load_isp_header("image", 11, 12),
                     "doesn't have correct signature");
}

TEST(PartitionName, UnsafeNamesAreRefused)
{
    for (const char *name : {"", ".", "..", "a/b", "/", "../x"})
        EXPECT_ISP_FAILS(check_partition_name_is_safe(name),
                         "is not a plain file name") << name;
}

TEST(PartitionName, PlainNamesPass)
{
    for (const char *name : {"rootfs", "...", ".hidden", "a b", "-x", "$(x)"})
        check_partition_name_is_safe(name);
}

TEST(PartitionName, FullFieldIsBounded)
{
    partition_info entry{};
    // Neither field gets a NUL, so the read must stop after 32 characters and add its own.
    memset(entry.file_name, 'n', sizeof entry.file_name);
    memset(entry.md5, 'm', sizeof entry.md5);
    char name[SIZE_PARTITION_NAME];
    read_partition_name(&entry, name);
    EXPECT_EQ(std::string(name), std::string(32, 'n'));
}

}  // namespace
