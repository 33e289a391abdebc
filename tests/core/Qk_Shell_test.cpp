/*
 * Tests the shell helpers that map folder ids to XDG and home folders, quote and parse
 * desktop-entry Exec lines, write .desktop shortcuts, walk folders without following links and
 * percent-encode trash paths. The ShellTest fixture swaps the hooks in ShellEnvironment for
 * lambdas over its own Vars, Homes and Root. Each test steers variables, superuser state and user
 * homes by editing those members before it calls the code. System folders point into a per-test
 * temporary folder, which TearDown deletes after restoring the real hooks.
 */
#include "core/Qk_Shell.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

void WriteText(const std::string& Path, const std::string& Text) {
    fs::create_directories(fs::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
}

// A fake process environment: variables from a map, root or not, users' homes from a map.
class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Dir = MakeTestTempDir("shell");
        Vars["HOME"] = Dir + "/home";
        fs::create_directories(Dir + "/home");
        TShellEnvironment& E = ShellEnvironment();
        // The lambdas capture this and look up the map on every call, so edits a test makes to
        // Vars, Root or Homes after SetUp take effect at once. A missing name yields an empty
        // string.
        E.GetEnv = [this](const std::string& N) {
            auto It = Vars.find(N);
            return It == Vars.end() ? std::string() : It->second;
        };
        E.IsRoot = [this] { return Root; };
        E.UserHome = [this](const std::string& U) {
            auto It = Homes.find(U);
            return It == Homes.end() ? std::string() : It->second;
        };
        E.SystemApplications = Dir + "/usr/share/applications";
        E.SystemAutostart = Dir + "/etc/xdg/autostart";
        E.SystemProgramFiles = Dir + "/opt";
    }
    void TearDown() override {
        // The hooks are restored first because the installed lambdas point at this fixture, which
        // is destroyed after the test.
        ResetShellEnvironment();
        fs::remove_all(Dir);
    }
    std::string Dir;
    std::map<std::string, std::string> Vars, Homes;
    bool Root = false;
};

} // namespace

// A run of slashes that makes up the whole path collapses to one slash, and only slashes are
// stripped, never blanks.
TEST(ShellPaths, StripTrailingSlashesKeepsRootAndBlanks) {
    EXPECT_EQ(StripTrailingSlashes("/"), "/");
    EXPECT_EQ(StripTrailingSlashes("///"), "/");
    EXPECT_EQ(StripTrailingSlashes("/a/b//"), "/a/b");
    EXPECT_EQ(StripTrailingSlashes("/a/b "), "/a/b ");
    EXPECT_EQ(StripTrailingSlashes(" /a"), " /a");
    EXPECT_EQ(StripTrailingSlashes(""), "");
}

TEST(ShellPaths, JoinPathPutsExactlyOneSlash) {
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a//", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(JoinPath("/", "Quelvo"), "/Quelvo");
    EXPECT_EQ(JoinPath("//", "Quelvo"), "/Quelvo");
}

TEST_F(ShellTest, FoldersOfAUserFromXdgVariables) {
    // The trailing slash on XDG_DATA_HOME is stripped before "applications" is joined. Without a
    // user-dirs file the desktop is HOME/Desktop, and an unknown id yields an empty path.
    Vars["XDG_DATA_HOME"] = Dir + "/data/";
    Vars["XDG_CONFIG_HOME"] = Dir + "/conf";
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROGRAMS), Dir + "/data/applications");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS), Dir + "/data/applications");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_STARTUP), Dir + "/conf/autostart");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROGRAM_FILES), Dir + "/data");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY), Dir + "/home/Desktop");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY), Dir + "/home/Desktop");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), Dir + "/home");
    EXPECT_EQ(GetSpecialFolderPath(0x7777), "");
    std::string Out = "old";
    // On an unknown id the output overload clears its argument instead of leaving "old" in it.
    GetSpecialFolderPath(0x7777, Out);
    EXPECT_EQ(Out, "");
}

TEST_F(ShellTest, RelativeOrMissingXdgVariablesFallBackToHome) {
    // A relative XDG_DATA_HOME is ignored like an unset one, and XDG_CONFIG_HOME is unset here, so
    // both fall back to folders under HOME.
    Vars["XDG_DATA_HOME"] = "relative/data";
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROGRAMS), Dir + "/home/.local/share/applications");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_STARTUP), Dir + "/home/.config/autostart");
}

TEST_F(ShellTest, HomeAtTheRootAndTrailingBlanksSurvive) {
    // With HOME at "/", joined paths start with a single slash. A home that ends in a blank keeps
    // that blank in every path built from it.
    Vars["HOME"] = "/";
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), "/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_STARTUP), "/.config/autostart");
    Vars["HOME"] = Dir + "/my home ";
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), Dir + "/my home ");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY), Dir + "/my home /Desktop");
}

