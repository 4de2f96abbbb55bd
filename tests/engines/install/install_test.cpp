#include "engine_fixture.h"

#include "core/http/progress_writer.h"
#include "core/http/tls_config.h"
#include "core/zip/zip_writer.h"
#include "engines/rdr_v2.h"
#include "fakes/testkit.h"
#include "standin.h"

#include <nlohmann/json.hpp>

using namespace tolvi;
using namespace tolvi::enginetest;

namespace {

// The engine archive server over HTTPS on loopback: a good archive, one whose program is not
// the published one, a missing one and one that stalls until the test ends.
class ArchiveServer {
public:
    explicit ArchiveServer(testkit::TestCA& ca, const std::string& program, const std::string& workFolder)
        : server(ca.Issue({"files.test"}, {"127.0.0.1"}))
    {
        good = Pack(workFolder + "/good.zip", program, FakeProgram());
        const std::string other = workFolder + "/other-program";
        WriteText(other, "#!/bin/sh\necho not the published program\n");
        // The entry has the expected program name and the archive itself is valid, so only
        // comparing the program's digest can tell it from the good one.
        tampered = Pack(workFolder + "/tampered.zip", program, other);
        server.Get("/good.zip", testkit::Reply(200, good, "application/zip"));
        server.Get("/tampered.zip", testkit::Reply(200, tampered, "application/zip"));
        server.Get("/missing.zip", testkit::Reply(404, "not here", "text/plain"));
        server.Get("/slow.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip", [this](size_t, httplib::DataSink& sink) {
                // Sends a real beginning so that the client reports progress, then stalls. The
                // archive must be at least 1024 bytes long, as this many are read from it.
                // Returning false afterwards breaks the response off.
                sink.write(good.data(), 1024);
                server.SleepUnlessStopping(20s);
                return false;
            });
        });
        // The good archive, held after its first KiB until the test opens the gate.
        server.Get("/gated.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip",
                                             [this](size_t offset, httplib::DataSink& sink) {
                                                 // httplib calls the provider again until it is done,
                                                 // with the number of bytes sent so far. The first
                                                 // call sends bytes 0 to 1023; the next one arrives
                                                 // with offset 1024, waits at the gate and sends the
                                                 // rest.
                                                 if (offset == 0) {
                                                     sink.write(good.data(), 1024);
                                                     return true;
                                                 }
                                                 while (!gate.load()) {
                                                     server.SleepUnlessStopping(10ms);
                                                 }
                                                 sink.write(good.data() + offset, good.size() - offset);
                                                 // Marks the end of the chunked body; without it the
                                                 // provider would be called again.
                                                 sink.done();
                                                 return true;
                                             });
        });
        server.Start();
    }
    // A handler held at the gate leaves its loop only when the gate opens, so a test that ended
    // early must not leave it shut.
    ~ArchiveServer() { gate.store(true); }

    // Returns the archive's bytes, so a server does not depend on the file afterwards. It uses
    // EXPECT because ASSERT needs a function that returns void.
    static std::string Pack(const std::string& zipPath, const std::string& name, const std::string& source)
    {
        ZipWriter zip;
        EXPECT_FALSE(zip.Open(zipPath));
        EXPECT_FALSE(zip.AddFile(name, source));
        EXPECT_FALSE(zip.Close());
        return ReadText(zipPath);
    }

    std::string Url(const std::string& path) const { return server.Url(path); }
    size_t Hits(const std::string& path) const
    {
        size_t n = 0;
        for (const auto& r : server.Requests()) {
            n += r.path == path;
        }
        return n;
    }

    testkit::TestServer server;
    std::string good;
    std::string tampered;
    std::atomic<bool> gate{false};
};

