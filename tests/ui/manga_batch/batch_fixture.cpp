/*
 * Prepares and clears away the bench a batch test runs on. The constructor empties a page folder
 * named after the running test, starts the local service, puts its address table and a token into
 * the global configs, and installs sinks that append what the pipeline shows to one record.
 * AddPage writes a picture and registers the recognition result for the same bytes. The request
 * callback, the recording sinks and the readers share one mutex, and the readers hand out copies
 * or swapped-out lists, so a test may look while a batch is still running.
 */
#include "batch_fixture.h"

#include "api/zelquorn/test_pages.h"
#include "api/zelquorn_manga.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "fakes/manga_user.h"
#include "ui/manga/manga_handoff.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tolvi::batchtest {

namespace fs = std::filesystem;

namespace {

standin::Options StandinOptions(std::function<void(const std::string&)> onPath)
{
    standin::Options o;
    o.print = [](const std::string&) {};
    o.keepAlive = false;
    o.useTesseract = false;
    // The second string is dropped, since the tests compare only which routes were hit.
    o.onRequest = [onPath = std::move(onPath)](const std::string& path, const std::string&) { onPath(path); };
    return o;
}

UserConfig PipelineUser()
{
    UserConfig u = testkit::MangaTestUser("ENG");
    u.MangaAfterCureUse = true;
    u.TransHistoryPerfectUse = true;
    u.OutputExt = ".png";
    u.OutputQuality = 100;
    return u;
}

} // namespace

BatchBench::BatchBench()
    : m_standin(StandinOptions([this](const std::string& path) {
          // The service is declared before the mutex and the route list, so this lambda refers to
          // members not yet built. Nothing calls it until Start() in the constructor body, when
          // they exist.
          std::lock_guard lock(m_mutex);
          m_routes.push_back(path);
      }))
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The store and pictures of an earlier run would make the skipping modes find finished work,
    // so the folder is emptied first.
    m_folder = fs::absolute(fs::path("pages") / info->test_suite_name() / info->name()).string();
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    EXPECT_FALSE(m_standin.Start());
    GlobalDictInfoConfig.Set(m_standin.Table());
    const std::string token = m_standin.IssueTokenFor("tester");
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        c.UserToken = token;
        c.ISRUse = false;
        c.SimilarScore = 100;
    });
    GlobalUserConfig.Set(PipelineUser());
    api::MangaOcrFormSpacer().SetClockForTest(nullptr, [](auto) {});

    manga::BatchSinks s;
    // fn runs with the mutex held, so it must not call Seen() or TakeRoutes(), which lock it
    // again.
    auto locked = [this](auto fn) {
        std::lock_guard lock(m_mutex);
        fn(m_seen);
    };
    s.Toast = [locked](const std::string& t, const std::string&) {
        locked([&](Recorded& r) { r.toasts.push_back(t); });
    };
    s.PartStatus = [locked](const std::string& k, bool ok) {
        locked([&](Recorded& r) { r.parts.emplace_back(k, ok); });
    };
    s.Log = [locked](const std::string& t, const std::string& c) {
        locked([&](Recorded& r) { r.logs.emplace_back(t, c); });
    };
    s.ResetProgress = [](int) {};
    s.Progress = [locked](double p, const std::string& t) {
        locked([&](Recorded& r) { r.progress.emplace_back(p, t); });
    };
    s.StepClock = [](StepKey, bool) {};
    s.StopRequested = [this] {
        std::lock_guard lock(m_mutex);
        // With 2 this turns true once two progress entries are recorded; the default -1 disables
        // it. ClearSeen also restarts the count.
        return m_stopAfterPages >= 0 && static_cast<int>(m_seen.progress.size()) >= m_stopAfterPages;
    };
    s.EndPicture = [] {};
    s.EndBatch = [locked] { locked([](Recorded& r) { ++r.ends; }); };
    s.RunButtons = [](bool) {};
    s.PageChanged = [](const std::string&) {};
    // The end sound plays on a task of its own that may outlive the test.
    s.PlaySound = [](const std::string&) {};
    s.MessageBox = [locked](const std::string& title, const std::string& text) {
        // Boxes share the toast list as "title/text", so ToastsContaining finds both kinds.
        locked([&](Recorded& r) { r.toasts.push_back(title + "/" + text); });
    };
    manga::SetBatchSinks(std::move(s));
}

BatchBench::~BatchBench()
{
    // Tests install handlers that capture their own locals by reference, and those locals are gone
    // by now.
    manga_handoff::RdrV2Ready.Set(nullptr);
    manga_handoff::RdrV2.Set(nullptr);
    api::MangaOcrFormSpacer().SetClockForTest(nullptr, nullptr);
    // The request callback locks m_mutex, which is destroyed before the service is, so the service
    // has to stop here.
    m_standin.Stop();
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder, ec)) {
        // A test may leave a folder read-only; the owner bits come back so that the next run can
        // empty it.
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

std::string BatchBench::AddPage(const std::string& name,
                                const std::vector<std::pair<QRect, std::string>>& blocks, int width,
                                int height)
{
    std::vector<QRect> ink;
    std::vector<standin::FixtureBox> boxes;
    for (const auto& [rect, words] : blocks) {
        ink.push_back(rect);
        boxes.push_back({rect, words});
    }
    const std::string bytes = testpages::Encode(testpages::Page(width, height, ink));
    m_standin.AddOcrFixture(bytes, boxes);
    const std::string path = m_folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::vector<std::string> BatchBench::TakeRoutes()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    out.swap(m_routes);
    // Sorted so that expectations do not depend on the order in which requests arrived.
    std::sort(out.begin(), out.end());
    return out;
}

Recorded BatchBench::Seen()
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

void BatchBench::ClearSeen()
{
    std::lock_guard lock(m_mutex);
    m_seen = {};
}

std::vector<std::string> BatchBench::LogTexts()
{
    std::vector<std::string> out;
    // The loop keeps the whole returned copy alive and runs without the lock.
    for (const auto& [text, colour] : Seen().logs) {
        out.push_back(text);
    }
    return out;
}

std::vector<std::string> BatchBench::ToastsContaining(const std::string& part)
{
    std::vector<std::string> out;
    for (const std::string& t : Seen().toasts) {
        if (t.find(part) != std::string::npos) {
            out.push_back(t);
        }
    }
    return out;
}

} // namespace tolvi::batchtest