TEST_F(ShellTest, DesktopFromTheUserDirsFile) {
    struct Case {
        const char* Line;
        std::string Want;
    } Cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n", Dir + "/home/桌面"},
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n  XDG_DESKTOP_DIR=\"$HOME/Desk top/\"\n", Dir + "/home/Desk top"},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", Dir + "/home"},
        {"XDG_DESKTOP_DIR=relative\n", Dir + "/home/Desktop"},
    };
    // Each case overwrites home/.config/user-dirs.dirs. Comment lines, other keys and leading
    // blanks are skipped, $HOME expands and a trailing slash goes. A quoted absolute path is kept,
    // while an unquoted relative value is not used and leaves the HOME/Desktop default.
    for (const Case& C : Cases) {
        WriteText(Dir + "/home/.config/user-dirs.dirs", C.Line);
        EXPECT_EQ(GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY), C.Want) << C.Line;
    }
}

TEST_F(ShellTest, SuperuserGetsSystemFoldersAndTheInvokingUsersDesktop) {
    // As superuser the common folders come from the System fields set in SetUp. The common desktop
    // comes only through SUDO_USER, that user's home from UserHome and their own user-dirs file,
    // and it is empty when any of these is missing.
    Root = true;
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS), Dir + "/usr/share/applications");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROGRAM_FILES), Dir + "/opt");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_STARTUP), Dir + "/etc/xdg/autostart");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY), "") << "no SUDO_USER, no desktop";
    Vars["SUDO_USER"] = "alice";
    Homes["alice"] = Dir + "/alice";
    WriteText(Dir + "/alice/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY), Dir + "/alice/Schreibtisch");
    Vars["SUDO_USER"] = "nobody-here";
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY), "");
}

TEST(ShellQuoting, ExecArgumentsFollowTheDesktopEntryRules) {
    // A plain path goes out unquoted. A blank forces double quotes, and inside them quote, dollar,
    // backquote and backslash each get a backslash. A percent sign is doubled, and an empty
    // argument becomes a pair of quotes.
    EXPECT_EQ(QuoteExecArgument("/opt/Quelvo/tuvrel"), "/opt/Quelvo/tuvrel");
    EXPECT_EQ(QuoteExecArgument("/home/a b/tuvrel"), "\"/home/a b/tuvrel\"");
    EXPECT_EQ(QuoteExecArgument("a\"b$c`d\\e"), "\"a\\\"b\\$c\\`d\\\\e\"");
    EXPECT_EQ(QuoteExecArgument("100%"), "100%%");
    EXPECT_EQ(QuoteExecArgument(""), "\"\"");
    EXPECT_EQ(ExecLine("/x y/tuvrel", {"autorun"}), "\"/x y/tuvrel\" autorun");
    EXPECT_EQ(EscapeDesktopValue(" a\\b\nc"), "\\sa\\\\b\\nc");
}

TEST(ShellQuoting, ExecLinesSplitBackIntoTheirArguments) {
    // Random arguments of reserved characters, blanks, "%", backslashes and UTF-8 bytes go through
    // an entry's text and come back as they were.
    std::mt19937 Gen(20240607);
    const std::string Alphabet = std::string("ab Z09/._-=\t\"'\\><~|&;$*?#()`%\n") + "\xe5\xbc\x80";
    for (int Round = 0; Round < 2000; ++Round) {
        // Each round makes one to five arguments of zero to eight bytes. The last three alphabet
        // bytes are drawn one at a time, so an argument need not be valid UTF-8.
        std::vector<std::string> Args(1 + Gen() % 5);
        for (std::string& A : Args)
            for (unsigned N = Gen() % 9; N > 0; --N) A += Alphabet[Gen() % Alphabet.size()];
        // Each list goes through ExecLine and the key-file escaping in DesktopEntryText, then back
        // through DesktopEntryValue and SplitExecLine, and must come back exactly as it went in.
        const std::string Text = DesktopEntryText({{"Type", "Application"},
                                                   {"Exec", ExecLine(Args[0], {Args.begin() + 1, Args.end()})}});
        std::string Exec;
        std::vector<std::string> Back;
        ASSERT_TRUE(DesktopEntryValue(Text, "Exec", Exec)) << Text;
        ASSERT_TRUE(SplitExecLine(Exec, Back)) << Exec;
        ASSERT_EQ(Back, Args) << Exec;
    }
    // Values that break the rules name no program.
    std::vector<std::string> Out;
    // Each rejected value breaks one rule: an unclosed quote, a bare dollar, a field code, a quote
    // that closes mid-word, an unknown escape, a quote that opens mid-word, an unescaped dollar
    // inside quotes, and a lone percent sign.
    for (const char* Bad : {"\"open", "a$b", "prog %f", "\"a\"b", "\"a\\q\"", "a\"b\"", "\"a$\"", "x 100%"})
        EXPECT_FALSE(SplitExecLine(Bad, Out)) << Bad;
    // Runs of blanks separate arguments, and blanks at either end are ignored.
    ASSERT_TRUE(SplitExecLine("  env  X=1   \"/a b/p\" autorun ", Out));
    EXPECT_EQ(Out, (std::vector<std::string>{"env", "X=1", "/a b/p", "autorun"}));
    // The key of the entry's own group only, the first time it is given.
    std::string V;
    // The test expects no value when another group comes before [Desktop Entry], even though that
    // group holds an Exec key later.
    EXPECT_FALSE(DesktopEntryValue("[Other]\nExec=a\n[Desktop Entry]\nExec=b\n", "Exec", V));
    // Comments, the localized key Exec[zh] and later repeats are passed over. Blanks around the
    // equals sign are trimmed and \s is unescaped, which gives "a b".
    ASSERT_TRUE(DesktopEntryValue("# c\n[Desktop Entry]\nExec[zh]=x\nExec = a\\sb\nExec=c\n[X]\nExec=d\n", "Exec", V));
    EXPECT_EQ(V, "a b");
    // A key inside a Desktop Action group does not count as the entry's own key.
    EXPECT_FALSE(DesktopEntryValue("[Desktop Entry]\nName=x\n[Desktop Action A]\nExec=d\n", "Exec", V));
}

