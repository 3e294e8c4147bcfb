// The INI reader and writer behind "Kestrix.ini".
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "LinkTestSupport.h"
#include "Settings.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace linktest;
namespace fs = std::filesystem;

// Save rewrites only the line whose value changed. The comment, blank lines, the line without "=",
// the other sections and the spacing in "Other = keep me" all come back byte for byte.
TEST(IniFile, RoundTripChangesOnlyTheValue) {
    TempDir dir;
    const std::string path = dir / "Kestrix.ini";
    const std::string before =
        "; written by hand\n"
        "[Window]\n"
        "Width=800\n"
        "\n"
        "[setting]\n"
        "Other = keep me\n"
        "com = 3\n"
        "stray line without equals\n"
        "\n"
        "[Last]\n"
        "x=1\n";
    WriteFile(path, before);
    IniFile ini;
    ASSERT_TRUE(ini.Load(path)) << ini.error();
    // "[setting]" is found as "Setting" and "com" as "COM", so the lookup of section and key names
    // ignores case.
    EXPECT_EQ(ini.GetInt("Setting", "COM", 0), 3) << "names compare without case";
    EXPECT_EQ(ini.Get("Setting", "Other"), "keep me");
    ini.Set("Setting", "COM", "5");
    ASSERT_TRUE(ini.Save(path)) << ini.error();
    std::string expected = before;
    // The changed line keeps its own spelling of the key, "com", and not the "COM" passed to Set,
    // but it loses the blanks around "=". The 7 characters of "com = 3" become the 5 of "com=5".
    expected.replace(expected.find("com = 3"), 7, "com=5");
    EXPECT_EQ(ReadFile(path), expected);

    IniFile again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_EQ(again.GetInt("Setting", "COM", 0), 5);
    EXPECT_EQ(again.GetInt("Window", "Width", 0), 800);
}

TEST(IniFile, AddsKeysAndSectionsWhereTheyBelong) {
    TempDir dir;
    const std::string path = dir / "Kestrix.ini";
    // The file ends without a newline after "x=1", so the expected output also shows that Save
    // adds the missing line end.
    WriteFile(path, "[Setting]\nOther=1\n\n[Last]\nx=1");
    IniFile ini;
    ASSERT_TRUE(ini.Load(path));
    ini.Set("Setting", "COM", "2");
    // CR and LF are dropped from a value on Save, so "line\nbreaks\rgo" is written as
    // "linebreaksgo" and cannot split into extra lines.
    ini.Set("New", "Key", "line\nbreaks\rgo");
    ASSERT_TRUE(ini.Save(path));
    // The new key goes after the last key of its own section, before the blank line. The new
    // section is appended at the end of the file, after a blank line.
    EXPECT_EQ(ReadFile(path),
              "[Setting]\nOther=1\nCOM=2\n\n[Last]\nx=1\n\n[New]\nKey=linebreaksgo\n");
}

TEST(IniFile, KeepsWindowsLineEnds) {
    TempDir dir;
    const std::string path = dir / "Kestrix.ini";
    // The CRLF line ends of the loaded file are reused on Save, both for the kept lines and for
    // the rewritten one.
    WriteFile(path, "[Setting]\r\nCOM=1\r\n");
    IniFile ini;
    ASSERT_TRUE(ini.Load(path));
    EXPECT_EQ(ini.GetInt("Setting", "COM", 0), 1);
    ini.Set("Setting", "COM", "4");
    ASSERT_TRUE(ini.Save(path));
    EXPECT_EQ(ReadFile(path), "[Setting]\r\nCOM=4\r\n");
}

