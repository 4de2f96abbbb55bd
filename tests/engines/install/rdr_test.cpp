/*
 * Drives the offline renderer against the fake program and checks what stays on disk, in the
 * process-wide flags and in the log the fake keeps. Start lays out the program and waits until it
 * is running and ready, Render sends it one command, and CommandFiles shows which .json files are
 * left in its folder. A test that skips Start meets the refusal for a renderer that is not ready.
 * The flags outlive a test, so the fixture's TearDown has to bring the renderer down before the
 * next one.
 */
#include "engine_fixture.h"

#include <sys/stat.h>

using namespace tolvi;
using namespace tolvi::enginetest;

namespace {

class RdrTest : public EngineTest {
protected:
    void Start(const std::string& settings = {})
    {
        Place("rdr/startRDR.exe");
        if (!settings.empty()) {
            Behave("rdr", settings);
        }
        // An Error tests true on failure, so ASSERT_FALSE asks for success. A failed assertion in
        // this helper leaves only the helper, not the test that called it.
        ASSERT_FALSE(offline::RunRDR());
        ASSERT_TRUE(Eventually([] { return RDRRunning.load() && RDRReady.load(); }));
    }

    Error Render(const std::string& out)
    {
        MangaTextBlock block;
        return offline::RDR(out, "secret-token", "aW1hZ2U=", {"你好"}, {block}, false,
                            {MangaFontSelectorEntry{}});
    }

