/*
 * Supplies the pipeline with its settings snapshot and with the sinks it reports to. The sinks are
 * one process-wide set, built on first use from WorkbenchSinks and replaceable through
 * SetBatchSinks. The workbench versions capture no widgets: they look up the global panel or
 * window at each call, and where they touch widgets directly they do so inside RunOnGui.
 */
#include "ui/manga/batch/batch_env.h"

#include "image/audio.h"
#include "ui/manga/manga.h"
#include "ui/message/message.h"
#include "ui/signal_hub/gui_call.h"

#include <QListWidget>
#include <QPushButton>
#include <QUuid>

#include <mutex>
#include <utility>

namespace tolvi::manga {

namespace {

// Guards the first construction, the lookup and the replacement, but not the use of the reference
// GetBatchSinks returns. Sinks therefore have to be replaced while no step is running.
std::mutex g_sinksMutex;

BatchSinks& Stored()
{
    static BatchSinks sinks = WorkbenchSinks();
    return sinks;
}

} // namespace

// Each record is consistent in itself; the three are copied one after another, so a change between
// two copies shows only in the later one.
MangaSettings TakeMangaSettings()
{
    return {GlobalUserConfig.Snapshot(), GlobalLocalYamlConfig.Snapshot(), GlobalDictInfoConfig.Snapshot()};
}

BatchSinks& GetBatchSinks()
{
    std::lock_guard lock(g_sinksMutex);
    return Stored();
}

void SetBatchSinks(BatchSinks sinks)
{
    std::lock_guard lock(g_sinksMutex);
    Stored() = std::move(sinks);
}

BatchSinks WorkbenchSinks()
{
    BatchSinks s;
    s.Toast = [](const std::string& text, const std::string& kind) {
        ShowToast(QString::fromStdString(text), QString::fromStdString(kind), false);
    };
    s.PartStatus = [](const std::string& key, bool success) {
        GlobalTransProcessTab().SetPartStatus(QString::fromStdString(key), success);
    };
    s.Log = [](const std::string& text, const std::string& color) {
        GlobalTransProcessTab().SetMessageText(QString::fromStdString(text), QString::fromStdString(color));
    };
    s.ResetProgress = [](int pages) {
        TransProcessTab& tab = GlobalTransProcessTab();
        tab.ResetProgress(pages);
        // The window is looked up again inside the queued function, because it may be gone by the
        // time that runs.
        RunOnGui(tab.Window, [] {
            if (QWidget* w = GlobalTransProcessTab().Window) {
                w->show();
                w->raise();
            }
        });
    };
    s.Progress = [](double percent, const std::string& text) {
        GlobalTransProcessTab().SetProgress(percent, QString::fromStdString(text));
    };
    s.StepClock = [](StepKey step, bool running) {
        if (running) {
            GlobalTransProcessTab().StartStepTimer(step);
        } else {
            GlobalTransProcessTab().StopStepTimer(step);
        }
    };
    s.StopRequested = [] { return GlobalTransProcessTab().StopSign.load(); };
    s.EndPicture = [] { GlobalTransProcessTab().ShowEndPicture(); };
    s.EndBatch = [] { GlobalTransProcessTab().EndBatch(); };
    s.RunButtons = [](bool enabled) {
        Manga& m = GlobalManga();
        RunOnGui(m.Window, [enabled] {
            Manga& gui = GlobalManga();
            // The batch's pages may not change under it: a disabled button says so while it runs.
            const std::pair<QPushButton*, const char*> buttons[] = {
                {gui.InputButton.data(), "翻译进行中, 结束后才能导入原图"},
                {gui.TransButton.data(), "翻译进行中, 请等待当前任务结束"},
            };
            // Either button may be null and is then passed over. Enabling also clears the tooltip
            // that gave the reason for the block.
            for (const auto& [button, tip] : buttons) {
                if (button != nullptr) {
                    button->setEnabled(enabled);
                    button->setToolTip(enabled ? QString() : QString::fromUtf8(tip));
                }
            }
        });
    };
    s.PageChanged = [](const std::string& page) {
        Manga& m = GlobalManga();
        RunOnGui(m.Window, [page = QString::fromStdString(page)] {
            Manga& gui = GlobalManga();
            if (gui.ImageListWidget == nullptr || gui.TgtViewSignal == nullptr) {
                return;
            }
            // Read on the GUI thread, so the selection at that moment decides. Qt gives -1 when no
            // row is current, and the size check covers a list that has become shorter than the
            // widget.
            const int row = gui.ImageListWidget->currentRow();
            if (row >= 0 && row < ImagePathList.size() && ImagePathList[row] == page) {
                gui.TgtViewSignal->Raise(QUuid::createUuid().toString(QUuid::WithoutBraces));
            }
        });
    };
    s.PlaySound = [](const std::string& path) { (void)PlayAudio(path); };
    s.MessageBox = [](const std::string& title, const std::string& text) { CreateMessageBox(title, text); };
    return s;
}

StepClockScope::StepClockScope(StepKey step) : m_step(step)
{
    // An unset StepClock is skipped, so replaced sinks may leave it empty. The batch calls its
    // other sinks without such a test, and an empty std::function throws when called.
    if (auto& clock = GetBatchSinks().StepClock) {
        clock(step, true);
    }
}

// Stops the clock on each way out of a step, early error returns included.
StepClockScope::~StepClockScope()
{
    if (auto& clock = GetBatchSinks().StepClock) {
        clock(m_step, false);
    }
}

} // namespace tolvi::manga
