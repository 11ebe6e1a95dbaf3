// The package key from the encryption-mode argument, the script key, and the
// key words of the main update script.
#include "engine/aes.h"
#include "engine/keys.h"
#include "tests/support/test_support.h"
#include "tests/support/update_fixture.h"

#include <cstdlib>

namespace {

// Checks how key material is derived: from a mode argument, from a signature field or an
// environment setting, and as text words for a script. Keys are raw 16-byte buffers, so this
// helper turns them into strings that can be compared or shown as hex. Several tests run in an
// empty folder and list it afterwards to prove that nothing was created. Those that change the
// environment put it back, because it is shared by the whole process.
std::string key_of(const uint8_t *key)
{
    return std::string(reinterpret_cast<const char *>(key), AES_KEY_SIZE);
}

struct mode_case {
    const char *mode;
    bool encrypted;
    std::string key;  // empty: the MD5 digest of the mode text itself
};

// In a folder of its own: a pass phrase with shell syntax must create nothing.
class EncryptionMode : public InTempDirTest {};

TEST_F(EncryptionMode, ResolvesToThePackageKey)
{
    const mode_case cases[] = {
        {"aes_none", false, ""},
        {"00112233445566778899aabbccddeeff", true,
         key_bytes("00112233445566778899aabbccddeeff")},
        // Upper case, 31 and 33 digits, mode names in the wrong case, empty
        // and shell syntax are all pass phrases.
        {"00112233445566778899AABBCCDDEEFF", true, ""},
        {"0011223344556677889aabbccddeeff", true, ""},
        {"00112233445566778899aabbccddeeff0", true, ""},
        {"AES_NONE", true, ""},
        {"Aes_random", true, ""},
        {"", true, key_bytes("d41d8cd98f00b204e9800998ecf8427e")},
        {"it's $(touch pwned); `true` \"x\"\n", true, ""},
    };
    // "aes_none" is checked only for its false result; its key buffer is not examined. For the
    // others, an entry without a key falls back to the digest of its mode text, so the 31-digit
    // text is hashed, not decoded.
    for (const mode_case &c : cases) {
        SCOPED_TRACE(c.mode);
        uint8_t key[AES_KEY_SIZE] = {};
        EXPECT_EQ(resolve_encryption_mode(c.mode, key), c.encrypted);
        if (!c.encrypted)
            continue;
        const std::string expected = c.key.empty() ? key_bytes(md5_of(c.mode)) : c.key;
        EXPECT_EQ(to_hex(key_of(key)), to_hex(expected));
    }
    // Had a shell expanded the last mode text, the file "pwned" would appear here.
    EXPECT_TRUE(list_folder(dir).empty());
}

TEST_F(EncryptionMode, RandomKeysDiffer)
{
    uint8_t a[AES_KEY_SIZE], b[AES_KEY_SIZE];
    // ASSERT stops the test on failure, so the uninitialised buffers are never compared.
    ASSERT_TRUE(resolve_encryption_mode("aes_random", a));
    ASSERT_TRUE(resolve_encryption_mode("aes_random", b));
    // Two random 128-bit keys coincide with a chance of 1 in 2^128, so equality means a repeated
    // source.
    EXPECT_NE(key_of(a), key_of(b));
    EXPECT_NE(key_of(a), std::string(AES_KEY_SIZE, '\0'));
}

TEST(KeyText, OnlyThirtyTwoLowerCaseHexDigits)
{
    EXPECT_EQ(is_a_valid_key_in_ascii("0123456789abcdef0123456789abcdef"), 1);
    // The rejected texts each break one rule: an upper-case F, the non-hex letter g, 31 digits,
    // and no digits.
    EXPECT_EQ(is_a_valid_key_in_ascii("0123456789abcdeF0123456789abcdef"), 0);
    EXPECT_EQ(is_a_valid_key_in_ascii("0123456789abcdeg0123456789abcdef"), 0);
    EXPECT_EQ(is_a_valid_key_in_ascii("0123456789abcdef0123456789abcde"), 0);
    EXPECT_EQ(is_a_valid_key_in_ascii(""), 0);
}

TEST(KeyWords, AreTheLittleEndianWordsOfFourBytes)
{
    char text[SIZE_KEY_WORD_TEXT];
    const uint8_t counting[4] = {1, 2, 3, 4};
    u32_value_to_string(counting, text);
    EXPECT_STREQ(text, "0x04030201");
    // The last byte, 0x0f, becomes the top of the word and must keep its leading zero. Bytes above
    // 0x7f would show up as extra f digits if they were sign-extended.
    const uint8_t high[4] = {0xde, 0xad, 0xbe, 0x0f};
    u32_value_to_string(high, text);
    EXPECT_STREQ(text, "0x0fbeadde");
}

TEST(RandomData, FillsAndNeverRepeats)
{
    // The same length as the region at 0x880 that the golden output test blanks in an encrypted
    // package.
    std::string a(0x3780, '\0'), b(0x3780, '\0');
    fill_rand_data(&a[0], a.size());
    fill_rand_data(&b[0], b.size());
    EXPECT_NE(a, std::string(a.size(), '\0'));
    EXPECT_NE(a, b);
}

// The pass phrase is digested in process: no md5sum on the search path is
// needed, and nothing is written.
class PassPhraseDigest : public InTempDirTest {};

TEST_F(PassPhraseDigest, NeedsNoHostUtilityAndWritesNothing)
{
    const std::string expected = key_bytes(md5_of("secret phrase"));
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string saved_path = getenv("PATH");
    setenv("PATH", path("nothing_here").c_str(), 1);
    uint8_t key[AES_KEY_SIZE];
    const bool encrypted = resolve_encryption_mode("secret phrase", key);
    // Restored before the checks, so neither they nor later tests run with the unusable search
    // path.
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_TRUE(encrypted);
    EXPECT_EQ(key_of(key), expected);
    EXPECT_TRUE(list_folder(dir).empty());
}

class ScriptKey : public InTempDirTest {
protected:
    void TearDown() override
    {
        // Runs after a failed test too; otherwise the setting would leak into later tests that
        // expect the signature's digest.
        unsetenv(SCRIPT_KEY_ENV);
        InTempDirTest::TearDown();
    }
    // The text has 16 characters, so the other 16 bytes of the field are zero.
    uint8_t signature[32] = "Vantor_ISP_image";
};

TEST_F(ScriptKey, IsTheDigestOfTheSignatureField)
{
    uint8_t key[AES_KEY_SIZE];
    // With no setting present, both functions must give the same key.
    set_script_key(signature, key);
    EXPECT_EQ(key_of(key), default_script_key());
    build_script_key(signature, key);
    EXPECT_EQ(key_of(key), default_script_key());
    EXPECT_TRUE(list_folder(dir).empty());  // no temporary file
}

TEST_F(ScriptKey, TheSettingOverridesIt)
{
    // Counting bytes make a swapped or skipped byte visible in the hex comparison.
    setenv(SCRIPT_KEY_ENV, "000102030405060708090a0b0c0d0e0f", 1);
    uint8_t key[AES_KEY_SIZE];
    build_script_key(signature, key);
    EXPECT_EQ(to_hex(key_of(key)), "000102030405060708090a0b0c0d0e0f");
}

TEST_F(ScriptKey, AMalformedSettingIsAnError)
{
    // In order: upper-case digits, 16 digits, 33 digits, a variable that is set but empty, and a
    // word. Unlike the mode argument, this setting never falls back to being a pass phrase.
    for (const char *bad : {"000102030405060708090A0B0C0D0E0F", "0001020304050607",
                            "000a19512aed798e3a0edd8d3a4afba09", "", "passphrase"}) {
        SCOPED_TRACE(bad);
        setenv(SCRIPT_KEY_ENV, bad, 1);
        EXPECT_ISP_FAILS(check_script_key_setting(), "ISP_SCRIPT_KEY must be a key text");
    }
}

} // namespace