class InstallTest : public EngineTest {
protected:
    // The base set-up runs first, as the server packs its archives into the root folder of the
    // engine fixture.
    void SetUp() override
    {
        EngineTest::SetUp();
        files = std::make_unique<ArchiveServer>(net.Ca(), "startTTS.exe", root);
    }
    // The base is torn down while the server still answers, so an engine or download that is still
    // active does not lose its peer first.
    void TearDown() override
    {
        EngineTest::TearDown();
        files.reset();
    }

    // Changes only the three speech fields and leaves the rest of the config alone. The first
    // address is tried before the fallback, and the MD5 is that of the program inside the archive,
    // not of the archive.
    void Publish(const std::string& first, const std::string& fallback, const std::string& md5)
    {
        GlobalDictInfoConfig.Update([&](DictInfoConfig& c) {
            c.NewOfflineTTSURL = first;
            c.OfflineTTSURL = fallback;
            c.OfflineTTSMd5 = md5;
        });
    }

    bool InstallEnded()
    {
        // The counter only grows, so without a reset this would return at once for a second
        // install and the checks would look at the old state.
        return Eventually([&] { return ui->progressFinished > 0; }, 20s);
    }

    testkit::LoopbackNet net;
    std::unique_ptr<ArchiveServer> files;
};

TEST_F(InstallTest, FromTheFirstAddressVerifiedUnpackedAndStarted)
{
    Publish(files->Url("/good.zip"), files->Url("/missing.zip"), FakeMD5());
    offline::InstallTTS();
    ASSERT_TRUE(InstallEnded());
    ASSERT_TRUE(Eventually([] { return TTSRunning.load(); }));
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "本地朗读模型安装成功");
    // The fallback is not even asked when the first address delivers.
    EXPECT_EQ(files->Hits("/missing.zip"), 0u);
    // The downloaded archive is deleted once it is unpacked.
    EXPECT_FALSE(fs::exists(root + "/tts/tts.zip"));
    EXPECT_EQ(ui->progressTitles.front(), "安装本地朗读模型 -- 下载中请勿关闭此窗口|tts");
    EXPECT_EQ(ui->progressTitles.back(), "安装本地朗读模型 -- 解压中请勿关闭此窗口|tts");
    // The matching program gets a random port.
    EXPECT_NE(Records("tts", "tts", "argv").at(0), "--port=6676");

    // Installed: a second install is refused with its box.
    offline::InstallTTS();
    EXPECT_EQ(ui->Boxes().back().title, "本地朗读模型安装失败");
    EXPECT_EQ(ui->Boxes().back().text, "本地朗读模型已安装, 不需要重复安装");
}

TEST_F(InstallTest, TheFallbackAddressServesWhenTheFirstFailsOrIsRefused)
{
    // The first address fails in three ways: the server answers 404, the address is empty, or it
    // is plain http to a host other than this machine.
    const std::string cases[] = {files->Url("/missing.zip"), "", "http://files.example/tts.zip"};
    for (const std::string& first : cases) {
        SCOPED_TRACE(first);
        ui->progressFinished = 0;
        Publish(first, files->Url("/good.zip"), FakeMD5());
        offline::InstallTTS();
        ASSERT_TRUE(InstallEnded());
        ASSERT_TRUE(Eventually([] { return TTSRunning.load(); }));
        EXPECT_EQ(ui->Boxes().back().title, "本地朗读模型安装成功");
        // The engine has to stop and its folder has to go before the next round, or the install
        // would be refused because the model is already there.
        offline::CloseTTS();
        ASSERT_TRUE(Eventually([] { return !TTSRunning.load(); }));
        fs::remove_all(root + "/tts");
    }
}

