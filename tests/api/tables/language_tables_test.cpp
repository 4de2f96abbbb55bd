/*
 * Checks that the engine and language tables agree with each other, and that the desktop folder is
 * found from the environment, the user-dirs file or the home folder, in that order. The table
 * tests only read shared maps. The desktop test works on a scratch home below the working
 * directory and steers the lookup through environment variables, which a scope guard puts back
 * afterwards.
 */
#include "core/model/language_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace tolvi;
namespace fs = std::filesystem;

TEST(LanguageTables, EngineNamesRoundTripAndGroupsCoverEveryEngineOnce)
{
    EXPECT_EQ(TransTypeMap.count("auto"), 0u);
    EXPECT_EQ(TransTypeMap.at("tolvi"), "栗糕");
    EXPECT_EQ(TransTypeReverseMap.at("栗糕"), "tolvi");

    // Two engines with one display name would collapse into a single reverse entry, so unequal
    // sizes reveal a duplicate.
    ASSERT_EQ(TransTypeReverseMap.size(), TransTypeMap.size()) << "display names must be unique";
    for (const auto& [id, name] : TransTypeMap) {
        EXPECT_EQ(TransTypeReverseMap.at(name), id);
    }

    TextMap grouped;
    for (const auto& [title, members] : TransTypeGroupMap) {
        for (const auto& [id, name] : members) {
            // emplace returns false for an id that is already present, which catches an engine
            // listed twice. The comparison after the loops catches one that is missing, surplus or
            // named differently.
            EXPECT_TRUE(grouped.emplace(id, name).second) << id << " is in two groups";
        }
    }
    EXPECT_EQ(grouped, TransTypeMap);
}

TEST(LanguageTables, LookupsOtherModulesRelyOn)
{
    for (const char* code : {"CHS", "TC", "auto"}) {
        EXPECT_EQ(SpeakersLanguageMap.count(code), 0u) << code;
    }
    EXPECT_EQ(SpeakersLanguageMap.at(""), "简体中文");
    EXPECT_EQ(LanguageBoxMap.at("auto"), "自动");
    // Membership is exact: the dot is part of the entry, and case is not folded, so a mixed-case
    // ".Ttf" is refused.
    EXPECT_TRUE(FontExtMap.contains(".ttf"));
    EXPECT_TRUE(FontExtMap.contains(".WOFF2"));
    EXPECT_FALSE(FontExtMap.contains(".Ttf"));
    EXPECT_FALSE(FontExtMap.contains("ttf"));
}

namespace {

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        // The old value is copied before Set runs, because setenv may invalidate the pointer from
        // getenv. A null result leaves m_old empty, and the destructor then unsets the variable.
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        Set(value);
    }
    ~ScopedEnv() { Set(m_old); }

private:
    void Set(const std::optional<std::string>& value)
    {
        if (value) {
            setenv(m_name, value->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

TEST(LanguageTables, DesktopFollowsTheUserDirsFileAndFallsBackToHomeDesktop)
{
    const std::string home = fs::absolute("desktop_home").string();
    fs::remove_all(home);
    fs::create_directories(home + "/cfg");
    ScopedEnv home_env("HOME", home);
    ScopedEnv config_env("XDG_CONFIG_HOME", home + "/cfg");
    // Must be unset here, since a value in the environment would win over the file.
    ScopedEnv desktop_env("XDG_DESKTOP_DIR", std::nullopt);

    EXPECT_EQ(GetDesktopPath(), home + "/Desktop") << "no user-dirs file";

    struct Case {
        const char* file;
        std::string want;
    };
    // $HOME is expanded only as a complete variable name, so "$HOMEWORK" does not count. Relative
    // and unterminated values fall back to Desktop under the home folder.
    const Case cases[] = {
        {"# written by the desktop\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n",
         home + "/桌面"},
        {"XDG_DESKTOP_DIR=\"/data/desk/\"\n", "/data/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n", home + "/My \"Desk\""},
        {"XDG_DESKTOP_DIR=\"relative/desk\"\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOMEWORK/desk\"\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/unterminated\n", home + "/Desktop"},
    };
    for (const auto& c : cases) {
        // The temporary stream truncates the previous case's file and closes at the end of the
        // statement, so the content is on disk before it is read.
        std::ofstream(home + "/cfg/user-dirs.dirs") << c.file;
        EXPECT_EQ(GetDesktopPath(), c.want) << c.file;
    }

    ScopedEnv desktop_set("XDG_DESKTOP_DIR", std::string("/override/desk"));
    EXPECT_EQ(GetDesktopPath(), "/override/desk");

    // A file dialog starts on the desktop only when that folder is there.
    EXPECT_EQ(GetDialogStartFolder(), home) << "no such desktop";
    // Guards for the same variable stack up and unwind in reverse order, each restoring what it
    // found.
    ScopedEnv desktop_real("XDG_DESKTOP_DIR", home + "/桌面");
    EXPECT_EQ(GetDialogStartFolder(), home);
    fs::create_directories(home + "/桌面");
    EXPECT_EQ(GetDialogStartFolder(), home + "/桌面");
}
