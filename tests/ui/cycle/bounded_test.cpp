// Runaway engine answers on the real road: the translation window and the display loop take a
// chat answer far longer than any translation, and the GUI thread stays responsive meanwhile. An
// answer under the transport's bound is shown and stored cut; a 20 MB answer is not read further
// than the bound and is told as a failure, with nothing stored.

#include "cycle_fixture.h"

#include "api/translation_bound.h"
#include "core/db/sqlite.h"
#include "ui/display/display.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/realtime/translate.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/translation/translation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

using namespace tolvi;
using namespace tolvi::cycletest;

namespace {

std::string Repeated(std::string_view piece, size_t bytes)
{
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) {
        out += piece;
    }
    return out;
}

TEST(Bounded, ARunawayAnswerIsShownCutOrToldWhileTheWindowStaysResponsiveAndOnlyACutIsStored)
{
    ResetRealTime();
    FakeServices services;
    UseServices(services);
    GlobalUserConfig.Update([](UserConfig& c) {
        c.ChatgptPrivateUse = true;
        c.ShowColorType = false; // the outlined text, where a long text once held the window
    });
    GlobalTranslation().UI();
    GlobalTranslation().Window->show();
    std::mutex shownMutex;
    std::map<std::string, std::string> shown; // engine -> its row
    SetDisplayTextHandler([&](const std::string& text, const std::string& type) {
        {
            std::lock_guard lock(shownMutex);
            shown[type] = text;
        }
        DisplayText(text, type);
    });
    struct Restore {
        ~Restore()
        {
            SetDisplayTextHandler(&DisplayText);
            GlobalTranslation().Window->hide();
        }
    } restore;
    DisplayLoop display;

    // Ten characters a piece, so that the cut lands between two pieces.
    const std::string piece = "这是一段失控的译文。";
    struct Case {
        const char* name;
        size_t bytes;
        bool cut; // else refused as too large
    };
    for (const Case& c :
         {Case{"under the reply bound", size_t{1} << 20, true}, Case{"of 20 MB", size_t{20} << 20, false}}) {
        SCOPED_TRACE(c.name);
        services.SetChatAnswer(Repeated(piece, c.bytes));
        const std::string source = std::string("a runaway answer ") + c.name;
        {
            std::lock_guard lock(shownMutex);
            shown.clear();
        }
        RealTime.RequestClearBeforeNext();
        GuiDelayMeter meter;
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> done{false};
        std::thread fanOut([&] {
            Translate(source);
            done = true;
        });
        const auto bothShown = [&] {
            std::lock_guard lock(shownMutex);
            return shown.count("tolvi") == 1 && shown.count("chatgpt") == 1;
        };
        while (!(done && bothShown()) && clock.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        fanOut.join();
        std::printf("runaway answer %s: shown after %lld ms, longest GUI-thread wait %lld ms\n", c.name,
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(meter.Longest().count()));
        ASSERT_TRUE(bothShown());
        const std::string chat = [&] {
            std::lock_guard lock(shownMutex);
            return shown["chatgpt"];
        }();
        // Every stored row of this source, chat models' too (the memory never serves those).
        std::map<std::string, std::string> rows;
        const Result<std::vector<Translations>> all = SelectTranslationsAfter(0, 1 << 30);
        ASSERT_TRUE(all.error.Ok()) << all.error.Text();
        for (const Translations& row : all.value) {
            if (row.Src == source) {
                rows[row.TransType] = row.Tgt;
            }
        }
        EXPECT_EQ(rows.count("tolvi"), 1u);
        if (c.cut) {
            const size_t limit = api::MaxTranslationChars(source);
            ASSERT_EQ(limit % 10, 0u);
            const std::string cut = Repeated(piece, piece.size() * (limit / 10));
            // Compared, not printed: a failure would quote a megabyte.
            EXPECT_TRUE(chat == cut + "\n" + api::kTranslationCutNotice) << chat.size() << " bytes shown";
            ASSERT_EQ(rows.count("chatgpt"), 1u);
            EXPECT_TRUE(rows.at("chatgpt") == cut)
                << rows.at("chatgpt").size()
                << " bytes stored; the store holds the bounded text, without the notice";
            const QString shot = qEnvironmentVariable("TOLVI_SHOT_DIR");
            if (!shot.isEmpty()) {
                GlobalTranslation().Window->grab().save(shot + QStringLiteral("/runaway_answer_cut.png"));
            }
        } else {
            EXPECT_TRUE(chat.find(piece) == std::string::npos)
                << "nothing of the answer is shown: " << chat.size();
            EXPECT_FALSE(chat.empty());
            EXPECT_EQ(rows.count("chatgpt"), 0u) << "a refused answer is not stored";
        }
        EXPECT_LT(GlobalTranslation().TranslateText->toPlainText().size(), 2000);
        // Generous against a busy machine: the unbounded text held the GUI thread for minutes.
        EXPECT_LT(meter.Longest().count(), 5000);
    }
}

} // namespace
