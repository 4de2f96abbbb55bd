#pragma once

// What the comic pipeline reads and where it shows what it does. The steps never touch widgets:
// they report through one set of sinks (the progress panel, the toast, the translated view, the
// run buttons and the end sound), which tests replace with recorders. The settings a page is
// processed with come from one snapshot taken when the page starts, so the settings window can
// change them meanwhile without tearing what a step reads.
//
//   const MangaSettings s = TakeMangaSettings();
//   BatchSinks& out = GetBatchSinks();
//   out.Toast("识别失败", "error");
//   out.PartStatus("ocr", false);

#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "ui/manga/trans_process_tab.h"

#include <functional>
#include <string>

namespace tolvi::manga {

// The three settings records, copied at one moment.
struct MangaSettings {
    UserConfig User;
    LocalYamlConfig Local;
    DictInfoConfig Dict;
};
MangaSettings TakeMangaSettings();

struct BatchSinks {
    // A toast that hides by itself, of kind "error", "right" or "normal".
    std::function<void(const std::string& text, const std::string& kind)> Toast;
    // The progress panel: a step's dot, a log line, the overall bar, the step clocks, the flags.
    std::function<void(const std::string& key, bool success)> PartStatus;
    std::function<void(const std::string& text, const std::string& color)> Log;
    std::function<void(int pages)> ResetProgress;
    std::function<void(double percent, const std::string& text)> Progress;
    std::function<void(StepKey step, bool running)> StepClock;
    std::function<bool()> StopRequested;
    std::function<void()> EndPicture;
    std::function<void()> EndBatch;
    // The import and run buttons of the workbench.
    std::function<void(bool enabled)> RunButtons;
    // A page's files changed: the translated view shows it again when it is the current page.
    std::function<void(const std::string& page)> PageChanged;
    // Plays the end sound; returns when it has ended (the batch calls it on a task of its own).
    std::function<void(const std::string& path)> PlaySound;
    // The box of a refused start.
    std::function<void(const std::string& title, const std::string& text)> MessageBox;
};

// The process-wide sinks: the workbench's panel, toast and views unless a test set others.
BatchSinks& GetBatchSinks();
void SetBatchSinks(BatchSinks sinks);
// The sinks that drive the workbench.
BatchSinks WorkbenchSinks();

// Runs a step's clock on the panel for the lifetime of the scope.
class StepClockScope {
public:
    explicit StepClockScope(StepKey step);
    ~StepClockScope();
    StepClockScope(const StepClockScope&) = delete;
    StepClockScope& operator=(const StepClockScope&) = delete;

private:
    StepKey m_step;
};

} // namespace tolvi::manga