// A hand-edited value reads as Windows reads it, so that the same file
// opens the same port; the fallback only stands in for a missing value.
TEST(IniFile, ReadsTheLeadingNumberAsWindowsDoes) {
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {"3", 3},
        {" 7 ", 7},
        {"\t7", 7},
        {"\"2\"", 2},
        {"+4", 4},
        {"-1", -1},
        {"007", 7},
        {"2a", 2},    // trailing text is ignored
        {"1 ;x", 1},  // so is a comment after the value
        {"3x", 3},
        {"1.9", 1},
        {"0x10", 16},  // hexadecimal after "0x"
        {"0x1F;", 31},
        {"-0x2", -2},
        {"0X10", 0},  // only a lower-case x
        {"0x", 0},
        {"abc", 0},  // no digits: 0, not the fallback
        {"-", 0},
        {"+ 5", 0},  // no blank between sign and digits
        {"- 5", 0},
        {"", 42},  // an empty value is a missing one
        {"\"\"", 42},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 2147483647},  // past an int: the nearest int, never a wrap-around
        {"4294967297", 2147483647},
        {"99999999999999999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"0xFFFFFFFF", 2147483647},
    };
    // Every case overwrites the same file and loads a fresh IniFile, so no value can leak from an
    // earlier case.
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir / "case.ini";
        WriteFile(path, std::string("[Setting]\nCOM=") + c.value + "\n");
        IniFile ini;
        ASSERT_TRUE(ini.Load(path));
        EXPECT_EQ(ini.GetInt("Setting", "COM", 42), c.expected) << "COM=" << c.value;
    }
    // An IniFile that was never loaded is an empty document: GetInt falls back and Get finds
    // nothing.
    IniFile ini;
    EXPECT_EQ(ini.GetInt("Setting", "COM", 42), 42) << "no file at all";
    EXPECT_EQ(ini.Get("Setting", "COM"), std::nullopt);
}

TEST(IniFile, UnusableFilesGiveAnEmptyDocument) {
    TempDir dir;
    // These 27 bytes include a NUL and control bytes after an otherwise valid section.
    WriteFile(dir.Path() / "binary.ini",
              std::string_view("[Setting]\nCOM=1\n\0\x01\x02 garbage", 27));
    WriteFile(dir.Path() / "huge.ini",
              "[Setting]\nCOM=1\n" + std::string(IniFile::kMaxFileSize, 'x') + "\n");
    fs::create_directory(dir.Path() / "folder.ini");
    for (const std::string name : {"missing.ini", "binary.ini", "huge.ini", "folder.ini"}) {
        IniFile ini;
        EXPECT_FALSE(ini.Load(dir / name)) << name;
        EXPECT_FALSE(ini.error().empty()) << name;
        // The fallback 0 differs from the file's COM=1, so this shows that even the readable
        // leading lines are discarded on a failed Load.
        EXPECT_EQ(ini.GetInt("Setting", "COM", 0), 0) << name;
    }
}

TEST(IniFile, SaveCreatesTheFolderAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path path = dir.Path() / "config" / "deeper" / "Kestrix.ini";
    IniFile ini;
    ini.Set("Setting", "COM", "1");
    // Save has to create both missing parent folders here.
    ASSERT_TRUE(ini.Save(path.string())) << ini.error();
    EXPECT_EQ(ReadFile(path), "[Setting]\nCOM=1\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path.parent_path())) {
        ++entries;
    }
    // A single entry means Save left only Kestrix.ini behind, with no temporary file beside it.
    EXPECT_EQ(entries, 1);

    // Saving over a symbolic link writes the file it points to.
    const fs::path link = dir.Path() / "link.ini";
    fs::create_symlink(path, link);
    ini.Set("Setting", "COM", "2");
    ASSERT_TRUE(ini.Save(link.string()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(path), "[Setting]\nCOM=2\n");
}

TEST(IniFile, SaveIntoAnUnwritablePlaceFails) {
    TempDir dir;
    WriteFile(dir.Path() / "file", "");
    IniFile ini;
    ini.Set("Setting", "COM", "1");
    // The parent "folder" is a regular file, so no folder can be made there and Save must fail
    // with an error text.
    EXPECT_FALSE(ini.Save(dir / "file/Kestrix.ini"));  // a file where the folder should be
    EXPECT_FALSE(ini.error().empty());
}

TEST(SettingsFilePath, FollowsXdgConfigHome) {
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // These variables are process-wide, so the originals are copied now and put back at the end
    // for the tests that follow.
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const std::string savedHome = oldHome ? oldHome : "";

    ::setenv("HOME", "/home/ada", 1);
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(SettingsFilePath(), "/tmp/cfg/Kestrix.ini");
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
    EXPECT_EQ(SettingsFilePath(), "/home/ada/.config/Kestrix.ini");
    ::setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(SettingsFilePath(), "/home/ada/.config/Kestrix.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsFilePath(), "/home/ada/.config/Kestrix.ini");

    // Only EXPECTs come before this line, so a failed check never skips the restore. A variable
    // that was unset at the start is unset again rather than set empty.
    oldXdg ? ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    oldHome ? ::setenv("HOME", savedHome.c_str(), 1) : ::unsetenv("HOME");
}
