/*
 * Keeps the edit modes exclusive and in step with their check boxes. InitPageEditor wires the
 * boxes to the handlers; a handler sets its atomic flag through ChangeMode, which unticks the
 * other active boxes and so runs their handlers too, and then updates the buttons and cursor that
 * depend on it. The flags are process-wide, while the widgets are reached through GlobalManga.
 * StartBrushDraw runs apart from this, as a background task that ends by asking for a rebuilt
 * translated view.
 */
#include "ui/manga/editor/edit_modes.h"

#include "core/background.h"
#include "core/logger/logger.h"
#include "ui/manga/editor/edit_state.h"
#include "ui/manga/editor/region_tools.h"
#include "ui/manga/editor/render_text_block.h"
#include "ui/manga/editor/text_block_button.h"
#include "ui/manga/manga.h"
#include "ui/signal_hub/gui_call.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <mutex>

namespace tolvi::manga {

std::atomic<bool> EditStatusOn{true};
std::atomic<bool> ManualOCRMode{false};
std::atomic<bool> AreaRecoverMode{false};
std::atomic<bool> ManualIptMode{false};
std::atomic<bool> BrushDrawMode{false};
std::atomic<bool> AddTextBlockMode{false};
std::atomic<bool> EditOperationRunning{false};

bool AnyEditMode()
{
    // Five separate loads, not one snapshot: during a switch the new mode's flag is already set
    // while the old one is not yet cleared.
    return ManualOCRMode || AreaRecoverMode || ManualIptMode || BrushDrawMode || AddTextBlockMode;
}

bool StrokeMode()
{
    return ManualIptMode || BrushDrawMode;
}

TextBlockSelection& GlobalTextBlockSelection()
{
    static TextBlockSelection selection;
    return selection;
}

namespace {

// Pairs a flag with a member pointer rather than a widget pointer. The box is looked up in
// GlobalManga at each use, so a box that has been destroyed reads as null.
struct ModeBox {
    std::atomic<bool>* Flag;
    QPointer<QCheckBox> Manga::*Box;
};

const std::array<ModeBox, 5>& ModeBoxes()
{
    static const std::array<ModeBox, 5> boxes = {{
        {&ManualOCRMode, &Manga::ManualOCRButton},
        {&AreaRecoverMode, &Manga::AreaRecoverButton},
        {&ManualIptMode, &Manga::ManualIptButton},
        {&BrushDrawMode, &Manga::BrushDrawButton},
        {&AddTextBlockMode, &Manga::AddTextBlockButton},
    }};
    return boxes;
}

// Steps 1, 2 and 4 of every mode switch; unticking another box runs that box's own handler.
void ChangeMode(std::atomic<bool>& flag, int state)
{
    // Set before the other boxes are unticked. Each untick re-enters this function with state 0,
    // which clears that mode's flag and skips the loop, so the nesting ends after one level.
    flag = state != 0;
    if (flag) {
        Manga& m = GlobalManga();
        for (const ModeBox& mode : ModeBoxes()) {
            // Flags are compared by address, which keeps the mode being switched on from unticking
            // itself.
            if (mode.Flag != &flag && mode.Flag->load() && (m.*mode.Box)) {
                (m.*mode.Box)->setChecked(false);
            }
        }
    }
}

} // namespace

void ChangeEditStatusSwitch(int state)
{
    Manga& m = GlobalManga();
    const bool on = state != 0;
    EditStatusOn = on;
    for (const ModeBox& mode : ModeBoxes()) {
        QCheckBox* box = (m.*mode.Box).data();
        if (box == nullptr) {
            continue;
        }
        // Unticking runs the mode's own handler, which clears the flag and resets the controls
        // tied to it; disabling the box alone would leave the mode on.
        if (!on && mode.Flag->load()) {
            box->setChecked(false);
        }
        box->setEnabled(on);
    }
    RenderTextBlock* view = TgtRenderTextBlock.data();
    if (view == nullptr) {
        return;
    }
    for (auto& [index, button] : view->TextBlockButtonMap) {
        if (button) {
            button->setVisible(on);
        }
    }
    if (on) {
        // Only the template tab is enabled again here; the text-block tab keeps its present state.
        if (m.TemplateButton) {
            m.TemplateButton->setEnabled(true);
        }
        return;
    }
    // Done before the two tabs are disabled, so that the panel does not stay on a tab that can no
    // longer be used.
    if (m.TabGroup && m.TabGroup->checkedId() != 1 && m.GlobalButton) {
        m.GlobalButton->click();
    }
    for (QRadioButton* tab : {m.TextBlockButton.data(), m.TemplateButton.data()}) {
        if (tab != nullptr && tab->isEnabled()) {
            tab->setEnabled(false);
        }
    }
}

void ChangeManualOCRSwitch(int state)
{
    ChangeMode(ManualOCRMode, state);
    ChangeImageLabelCursor();
}

void ChangeAreaRecoverSwitch(int state)
{
    ChangeMode(AreaRecoverMode, state);
    ChangeImageLabelCursor();
}

void ChangeManualIptSwitch(int state)
{
    ChangeMode(ManualIptMode, state);
    Manga& m = GlobalManga();
    if (m.ManualIptExecButton) {
        m.ManualIptExecButton->setEnabled(ManualIptMode.load());
    }
    // Also reached when another mode is ticked, because ChangeMode unticks this box; pending
    // strokes are dropped then as well.
    if (!ManualIptMode) {
        // Strokes that were never erased leave with a rebuilt view.
        RenderTextBlock* view = TgtRenderTextBlock.data();
        if (view != nullptr && view->ImageLabel && view->ImageLabel->PainterPath) {
            RaiseTgtViewSignal();
        }
    }
    ChangeImageLabelCursor();
}

void ChangeBrushDrawSwitch(int state)
{
    ChangeMode(BrushDrawMode, state);
    Manga& m = GlobalManga();
    if (m.BrushDrawColorButton) {
        m.BrushDrawColorButton->setEnabled(BrushDrawMode.load());
    }
    ChangeImageLabelCursor();
}

void ChangeAddTextBlockSwitch(int state)
{
    ChangeMode(AddTextBlockMode, state);
    ChangeImageLabelCursor();
}

// EditOperationRunning must already be set by the caller: nothing here sets it, but the task
// clears it. Page and stroke are captured by value because the task may outlive the caller's
// arguments.
void StartBrushDraw(const std::string& page, BrushStroke stroke)
{
    RunBackground(
        [page, stroke = std::move(stroke)] {
            // Declared first and so destroyed last: the flag stays set until the toast is handled
            // and the view signal raised, on the error path too.
            OperationGuard guard;
            ShowToast(QStringLiteral("笔刷填涂生效中..."), QString::fromLatin1(kToastNormal), true);
            const Error err = BrushDraw(page, stroke);
            // Comes before the error branch, so that hiding the progress toast cannot take the
            // error toast with it.
            HideToast();
            if (err) {
                // The view keeps the stroke on screen; the page files are as they were.
                LogError("笔刷填涂失败: " + err.Text());
                ShowToast(QString::fromStdString("笔刷填涂失败: " + err.Text()),
                          QString::fromLatin1(kToastError), false);
                return;
            }
            RaiseTgtViewSignal();
        },
        "brush-draw");
}

void InitPageEditor()
{
    static std::once_flag once;
    // Later calls do nothing, which keeps a handler from being connected twice and running twice
    // per click.
    std::call_once(once, [] {
        Manga& m = GlobalManga();
        MangaWindow* window = m.Window.data();
        if (window == nullptr) {
            return;
        }
        // The window is the context object of these connections, so they end with it.
        m.SrcViewSignal->Connect(window, &CreateSrcRenderTextBlock);
        m.TgtViewSignal->Connect(window, &CreateTgtRenderTextBlock);
        const std::pair<QCheckBox*, void (*)(int)> boxes[] = {
            {m.EditStatusButton, &ChangeEditStatusSwitch},
            {m.ManualOCRButton, &ChangeManualOCRSwitch},
            {m.AreaRecoverButton, &ChangeAreaRecoverSwitch},
            {m.ManualIptButton, &ChangeManualIptSwitch},
            {m.BrushDrawButton, &ChangeBrushDrawSwitch},
            {m.AddTextBlockButton, &ChangeAddTextBlockSwitch},
        };
        for (const auto& [box, handler] : boxes) {
            // A box that does not exist is skipped, and the other modes still get their handlers.
            if (box != nullptr) {
                QObject::connect(box, &QCheckBox::stateChanged, window, handler);
            }
        }
        if (m.ManualIptExecButton) {
            QObject::connect(m.ManualIptExecButton, &QPushButton::clicked, window,
                             [] { ClickManualIptButton(); });
        }
        // Has to follow the connections: setChecked(true) emits stateChanged only on a real
        // change, and that signal is what runs ChangeEditStatusSwitch and enables the mode boxes
        // at start.
        if (m.EditStatusButton && !m.EditStatusButton->isChecked()) {
            m.EditStatusButton->setChecked(true);
        }
        QObject::connect(window, &MangaWindow::TabKeyPressed, window, &ChangeTextBlockButton);
    });
}

} // namespace tolvi::manga
