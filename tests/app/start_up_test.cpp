/*
 * Exercises the start-up and shut-down helpers inside the test process: version comparison,
 * failure texts, fonts, Qt translations, the updater launch and the final saving of translations.
 * The updater cases build a throwaway installation of shell scripts, and a marker file written by
 * a script shows how it was started. The two shut-down cases install callbacks that refer to local
 * variables and remove them again before returning. Several cases change process-wide state, such
 * as the working folder, LC_ALL or IsQuitting, and put it back for the tests that follow.
 */
#include "start_up.h"

#include "core/db/sqlite.h"
#include "core/db/sqlite_connection.h"
#include "core/model/flags.h"
#include "core/version.h"
#include "ui/message/message.h"
#include "ui/update/update_box.h"
#include "ui/windows/handoff.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace tolvi {
namespace {

TEST(UpdateCheck, OffersOnlyANumericallyNewerVersion)
{
    struct Case {
        const char* latest;
        bool offered;
    } cases[] = {
        {"6.1.4", true},    {"6.2", true},     {"6.1.10", true}, {"7", true},    {"6.1.3.1", true},
        {"6.1.3", false},   {"", false},       {"6.1.2", false}, {"6.1", false}, {"6.1.3.0", false},
        {"5.99.99", false}, {"6.1.03", false}, {"10.0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShouldOfferUpdate(c.latest), c.offered) << c.latest;
    }
    // Suffixes decide only between equal numbers: beta comes before rc, while 6.1.4 beats 6.1.3-rc
    // by its third part.
    EXPECT_LT(CompareVersion("6.1.3-beta", "6.1.3-rc"), 0);
    EXPECT_GT(CompareVersion("6.1.4", "6.1.3-rc"), 0);
    EXPECT_EQ(CompareVersion("6.1.3", "6.1.3"), 0);
}

TEST(ConfigFailure, PermissionLocalAndNetworkFailuresGetTheirHints)
{
    // The kind Other says nothing about the cause, so the second argument selects the local-file
    // hint here. The two calls below leave it out and get their hint from the kind. The run of
    // spaces before the line break is part of the compared text.
    EXPECT_EQ(
        ConfigFailureText(
            Error("读取配置文件 ./config/config.yaml 失败: read ./config/config.yaml: 这是文件夹, 不是文件",
                  ErrorKind::Other),
            true),
        QStringLiteral(
            "读取配置文件 ./config/config.yaml 失败: read ./config/config.yaml: 这是文件夹, 不是文件     \n"
            "本机文件错误. 请检查 config 文件夹中的设置文件和磁盘空间, 重启软件后重试"));
    EXPECT_EQ(ConfigFailureText(
                  Error("读取配置文件 ./config/config.yaml 失败: open ./config/config.yaml: 没有访问权限",
                        ErrorKind::Permission)),
              QStringLiteral(
                  "读取配置文件 ./config/config.yaml 失败: open ./config/config.yaml: 没有访问权限     \n"
                  "权限错误. 请确认程序文件夹和其中的 config 文件夹属于当前用户且可读写 (ls -l 可查看), "
                  "然后重启软件"));
    EXPECT_EQ(ConfigFailureText(Error("获取配置中心信息失败: connect refused", ErrorKind::Connect)),
              QStringLiteral(
                  "获取配置中心信息失败: connect refused     \n网络错误. 请尝试检查网络, 重启软件后重试"));
}

// Any font file of the system, to be copied under names that do or do not count.
fs::path SomeFontFile()
{
    // With the error code, a missing font folder gives an empty range instead of an exception, so
    // the caller receives an empty path and skips.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator("/usr/share/fonts", ec)) {
        const auto ext = entry.path().extension();
        // The regular-file check comes before file_size, which fails on a folder. The limit is 4
        // MiB, and the extension match is case-sensitive.
        if (entry.is_regular_file() && (ext == ".ttf" || ext == ".otf") && entry.file_size() < (4u << 20)) {
            return entry.path();
        }
    }
    return {};
}

TEST(Fonts, EveryEntryNamedLikeAnOtfCountsWhenQtTakesIt)
{
    const fs::path font = SomeFontFile();
    if (font.empty()) {
        GTEST_SKIP() << "no font file on this machine";
    }
    const fs::path folder = fs::current_path() / "fonts_case";
    // Leftovers of an earlier run would change the counts below.
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_EQ(AddConfigFonts(QString::fromStdString(folder.string())), 0);

    fs::copy_file(font, folder / "a.otf.bak");
    fs::copy_file(font, folder / "b.ttf"); // not named like an .otf
    std::ofstream(folder / "broken.otf") << "not a font";
    std::ofstream(folder / "notes.txt") << "x";
    // Only a.otf.bak counts: .otf may stand anywhere in the name. b.ttf is a usable font with the
    // wrong name, broken.otf has the right name but Qt refuses its content, and notes.txt fails on
    // both.
    EXPECT_EQ(AddConfigFonts(QString::fromStdString(folder.string())), 1);
}

TEST(Fonts, FamilyFollowsTheFontsAndTheLanguage)
{
    const char* saved = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer is only
    // tested for null.
    const std::string keep = saved ? saved : "";
    // The language matters only when at least one font was added; with none, both locales get the
    // same fallback family.
    struct Case {
        const char* locale;
        int added;
        const char* family;
    } cases[] = {
        {"zh_CN.UTF-8", 2, "思源黑体"},
        {"en_US.UTF-8", 1, "Source Han Sans SC"},
        {"zh_CN.UTF-8", 0, "微软雅黑"},
        {"en_US.UTF-8", 0, "微软雅黑"},
    };
    for (const Case& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(AppFontFamilyFor(c.added), QString::fromUtf8(c.family)) << c.locale << " " << c.added;
    }
    // A variable that was unset must be removed again, since an empty LC_ALL is not the same as
    // none.
    if (saved) {
        setenv("LC_ALL", keep.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

// An installation folder with a stand-in updater that records how it was started.
struct FakeInstall {
    fs::path folder;
    fs::path marker;

    explicit FakeInstall(const std::string& name)
    {
        folder = fs::current_path() / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        marker = folder / "started.txt";
    }

    void Script(const std::string& file, const std::string& body) const
    {
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is started. Linux refuses to execute a file that is still open for writing.
        std::ofstream(folder / file) << "#!/bin/sh\n" << body;
        fs::permissions(folder / file, fs::perms::owner_all);
    }

    std::string WaitForMarker() const
    {
        // Polls for up to 20 seconds (400 times 50 ms), because the updater is detached and cannot
        // be waited for. Scripts print "end" last, so a half-written marker is not returned. A
        // missing file reads as empty, and a timeout gives an empty string.
        for (int i = 0; i < 400; ++i) {
            std::ifstream in(marker);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("end\n") != std::string::npos) {
                return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
};

TEST(QtTranslations, QtsOwnTextsSpeakChinese)
{
    // Without the catalogue, translate returns its English source text, so the checks below would
    // have nothing to test.
    ASSERT_TRUE(LoadQtTranslations()) << "qttranslations5-l10n is missing";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
}

TEST(Updater, StartsKestruneDetachedInTheWorkingFolderWithNoArgumentsAndNoInput)
{
    FakeInstall install("install_plain");
    // The braces send all the output through one redirection. Descriptor 0 is read back to show
    // what the updater got as its input.
    install.Script("Kestrune", "{ echo \"args:$#\"; pwd; readlink /proc/self/fd/0; echo end; } > '" +
                                   install.marker.string() + "'\n");
    // An Error is true when it holds a failure, so ASSERT_FALSE means the start succeeded. The
    // empty terminal name makes the updater run directly.
    ASSERT_FALSE(StartUpdater(install.folder.string(), ""));
    const std::string seen = install.WaitForMarker();
    EXPECT_EQ(seen, "args:0\n" + fs::current_path().string() + "\n/dev/null\nend\n");
}

TEST(Updater, RunsInsideTheTerminalEmulatorWhenThereIsOne)
{
    FakeInstall install("install_terminal");
    install.Script("Kestrune", "exit 0\n");
    // Brackets around each argument keep its boundaries visible, so one split at a space would
    // show.
    install.Script("fake-terminal", "{ for a in \"$@\"; do echo \"[$a]\"; done; echo end; } > '" +
                                        install.marker.string() + "'\n");
    const std::string terminal = (install.folder / "fake-terminal").string();
    const std::vector<std::string> command = UpdaterCommand(install.folder.string(), terminal);
    ASSERT_GE(command.size(), 3u);
    EXPECT_EQ(command[0], terminal);
    EXPECT_EQ(command[1], "-e");

    ASSERT_FALSE(StartUpdater(install.folder.string(), terminal));
    std::string expected;
    // Starts at 1 because "$@" leaves out the program's own name, which is command[0].
    for (size_t i = 1; i < command.size(); ++i) {
        expected += "[" + command[i] + "]\n";
    }
    EXPECT_EQ(install.WaitForMarker(), expected + "end\n");
    EXPECT_NE(expected.find((install.folder / "Kestrune").string()), std::string::npos);
}

TEST(Updater, AnXtermGetsACJKFontWhateverNameLinksToIt)
{
    FakeInstall install("install_xterm");
    install.Script("Kestrune", "exit 0\n");
    install.Script("xterm", "exit 0\n");
    // The link's name does not contain "xterm", so the font options can only come from following
    // the link to its target.
    fs::create_symlink(install.folder / "xterm", install.folder / "x-terminal-emulator");
    const std::vector<std::string> font{"-u8", "-fa", "Noto Sans Mono CJK SC", "-fs", "11", "-e"};
    for (const char* name : {"xterm", "x-terminal-emulator"}) {
        const std::string terminal = (install.folder / name).string();
        const std::vector<std::string> command = UpdaterCommand(install.folder.string(), terminal);
        // More than seven elements: the terminal, the six font arguments and at least one part of
        // the command after -e. This also keeps the range below within bounds.
        ASSERT_GT(command.size(), font.size() + 1) << name;
        EXPECT_EQ(command[0], terminal);
        EXPECT_EQ(std::vector<std::string>(command.begin() + 1, command.begin() + 1 + long(font.size())),
                  font)
            << name;
    }
}

TEST(Updater, AMissingUpdaterIsReportedAndNothingStarts)
{
    FakeInstall install("install_empty");
    // The folder exists but holds no Kestrune.
    const Error err = StartUpdater(install.folder.string(), "");
    EXPECT_EQ(err.Kind(), ErrorKind::NotFound);
}

TEST(Shutdown, QuitTodoRunsTheSixStopTasksTogetherAndWaitsForAll)
{
    Handoff<void()>* const tasks[] = {&handoff::CloseOCR, &handoff::CloseTTS,   &handoff::CloseRDR,
                                      &handoff::ClosePPC, &handoff::CloseRdrV2, &handoff::ReleaseHotkeys};
    std::atomic<int> arrived{0};
    std::atomic<int> sawAll{0};
    std::mutex mutex;
    std::set<std::string> finished;
    for (Handoff<void()>* task : tasks) {
        // The task pointer is captured by value because the loop variable changes; the counters,
        // mutex and set are shared by reference.
        task->Set([&, task] {
            // Each task waits for the others: tasks run one after the other would never all
            // arrive, and the waits end with sawAll short.
            arrived.fetch_add(1);
            // The deadline turns a sequential run into a failure instead of a hang: five tasks
            // would each time out, and only the last would see six arrivals, leaving sawAll at 1.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (arrived.load() < 6 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (arrived.load() == 6) {
                sawAll.fetch_add(1);
            }
            // Delays the record, so a QuitTodo that returned without waiting would leave the set
            // incomplete.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard lock(mutex);
            finished.insert(task->Name());
        });
    }
    IsQuitting.store(false);
    QuitTodo();
    EXPECT_TRUE(IsQuitting.load());
    EXPECT_EQ(sawAll.load(), 6);
    EXPECT_EQ(finished, (std::set<std::string>{"CloseOCR", "CloseTTS", "CloseRDR", "ClosePPC", "CloseRdrV2",
                                               "ReleaseHotkeys"}));
    // The callbacks refer to locals of this test and must not outlive it.
    for (Handoff<void()>* task : tasks) {
        task->Set({});
    }
    IsQuitting.store(false);
}

// A quit while translations wait for a store that takes no writes (another program holds it
// locked) shows how many are lost, and the box counts those that translations still running
// behind it lose after the store closed.
TEST(Shutdown, TheBoxOfTranslationsLostAtAQuitCountsAlsoThoseThatEndWhileItIsOpen)
{
    const fs::path before = fs::current_path();
    const fs::path folder = before / "quit_with_waiting_rows";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The store path is relative, so the working folder decides which store is opened.
    fs::current_path(folder);
    SqliteInit();
    auto holder = db::Connection::Open(kStorePath);
    ASSERT_TRUE(holder.Ok());
    // Takes SQLite's write lock at once, without changing anything. The program's own connection
    // then cannot write, and the queued row stays waiting.
    ASSERT_FALSE(holder.value->Exec("BEGIN IMMEDIATE"));
    QueueTranslations("translated before the quit", "baidu", "waits");
    WriteQueuedTranslations();
    ASSERT_EQ(TranslationsWaiting().waiting, 1u);

    QStringList texts;
    SetMessageBoxShownHook([&](QMessageBox* box) {
        texts.append(box->text());
        // Adds a second lost row while the box is open, which should raise its count from 1 to 2.
        QueueTranslations("translated behind the box", "baidu", "lost");
        // Answered once it shows the new count, or after half a minute without.
        auto* follow = new QTimer(box);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        QObject::connect(follow, &QTimer::timeout, box, [&texts, box, follow, until] {
            // Compares with the last recorded text, so the list grows only when the box has really
            // changed.
            const bool changed = box->text() != texts.back();
            if (changed) {
                texts.append(box->text());
            }
            if (changed || std::chrono::steady_clock::now() > until) {
                follow->stop();
                // Answers the box, so that CloseHistory can return.
                box->button(QMessageBox::Ok)->click();
            }
        });
        follow->start(20);
    });
    CloseHistory(false);
    // The hook refers to the local list of texts, so it is removed before the test ends.
    SetMessageBoxShownHook({});
    holder.value->Exec("ROLLBACK");
    // Comes before the size assertion, which returns from the test when it fails.
    fs::current_path(before);

    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(
        texts[0].contains(QStringLiteral("有1条翻译记录没能写入 ./db/translation.db: 文件正被其他程序使用")))
        << texts[0].toStdString();
    // Two rows: the one held back by the lock and the one queued behind the box.
    EXPECT_TRUE(texts[1].contains(QStringLiteral("有2条翻译记录没能写入"))) << texts[1].toStdString();
    EXPECT_EQ(MessageBoxTitle(), QStringLiteral("翻译记录没有保存"));
}

} // namespace
} // namespace tolvi