TEST_F(InstallTest, AProgramThatIsNotThePublishedOneIsNeverRun)
{
    // The first round publishes a digest that the tampered program does not match. The second
    // offers the good program without a published digest, which is refused just the same: an empty
    // digest does not switch the check off.
    const std::string md5s[] = {FakeMD5(), ""};
    for (const std::string& md5 : md5s) {
        ui->progressFinished = 0;
        Publish(files->Url(md5.empty() ? "/good.zip" : "/tampered.zip"), files->Url("/missing.zip"), md5);
        offline::InstallTTS();
        ASSERT_TRUE(InstallEnded());
        const auto box = ui->Boxes().back();
        EXPECT_EQ(box.title, "本地朗读模型安装失败");
        EXPECT_TRUE(box.text.ends_with("\n\n可直接从官网下载内置本地朗读的完整包")) << box.text;
        // The whole folder is removed, so the rejected program cannot be started later by hand or
        // by the application.
        EXPECT_FALSE(fs::exists(root + "/tts"));
        EXPECT_FALSE(ui->TabHas(EngineLog::TTS, "<green>本地朗读模型运行中..."));
    }
    // Both addresses failing: the box carries the fallback's error.
    ui->progressFinished = 0;
    Publish(files->Url("/missing.zip"), files->Url("/missing.zip"), FakeMD5());
    offline::InstallTTS();
    ASSERT_TRUE(InstallEnded());
    EXPECT_NE(ui->Boxes().back().text.find("404"), std::string::npos) << ui->Boxes().back().text;
    // Both requests belong to this last install, one for each address. The two rounds before added
    // none, so a program that fails the check does not lead to a try at the fallback.
    EXPECT_EQ(files->Hits("/missing.zip"), 2u);
}

TEST_F(InstallTest, TheBrowserArchiveUnpacksIntoItsFolderOrLeavesNothing)
{
    // Ready already, so the start after the install leaves the unpacked stand-in program alone.
    RdrV2Ready.store(true);
    GlobalLocalYamlConfig.Update(
        [](LocalYamlConfig& c) { c.RdrV2CommandPath = "./rdr/chromium/startTTS.exe"; });
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) { c.OfflineRdrV2 = files->Url("/missing.zip"); });
    offline::InstallRdrV2();
    ASSERT_TRUE(InstallEnded());
    EXPECT_EQ(ui->Boxes().back().title, "文字渲染组件安装失败");
    EXPECT_TRUE(ui->Boxes().back().text.ends_with("\n\n可直接从官网下载最新安装包, 已内置文字渲染组件"));
    // A failed download also removes the folder created for it.
    EXPECT_FALSE(fs::exists(root + "/rdr/chromium"));

    ui->progressFinished = 0;
    const size_t boxes = ui->Boxes().size();
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) { c.OfflineRdrV2 = files->Url("/good.zip"); });
    offline::InstallRdrV2();
    ASSERT_TRUE(InstallEnded());
    // Unlike the speech model, this component reports success without a box, so the number of
    // boxes must not change.
    EXPECT_EQ(ui->Boxes().size(), boxes);
    EXPECT_TRUE(fs::exists(root + "/rdr/chromium/startTTS.exe"));
    EXPECT_FALSE(fs::exists(root + "/rdr/chromium/chrome.zip"));
    EXPECT_EQ(ui->progressTitles.front(), "安装文字渲染组件 -- 下载中请勿关闭此窗口|rdr_v2");
    EXPECT_EQ(ui->progressTitles.back(), "安装文字渲染组件 -- 解压中请勿关闭此窗口|rdr_v2");
    // The flag is global to the process and would otherwise make later tests believe that the
    // renderer is up.
    RdrV2Ready.store(false);
}