TEST_F(ShellTest, CreateShortcutWritesADesktopEntry) {
    std::string File = Dir + "/Quelvo开机启动.desktop";
    // Name is the file name without its extension and Path is the target's folder. Empty comment
    // and icon arguments add no keys.
    CreateShortcut("/home/u/my apps/Quelvo/tuvrel", "autorun", File, "", "");
    EXPECT_EQ(ReadAll(File), "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Quelvo开机启动\n"
                             "Exec=\"/home/u/my apps/Quelvo/tuvrel\" autorun\n"
                             "Path=/home/u/my apps/Quelvo\n");
    struct stat St {};
    ASSERT_EQ(stat(File.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0644u);
    // No temporary file stays behind.
    int Count = 0;
    for ([[maybe_unused]] auto& E : fs::directory_iterator(Dir)) ++Count;
    EXPECT_EQ(Count, 2); // home and the entry

    // The extension check ignores case. An empty argument list leaves Exec as the bare target,
    // with no trailing blank.
    CreateShortcut("/opt/q/tuvrel", "", Dir + "/B.DESKTOP", "监控", "/opt/q/icon.png");
    EXPECT_EQ(ReadAll(Dir + "/B.DESKTOP"), "[Desktop Entry]\nType=Application\nName=B\nExec=/opt/q/tuvrel\n"
                                           "Path=/opt/q\nComment=监控\nIcon=/opt/q/icon.png\n");
    // A backslash in the target is escaped twice: once for Exec quoting, once for the key file.
    CreateShortcut("/opt/a\\b/tuvrel", "", Dir + "/C.desktop", "", "");
    // In the source literal, eight backslashes stand for four in the file: the two escapes are
    // applied one after the other to the single backslash in the target.
    EXPECT_NE(ReadAll(Dir + "/C.desktop").find("Exec=\"/opt/a\\\\\\\\b/tuvrel\"\n"), std::string::npos);
}

TEST_F(ShellTest, CreateShortcutRefusesOtherExtensionsAndWritesNothing) {
    // Rejected names: other extensions, a name that is only the extension, a suffix after the
    // extension, and a file without the extension inside a folder named .desktop.
    for (const char* Name : {"a.lnk", "a.url", "a", ".desktop", "a.desktop.bak", "dir.desktop/a"}) {
        std::string File = Dir + "/" + Name;
        try {
            CreateShortcut("/bin/true", "", File, "", "");
            ADD_FAILURE() << Name << " was accepted";
        } catch (const std::invalid_argument& E) {
            EXPECT_STREQ(E.what(), "快捷方式的扩展名必须是 ′′DESKTOP′′!");
        }
        EXPECT_FALSE(fs::exists(File)) << Name;
    }
}

TEST_F(ShellTest, CreateShortcutRaisesWhenItCannotWrite) {
    // A missing parent folder and a parent that is a regular file both raise std::system_error.
    EXPECT_THROW(CreateShortcut("/bin/true", "", Dir + "/missing/a.desktop", "", ""), std::system_error);
    WriteText(Dir + "/file", "x");
    EXPECT_THROW(CreateShortcut("/bin/true", "", Dir + "/file/a.desktop", "", ""), std::system_error);
    // A folder in the way of the entry: the rename fails, the old folder and no temporary file stay.
    fs::create_directories(Dir + "/busy.desktop/x");
    EXPECT_THROW(CreateShortcut("/bin/true", "", Dir + "/busy.desktop", "", ""), std::system_error);
    EXPECT_TRUE(fs::is_directory(Dir + "/busy.desktop/x"));
    // The temporary for busy.desktop would start with ".busy", so none may remain after the failed
    // rename.
    for (auto& E : fs::directory_iterator(Dir))
        EXPECT_NE(E.path().filename().string().rfind(".busy", 0), 0u) << E.path();
}

TEST_F(ShellTest, EntriesPassDesktopFileValidate) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "desktop-file-validate not installed";
    CreateShortcut("/opt/my apps/tuvrel", "autorun", Dir + "/quelvo-a.desktop", "说明", "");
    WriteDesktopEntry(Dir + "/quelvo-help.desktop", {{"Type", "Link"}, {"Name", "帮助"}, {"URL", "http://127.0.0.1/Help.php"}});
    for (const char* F : {"/quelvo-a.desktop", "/quelvo-help.desktop"}) {
        std::string Cmd = "desktop-file-validate '" + Dir + F + "' 2>&1";
        EXPECT_EQ(std::system(Cmd.c_str()), 0) << F;
    }
}

