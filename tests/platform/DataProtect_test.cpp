/*
 * Checks ProtectForUser and UnprotectForUser, which seal a string with a 32-byte key file in
 * DataProtectFolder() and open it only with that key and the same machine id, read from the file
 * named by TUVREL_MACHINE_ID_FILE. Both return an empty value when they fail. The fixture writes
 * two different machine-id files and points XDG_CONFIG_HOME at a "userA" folder, so switching
 * either variable stands in for another user or another machine.
 */
#include "platform/DataProtect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& Path, std::string_view Data) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// True for exactly 40 lowercase hex characters, the form of a plain hex digest; uppercase letters
// give false.
bool IsFortyHex(std::string_view s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The 07777 mask keeps the setuid, setgid and sticky bits too, so any of them fails a 0700 or 0600
// check; after a failed stat the zeroed struct gives 0.
mode_t ModeOf(const std::string& Path) {
    struct stat st {};
    EXPECT_EQ(stat(Path.c_str(), &st), 0) << Path;
    return st.st_mode & 07777;
}

class DataProtectTest : public ::testing::Test {
  protected:
    std::string Dir;

    void SetUp() override {
        Dir = MakeTestTempDir("dataprotect-");
        WriteFile(Dir + "/machine-id", "00112233445566778899aabbccddeeff\n");
        WriteFile(Dir + "/machine-id-2", "ffeeddccbbaa99887766554433221100\n");
        setenv("XDG_CONFIG_HOME", (Dir + "/userA").c_str(), 1);
        setenv("TUVREL_MACHINE_ID_FILE", (Dir + "/machine-id").c_str(), 1);
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
};

TEST_F(DataProtectTest, RoundTripsAndNeverLooksLikeAPlainDigest) {
    // The binary plain is 10 bytes holding a zero byte and 0xFF, and two plains are 40-character
    // hex strings, the form IsFortyHex checks.
    const std::vector<std::string> plains = {"", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12",
                                             std::string("\x00\x01\xFF binary", 10), std::string(1000, 'a'),
                                             "0123456789abcdef0123456789abcdef01234567"};
    for (const std::string& plain : plains) {
        SCOPED_TRACE(plain.size());
        auto sealed = ProtectForUser(plain);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_FALSE(IsFortyHex(*sealed));
        EXPECT_EQ(static_cast<unsigned char>((*sealed)[0]), 0x01);
        // A sealed value is one leading byte, 12 nonce bytes, as many bytes as the plain and 16
        // more: a 40-byte plain seals to 69 bytes, the empty one to 29.
        EXPECT_EQ(sealed->size(), 1 + 12 + plain.size() + 16);
        // Short plains are skipped, since a few bytes could turn up in the sealed value by chance.
        if (plain.size() >= 8) {
            EXPECT_EQ(sealed->find(plain), std::string::npos);
        }
        auto opened = UnprotectForUser(*sealed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, plain);
        // A fresh nonce each time.
        EXPECT_NE(*ProtectForUser(plain), *sealed);
    }
}

TEST_F(DataProtectTest, KeyFileIsPrivateAndBoundToUserAndMachine) {
    const std::string digest = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
    auto sealed = ProtectForUser(digest);
    ASSERT_TRUE(sealed);
    const std::string folder = Dir + "/userA/tuvrel";
    EXPECT_EQ(DataProtectFolder(), folder);
    // The folder is owner-only and the key file owner read-write.
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder + "/datakey"), 0600u);
    EXPECT_EQ(ReadFile(folder + "/datakey").size(), 32u);
    const std::string key = ReadFile(folder + "/datakey");
    // The key is made once and reused.
    ASSERT_TRUE(ProtectForUser(digest));
    EXPECT_EQ(ReadFile(folder + "/datakey"), key);

    // Another user: no key file, nothing opens, and none is created by trying.
    setenv("XDG_CONFIG_HOME", (Dir + "/userB").c_str(), 1);
    EXPECT_FALSE(UnprotectForUser(*sealed));
    EXPECT_FALSE(fs::exists(Dir + "/userB/tuvrel/datakey"));
    // With a key of their own it still does not open.
    ASSERT_TRUE(ProtectForUser("x"));
    EXPECT_FALSE(UnprotectForUser(*sealed));

    // The same key file copied to another machine does not open it.
    setenv("XDG_CONFIG_HOME", (Dir + "/userA").c_str(), 1);
    setenv("TUVREL_MACHINE_ID_FILE", (Dir + "/machine-id-2").c_str(), 1);
    EXPECT_FALSE(UnprotectForUser(*sealed));
    setenv("TUVREL_MACHINE_ID_FILE", (Dir + "/machine-id").c_str(), 1);
    // Swapping the machine id back opens the value again, so the key file itself was not changed
    // by the failed tries.
    EXPECT_EQ(UnprotectForUser(*sealed), digest);

    // A damaged key file opens nothing and protects nothing.
    WriteFile(folder + "/datakey", "short");
    EXPECT_FALSE(UnprotectForUser(*sealed));
    // A key of the wrong length also stops sealing, instead of a new key being made.
    EXPECT_FALSE(ProtectForUser(digest));
}

TEST_F(DataProtectTest, AlteredOrForeignValuesDoNotOpen) {
    auto sealed = ProtectForUser("2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
    ASSERT_TRUE(sealed);
    struct Case {
        std::string Label;
        std::string Value;
    };
    // Each value must fail to open: empty, an unsealed digest, one byte short, one byte long, and
    // just the 13 bytes of prefix and nonce.
    std::vector<Case> cases = {
        {"empty", ""},
        {"plain digest", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {"cut by one byte", sealed->substr(0, sealed->size() - 1)},
        {"only the prefix and nonce", sealed->substr(0, 13)},
        {"one byte more", *sealed + "x"},
    };
    // Position 0 is the leading byte, 1 and 12 the first and last nonce bytes, 13 the first byte
    // after the nonce, and the last position the final byte.
    for (size_t at : {size_t(0), size_t(1), size_t(12), size_t(13), sealed->size() - 1}) {
        std::string v = *sealed;
        // XOR with 0x20 changes one bit, e.g. 0x01 becomes 0x21.
        v[at] = static_cast<char>(v[at] ^ 0x20);
        cases.push_back({"flipped byte " + std::to_string(at), v});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        EXPECT_FALSE(UnprotectForUser(c.Value));
    }
}

TEST_F(DataProtectTest, ConfigFolderFallsBackToHome) {
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", (Dir + "/home").c_str(), 1);
    fs::create_directories(Dir + "/home");
    // An unset or relative XDG_CONFIG_HOME falls back to $HOME/.config/tuvrel.
    for (const char* xdg : {static_cast<const char*>(nullptr), "relative/path"}) {
        SCOPED_TRACE(xdg ? xdg : "unset");
        if (xdg)
            setenv("XDG_CONFIG_HOME", xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(DataProtectFolder(), Dir + "/home/.config/tuvrel");
        auto sealed = ProtectForUser("secret");
        ASSERT_TRUE(sealed);
        EXPECT_EQ(UnprotectForUser(*sealed), "secret");
        EXPECT_TRUE(fs::exists(Dir + "/home/.config/tuvrel/datakey"));
    }
    // HOME is put back, or removed if it was unset, so later tests see the outer value.
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

} // namespace