TEST_F(InstallTest, ACancelShowsNothingAndRemovesTheFolder)
{
    // The fallback would deliver a good archive, so if a cancel were treated as a failed download,
    // the install would carry on from there and succeed.
    Publish(files->Url("/slow.zip"), files->Url("/good.zip"), FakeMD5());
    offline::InstallTTS();
    // Waits until a writer exists and has reported an amount, so the cancel arrives in the middle
    // of the download. The lock is needed because the install fills these fields from another
    // thread.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(ui->m);
        return ui->writer && !ui->amounts.empty();
    }));
    const size_t boxesBefore = ui->Boxes().size();
    // A second install while this one runs is refused quietly.
    offline::InstallTTS();
    ui->writer->Cancel();
    ASSERT_TRUE(InstallEnded());
    EXPECT_EQ(ui->Boxes().size(), boxesBefore);
    EXPECT_FALSE(fs::exists(root + "/tts"));
    EXPECT_EQ(files->Hits("/good.zip"), 0u);
    // One hit proves that the refused second install never reached the network.
    EXPECT_EQ(files->Hits("/slow.zip"), 1u);
}

TEST_F(InstallTest, AnUpdateReplacesTheProgramAndOnlyTheNewOneRunsAfterIt)
{
    // An outdated accelerator runs; the update holds its restart back while it is replaced.
    ArchiveServer ppcFiles(net.Ca(), "startPPC.exe", root);
    Place("ppc/startPPC.exe");
    // This file is not part of the archive, so its absence afterwards shows that the folder was
    // replaced and not just unpacked over.
    WriteText(root + "/ppc/old-marker", "old");
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) {
        c.NewOfflinePPCURL = ppcFiles.Url("/good.zip");
        c.PpcMd5 = "ffffffffffffffffffffffffffffffff";
    });
    // Starts the program that counts as outdated, because its digest differs from the one
    // published above.
    ASSERT_FALSE(offline::RunPPC());
    ASSERT_TRUE(Eventually([] { return PPCRunning.load(); }));
    EXPECT_TRUE(offline::CheckIsUpdatePPC());
    offline::UpdatePPC();
    EXPECT_FALSE(offline::CheckIsUpdatePPC()); // offered once per process
    ASSERT_EQ(ui->offers.size(), 1u);
    EXPECT_EQ(ui->offers[0].text, "图片翻译加速组件有更新, 是否要安装     ");
    // Published digest now matches the new archive's program.
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) { c.PpcMd5 = FakeMD5(); });
    // Accepting the offer starts the update. The digest had to be changed before this, as the new
    // program is checked against the value published now.
    ui->offers[0].onAccept();
    ASSERT_TRUE(InstallEnded());
    ASSERT_TRUE(Eventually([] { return PPCRunning.load(); }));
    EXPECT_FALSE(fs::exists(root + "/ppc/old-marker"));
    // One start of the old program (its log went with its folder) and one of the new.
    EXPECT_EQ(Records("ppc", "ppc", "argv").size(), 1u);
}