// The walks below a folder descriptor never follow a link, whoever planted it.
TEST_F(ShellTest, WalksBelowAFolderNeverFollowALink) {
    WriteText(Dir + "/outside/victim.txt", "keep");
    fs::create_directories(Dir + "/in/real");
    fs::create_symlink(Dir + "/outside", Dir + "/in/linked");
    fs::create_symlink(Dir + "/outside/victim.txt", Dir + "/in/file.txt");
    fs::create_symlink(Dir + "/outside/victim.txt", Dir + "/in/real/inner.txt");
    const int In = ::open((Dir + "/in").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(In, 0);
    struct Case {
        std::string Rel;
        bool Opens;
    } Cases[] = {{"", true}, {"real", true}, {"linked", false}, {"linked/sub", false}, {"new/deeper", true}, {"../in", false}};
    // An empty path and a real subfolder open. A link, anything under a link and a ".." step do
    // not. The missing new/deeper opens as well.
    for (const Case& C : Cases) {
        const int Fd = OpenFolderAt(In, C.Rel, true);
        EXPECT_EQ(Fd >= 0, C.Opens) << C.Rel;
        if (Fd >= 0) ::close(Fd);
    }
    // The refused linked/sub left no folder behind in the link's target.
    EXPECT_FALSE(fs::exists(Dir + "/outside/sub"));
    // A file written over a link replaces the link; the file it pointed at stays.
    WriteFileAtomicAt(In, "file.txt", "new", 0640, "file.txt");
    EXPECT_FALSE(fs::is_symlink(Dir + "/in/file.txt"));
    EXPECT_EQ(ReadAll(Dir + "/in/file.txt"), "new");
    EXPECT_EQ(ReadAll(Dir + "/outside/victim.txt"), "keep");
    // Deleting a folder deletes the links in it, not what they point at.
    EXPECT_TRUE(RemoveTreeAt(In, "real"));
    // Removing the link itself succeeds and leaves the file its target holds.
    EXPECT_TRUE(RemoveTreeAt(In, "linked"));
    EXPECT_FALSE(fs::exists(Dir + "/in/real"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Dir + "/in/linked")));
    EXPECT_EQ(ReadAll(Dir + "/outside/victim.txt"), "keep");
    ::close(In);
}

TEST_F(ShellTest, TrashPathsAreEncodedAndDecodeBack) {
    // The path mixes blanks, a non-ASCII letter, a newline, a literal percent sequence, a tab,
    // control bytes and the marks ~_.- to test the encoding.
    const std::string Odd = "/a b/ü\n%41%/tab\there/\x01\x7f~_.-";
    const std::string Enc = EncodeTrashPath(Odd);
    // No blank or control byte may survive encoding, and neither may the raw non-ASCII letter.
    EXPECT_EQ(Enc.find_first_of(" \n\t\x01\x7f"), std::string::npos) << Enc;
    EXPECT_EQ(Enc.find("ü"), std::string::npos) << Enc;
    EXPECT_EQ(DecodeTrashPath(Enc), Odd);
    EXPECT_EQ(EncodeTrashPath("/home/u/Quelvo.desktop"), "/home/u/Quelvo.desktop");
    // Decoding leaves a percent sign that is not followed by two hex digits as it is.
    EXPECT_EQ(DecodeTrashPath("100%"), "100%");
    EXPECT_EQ(DecodeTrashPath("%zz%4"), "%zz%4");
}