    std::vector<std::string> CommandFiles()
    {
        std::vector<std::string> names;
        // This form of directory_iterator throws when the folder is missing, so Start must have
        // run first.
        for (const auto& e : fs::directory_iterator(root + "/rdr")) {
            if (e.path().extension() == ".json") {
                names.push_back(e.path().filename().string());
            }
        }
        return names;
    }
};

TEST_F(RdrTest, ACommandBeforeTheFirstPromptIsRefusedAndWritesNothing)
{
    const Error err = Render(root + "/out.png");
    EXPECT_EQ(err.Text(), "本地RDR失败: 未启用或未准备就绪");
    EXPECT_FALSE(fs::exists(root + "/rdr"));
}

TEST_F(RdrTest, ARenderRoundTripLeavesTheImageAndNoCommandFile)
{
    IsMangaDebug.store(true);
    Start();
    const std::string out = root + "/a folder/page 1.png";
    fs::create_directories(root + "/a folder");
    ASSERT_FALSE(Render(out));
    IsMangaDebug.store(false);
    EXPECT_TRUE(ReadText(out).starts_with("\x89PNG"));
    EXPECT_TRUE(CommandFiles().empty());
    // The paths reached the program whole, inside their quotes, and the file kept its key order.
    const auto commands = Records("rdr", "rdr", "command");
    ASSERT_EQ(commands.size(), 1u);
    // The program is told to write to "page 1.rdr-...", not to "page 1.png"; the image checked
    // above got its requested name afterwards.
    EXPECT_TRUE(commands[0].starts_with("-f \"" + root + "/rdr/"));
    EXPECT_NE(commands[0].find("\" -o \"" + root + "/a folder/page 1.rdr-"), std::string::npos);
    EXPECT_EQ(Records("rdr", "rdr", "json"), std::vector<std::string>{"ordered"});
    // The debug copy carries no token.
    const std::string dump = ReadText("rdr.json");
    EXPECT_NE(dump.find("\"token\": \"\""), std::string::npos);
    EXPECT_EQ(dump.find("secret-token"), std::string::npos);
    EXPECT_TRUE(ui->TabHas(EngineLog::RDR, commands[0]));
    // The folder of the command files is this user's alone.
    struct stat st {};
    ASSERT_EQ(::stat((root + "/rdr").c_str(), &st), 0);
    // 022 selects the write bits of group and others: 0755 passes, while 0775 leaves 020 and
    // fails.
    EXPECT_EQ(st.st_mode & 022, 0u);

    EXPECT_FALSE(offline::RefreshFontList());
    EXPECT_EQ(Records("rdr", "rdr", "command").back(), "--refresh");
}

TEST_F(RdrTest, PathsThatWouldBreakTheCommandLineAreRefusedAndKeepTheProgramReady)
{
    Start();
    for (const char* bad : {"/tmp/a\"b.png", "/tmp/a\nb.png", "/tmp/a\r-o x.png"}) {
        const Error err = Render(bad);
        EXPECT_EQ(err.Kind(), ErrorKind::Invalid);
        EXPECT_TRUE(err.Text().starts_with("本地RDR失败: "));
    }
    EXPECT_TRUE(Records("rdr", "rdr", "command").empty());
    // A refused path must not use up the ready state, or this good one would be refused too.
    EXPECT_FALSE(Render(root + "/ok.png"));
}

TEST_F(RdrTest, ATimeOutFallsBackAndTheLateRenderNeverReplacesTheFallbacksImage)
{
    Start("RDR_DELAY_MS=700\n");
    // 200 ms is below the 700 ms delay set for the fake, so the call gives up while the command is
    // still being worked on.
    offline::SetRdrCommandTimeout(200ms);
    const std::string out = root + "/page.png";
    const Error err = Render(out);
    EXPECT_EQ(err.Text(), "本地RDR失败: 调用超时");
    EXPECT_TRUE(CommandFiles().empty());
    // Busy until the late command ends: a second command is refused at once.
    EXPECT_EQ(Render(out).Text(), "本地RDR失败: 未启用或未准备就绪");
    WriteText(out, "online render");
    // RDRReady comes back when the late command has ended, so the comparison below is made after
    // the moment at which its image could have overwritten this one.
    ASSERT_TRUE(Eventually([] { return RDRReady.load(); }));
    EXPECT_EQ(ReadText(out), "online render");
    // The late image went to a temporary name that is gone again.
    for (const auto& e : fs::directory_iterator(root)) {
        EXPECT_EQ(e.path().filename().string().find(".rdr-"), std::string::npos) << e.path();
    }
}

TEST_F(RdrTest, APromptWithoutALineEndCounts)
{
    Start("RDR_PROMPT=bare\n");
    EXPECT_FALSE(Render(root + "/bare.png"));
    EXPECT_TRUE(fs::exists(root + "/bare.png"));
}

TEST_F(RdrTest, ARendererThatExitsIsStartedAgainAndCloseKeepsForeignJsonFiles)
{
    Start("RDR_EXIT_AFTER=1\n");
    // The renderer answers the command, then exits: the render is good.
    EXPECT_FALSE(Render(root + "/x.png"));
    EXPECT_TRUE(fs::exists(root + "/x.png"));
    ASSERT_TRUE(Eventually([&] { return Records("rdr", "rdr", "argv").size() == 2; }));
    EXPECT_EQ(Records("rdr", "rdr", "argv")[0], "--keep-alive");
    ASSERT_TRUE(Eventually([] { return RDRRunning.load() && RDRReady.load(); }));

    // CloseRDR is expected to delete just this lower-case 8-4-4-4-12 name ending in .json; the
    // same name in capitals or with .bak added, and settings.json, have to stay.
    const std::string ours = "0f8fad5b-d9cb-469f-a165-70867728950e.json";
    for (const std::string& name : {ours, std::string("0F8FAD5B-D9CB-469F-A165-70867728950E.JSON"),
                                    std::string("settings.json"), ours + ".bak"}) {
        WriteText(root + "/rdr/" + name, "{}");
    }
    IsQuitting.store(true);
    offline::CloseRDR();
    EXPECT_FALSE(fs::exists(root + "/rdr/" + ours));
    EXPECT_TRUE(fs::exists(root + "/rdr/0F8FAD5B-D9CB-469F-A165-70867728950E.JSON"));
    EXPECT_TRUE(fs::exists(root + "/rdr/settings.json"));
    EXPECT_TRUE(fs::exists(root + "/rdr/" + ours + ".bak"));
}

} // namespace