// The accelerator's install offer comes back at every workbench show while the program is
// missing; its second "安装" and any start while the first install runs change nothing.
TEST_F(InstallTest, ASecondRequestOrAStartDuringAnInstallLeavesItAlone)
{
    // The fixture's server packs startTTS.exe, so the accelerator needs a server of its own. Both
    // write good.zip into the same folder, which does not matter because they reply from memory.
    ArchiveServer ppcFiles(net.Ca(), "startPPC.exe", root);
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) {
        c.NewOfflinePPCURL = ppcFiles.Url("/gated.zip");
        c.PpcMd5 = FakeMD5();
    });
    offline::CreateInstallPPCMessage();
    offline::CreateInstallPPCMessage();
    ASSERT_EQ(ui->offers.size(), 2u);
    ui->offers[0].onAccept();
    // From here the first install is held in the middle of its download: one KiB has arrived and
    // the gate is shut. What follows up to the opening of the gate happens during that install.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(ui->m);
        return ui->writer && !ui->amounts.empty();
    }));
    // Remembered to show later that the refused request opened no progress window and changed no
    // title.
    const size_t progress = ui->progressTitles.size();

    // Programs in the folder before the install checked them (as they are right after the
    // unpacking) do not start.
    for (const char* name : {"startPPC.exe", "startISR.exe"}) {
        fs::copy_file(FakeProgram(), root + "/ppc/" + name);
    }
    // The program file exists at this point, so the refusal comes from the running install and not
    // from a missing file.
    EXPECT_EQ(offline::RunPPC().Text(), "图片翻译加速组件正在安装中, 请等待安装完成后再运行");
    EXPECT_FALSE(PPCLaunched.load());
    EXPECT_EQ(offline::RunISR({"-l"}).error.Text(), "图片翻译加速组件正在安装中, 请等待安装完成后再运行");
    fs::remove(root + "/ppc/startISR.exe");

    ui->offers[1].onAccept();
    ASSERT_TRUE(Eventually([&] { return !ui->Boxes().empty(); }));
    EXPECT_EQ(ui->Boxes().back().title, "图片翻译加速组件安装失败");
    EXPECT_EQ(ui->Boxes().back().text, "图片翻译加速组件正在安装中, 请勿重复安装");
    EXPECT_EQ(ui->progressTitles.size(), progress);
    // The refused request must not clean up the folder, since the partly downloaded archive in it
    // belongs to the first install.
    EXPECT_TRUE(fs::exists(root + "/ppc/ppc.zip"));
    // Neither the start attempts nor the second acceptance has launched the copied program.
    EXPECT_TRUE(Records("ppc", "ppc", "argv").empty());

    // The first install goes on to its end and starts the checked program once.
    ppcFiles.gate.store(true);
    ASSERT_TRUE(InstallEnded());
    ASSERT_TRUE(Eventually([] { return PPCRunning.load(); }));
    EXPECT_EQ(Records("ppc", "ppc", "argv").size(), 1u);
    // The only box is the refusal of the second request; the successful install adds none.
    EXPECT_EQ(ui->Boxes().size(), 1u);
    // The archive was requested once, so the second acceptance started no download.
    EXPECT_EQ(ppcFiles.Hits("/gated.zip"), 1u);
}

// What `./dev run` serves: the stand-in's archives hold the fake program and its table publishes
// their addresses (plain http, from this machine) and the program's MD5.
TEST_F(InstallTest, TheStandInsArchivesInstallAndStartTheEngines)
{
    standin::Options options;
    options.keepAlive = false;
    options.useTesseract = false;
    options.print = [](const std::string&) {};
    options.fakeEngineProgram = FakeProgram();
    standin::ZelquornStandin standin(options);
    ASSERT_FALSE(standin.Start());
    GlobalDictInfoConfig.Set(standin.Table());
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.UserToken = "standin-token"; });

    offline::InstallOCR();
    ASSERT_TRUE(InstallEnded());
    ASSERT_TRUE(Eventually([] { return OCRRunning.load(); }));
    EXPECT_EQ(ui->Boxes().back().title, "本地OCR安装成功");

    ui->progressFinished = 0;
    offline::InstallPPC();
    ASSERT_TRUE(InstallEnded());
    // Waits for the token as well as the process: the accelerator is up first and receives the
    // user token set above in a separate step.
    ASSERT_TRUE(Eventually([] { return PPCRunning.load() && PPCTokenSet.load(); }));
    EXPECT_TRUE(fs::exists(root + "/ppc/startISR.exe"));
    // The installed program has the published digest, so no update is offered right after an
    // install.
    EXPECT_FALSE(offline::CheckIsUpdatePPC());
    // The install recorded the archive's files, so the program beside the accelerator runs too.
    const auto recorded = nlohmann::json::parse(ReadText(root + "/ppc/" + offline::kEngineFilesRecord));
    // The record holds a SHA-256 for two files. RunISR below depends on startISR.exe being one of
    // them, as the published MD5 covers only the accelerator itself.
    EXPECT_EQ(recorded["sha256"].size(), 2u);
    EXPECT_TRUE(recorded["sha256"].contains("startISR.exe"));
    const auto devices = offline::RunISR({"-l"});
    EXPECT_TRUE(devices.Ok()) << devices.error.Text();
}

} // namespace
