/*
 * Checks how work raised on other threads reaches the GUI thread, through the shared signal hub,
 * through queued calls and through a signal object that remembers its text. A raise from a worker
 * is queued and runs only when the GUI thread turns its event loop, so the tests join the worker
 * first and then pump. A raise on the GUI thread runs inline. Handlers and steps stored for the
 * whole process capture locals and are cleared before those go away.
 */
#include "gui_test_util.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/signal_hub/signal_hub.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tolvi {
namespace {

using test::PumpUntil;

TEST(SignalHub, RaisedOffTheGuiThreadRunsOnItInOrderWithEachPayload)
{
    QObject receiver;
    QStringList got;
    bool allOnGui = true;
    // The receiver is the context object: its thread is where the lambda runs, and its end removes
    // the connection from the shared hub.
    QObject::connect(Hub(), &SignalHub::StatusBarSignal, &receiver, [&](const QString& text) {
        allOnGui = allOnGui && QThread::currentThread() == qApp->thread();
        got << text;
    });
    std::thread worker([] {
        for (int i = 0; i < 50; ++i) {
            RaiseStatusBar(QString::number(i));
        }
        RaiseStatusBar(QString()); // the empty text clears the bar
    });
    worker.join();
    // The worker is done, but the GUI thread has handled no events since, so all 51 raises must
    // still be waiting.
    EXPECT_TRUE(got.isEmpty()) << "a raise from another thread must not run inline";
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 51; }));
    EXPECT_TRUE(allOnGui);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(got[i], QString::number(i));
    }
    EXPECT_EQ(got.last(), QString());
}

TEST(SignalHub, RaisedOnTheGuiThreadRunsBeforeTheRaiseReturns)
{
    QObject receiver;
    int runs = 0;
    QObject::connect(Hub(), &SignalHub::ScreenshotSignal, &receiver, [&](const QString& uuid) {
        // A UUID in text form without braces: 32 hex digits and 4 dashes.
        EXPECT_EQ(uuid.size(), 36);
        ++runs;
    });
    RaiseScreenshot();
    RaiseScreenshot(); // an equal-looking second raise is delivered too
    EXPECT_EQ(runs, 2);
}

TEST(SignalHub, DisplayTextDecodesItsPayloadAndEmptiesABadOne)
{
    std::vector<std::pair<std::string, std::string>> got;
    SetDisplayTextHandler(
        [&](const std::string& text, const std::string& type) { got.emplace_back(text, type); });
    RaiseDisplayText("こんにちは \"x\"", "baidu");
    // A payload that is no JSON, or whose Text is not a string, still calls the handler, with both
    // values empty.
    emit Hub()->DisplayTextSignal(QStringLiteral("{not json"));
    emit Hub()->DisplayTextSignal(QStringLiteral("{\"Text\": 5}"));
    SetDisplayTextHandler({});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(std::string("こんにちは \"x\""), std::string("baidu")));
    EXPECT_EQ(got[1], std::make_pair(std::string(), std::string()));
    EXPECT_EQ(got[2], std::make_pair(std::string(), std::string()));
}

TEST(SignalHub, LoginRefreshRunsItsStepsInOrderAndStartsTheProbesOnce)
{
    QStringList order;
    std::atomic<int> probeRuns{0};
    LoginRefreshSteps steps;
    steps.RefreshTranslationStyleSheet = [&] { order << "style"; };
    steps.ConnectTextAreaChanged = [&] { order << "text"; };
    steps.SettingSetConfig = [&] { order << "setting"; };
    steps.MangaSetConfig = [&] { order << "manga"; };
    for (int i = 0; i < 8; ++i) {
        steps.StatusProbes.push_back([&] { ++probeRuns; });
    }
    // The four refresh steps run on every login, the probes on the first one only.
    SetLoginRefreshSteps(steps);
    std::thread([] { RaiseLoginSuccess(); }).join();
    ASSERT_TRUE(PumpUntil([&] { return probeRuns.load() == 8; }));
    EXPECT_EQ(order, QStringList({"style", "text", "setting", "manga"}));

    RaiseLoginSuccess(); // logging in again refreshes but starts no probe
    // Probes started by mistake would run on other threads; the pause gives them time to show in
    // the counter.
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(order.size(), 8);
    EXPECT_EQ(probeRuns.load(), 8);
    SetLoginRefreshSteps({});
}

TEST(GuiCall, QueuedCallsRunInOrderAndAreDroppedWithTheirReceiver)
{
    auto* doomed = new QObject;
    QObject alive;
    QStringList got;
    std::thread([&] {
        RunOnGui(&alive, [&] { got << "a"; });
        RunOnGui(doomed, [&] { got << "never"; });
        RunOnGui(&alive, [&] { got << "b"; });
    }).join();
    // The call is already queued by now; destroying its receiver removes it from the queue.
    delete doomed;
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(got, QStringList({"a", "b"}));
}

TEST(GuiCall, GuiSignalDeliversOnTheGuiThreadAndSkipsUnchangedTexts)
{
    GuiSignal signal;
    QStringList got;
    signal.Connect(&signal, [&](const QString& text) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        got << text;
    });
    std::thread([&] {
        // Four raises give three deliveries: the second repeats the remembered text and is
        // skipped, while plain Raise delivers it regardless.
        signal.RaiseIfChanged("运行中");
        signal.RaiseIfChanged("运行中");
        signal.Raise("运行中");
        signal.RaiseIfChanged("未运行");
    }).join();
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 3; }));
    EXPECT_EQ(got, QStringList({"运行中", "运行中", "未运行"}));
    EXPECT_EQ(signal.Text(), "未运行");
}

} // namespace
} // namespace tolvi
