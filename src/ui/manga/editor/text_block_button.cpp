#include "ui/manga/editor/text_block_button.h"

#include "core/background.h"
#include "core/logger/logger.h"
#include "ui/manga/editor/edit_state.h"
#include "ui/manga/editor/page_edits.h"
#include "ui/manga/editor/render_text_block.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/message/message.h"
#include "ui/platform/pointer_buttons.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"

#include <QButtonGroup>
#include <QMenu>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>

#include <optional>

namespace tolvi::manga {

std::function<QString(QMenu*, const QPoint&)> ExecOverlayMenu = [](QMenu* menu, const QPoint& globalPos) {
    const QAction* chosen = menu->exec(globalPos);
    return chosen != nullptr ? chosen->text() : QString();
};

namespace {

QString StyleWithBorder(const char* colour)
{
    return QStringLiteral("QPushButton {background: transparent; border: 2px solid %1}"
                          "QPushButton:hover {background-color: rgba(62, 62, 62, 0.1)}"
                          "QMenu {color: #5B8FF9; background-color: #FFFFFF}"
                          "QMenu::item:selected:enabled {background: #E5F5FF}"
                          "QMenu::item:checked {background: #E5F5FF}")
        .arg(QLatin1String(colour));
}

QCursor CursorFor(OverlayGrip grip)
{
    switch (grip) {
    case OverlayGrip::ResizeWidth:
        return QCursor(Qt::SizeHorCursor);
    case OverlayGrip::ResizeHeight:
        return QCursor(Qt::SizeVerCursor);
    case OverlayGrip::Move:
        break;
    }
    return EditCursor();
}

// The overlay of the edited block on the translated view, while it still shows the outline the
// edit was made for.
TextBlockButton* EditedOverlay(const BlockEdit& edit)
{
    const RenderTextBlock* view = TgtRenderTextBlock.data();
    if (view == nullptr || view->ImagePath.toStdString() != edit.Page) {
        return nullptr;
    }
    const auto it = view->TextBlockButtonMap.find(edit.Index);
    if (it == view->TextBlockButtonMap.end() || !it->second || it->second->Data.Rect != edit.Rect) {
        return nullptr;
    }
    return it->second.data();
}

// What the panel holds for the selected block, taken before anything else rewrites the page or
// fills the panel; the block's overlay shows it from now on, so that selecting the block again
// fills the panel with it (GUI thread).
std::optional<BlockEdit> TakeBlockEdit()
{
    std::optional<BlockEdit> edit = manga_handoff::TakeBlockEdit();
    TextBlockButton* overlay = edit ? EditedOverlay(*edit) : nullptr;
    if (overlay == nullptr) {
        return edit;
    }
    TextBlockData& d = overlay->Data;
    if (edit->Text) {
        d.Trans = QString::fromStdString(*edit->Text);
    }
    if (const std::optional<BlockStyle>& s = edit->Style) {
        d.FontType = QString::fromStdString(s->FontType);
        d.FontBold = s->FontBold;
        d.FontSize = s->FontSize;
        d.FontColor = QString::fromStdString(s->FontColor).toLower();
        d.ShadowSize = s->ShadowSize;
        d.BgColor = QString::fromStdString(s->ShadowColor).toLower();
        d.Alignment = QString::fromStdString(s->Alignment);
        d.LineHeight = s->LineHeight;
        d.TextSpacing = s->LetterSpacing;
        d.LayoutMethodHor = QString::fromStdString(s->LayoutMethodHor);
        d.LayoutMethodVer = QString::fromStdString(s->LayoutMethodVer);
    }
    return edit;
}

// The end of a save (GUI thread): the overlay takes the block's new outline, the panel hears how
// it went, and a failure is logged and told.
Error EndBlockEditSave(const BlockEdit& edit, const Result<QRect>& saved)
{
    if (!saved.error) {
        if (TextBlockButton* overlay = EditedOverlay(edit); overlay != nullptr && saved.value != edit.Rect) {
            overlay->Data.Rect = saved.value;
            if (const RenderTextBlock* view = TgtRenderTextBlock.data()) {
                overlay->setGeometry(ImageRectToView(saved.value, view->RateW, view->RateH));
            }
        }
        manga_handoff::BlockEditSaved(edit, saved);
        return {};
    }
    LogError(Error::FormatV("保存文本块失败: %v", saved.error.Text()),
             {{"page", edit.Page}, {"index", std::to_string(edit.Index)}});
    ShowToast(QStringLiteral("保存文本块失败: %1, 输入的内容仍在文本块面板中")
                  .arg(QString::fromStdString(saved.error.Text())),
              QString::fromLatin1(kToastError), false);
    manga_handoff::BlockEditSaved(edit, saved);
    return saved.error;
}

// Saves an edit on a task of its own, as an edit of the translated view: while it runs the
// overlays refuse presses. Started while another edit runs (the Tab key during a move), it leaves
// that edit's flag alone; the page's lock orders the two writes.
void SaveBlockEditInBackground(BlockEdit edit)
{
    const bool own = !EditOperationRunning.exchange(true);
    RunBackground(
        [edit = std::move(edit), own] {
            std::optional<OperationGuard> guard;
            if (own) {
                guard.emplace();
            }
            const Result<QRect> saved = SaveBlockEdit(edit);
            RunOnGui(GlobalManga().Window, [edit, saved] { (void)EndBlockEditSave(edit, saved); });
        },
        "block-edit");
}

// Runs one overlay operation on its own task: sticky toast, the operation, then a view rebuild,
// or the error box. Only a failed move or resize puts the dragged overlay back; a delete never
// moved it.
enum class AfterFailure { Stay, MoveBack };
void RunOverlayOperation(TextBlockButton* button, const char* toast, const char* logText, const char* title,
                         std::function<Error()> operation, const char* threadName, AfterFailure after)
{
    QPointer<TextBlockButton> overlay(button);
    // Saved first: a move or delete may leave the edited block at another outline or index.
    std::optional<BlockEdit> edit = TakeBlockEdit();
    RunBackground(
        [overlay, toast, logText, title, operation = std::move(operation), after, edit = std::move(edit)] {
            OperationGuard guard;
            ShowToast(QString::fromUtf8(toast), QString::fromLatin1(kToastNormal), true);
            if (edit) {
                const Result<QRect> saved = SaveBlockEdit(*edit);
                RunOnGui(GlobalManga().Window, [edit, saved] { (void)EndBlockEditSave(*edit, saved); });
            }
            const Error err = operation();
            HideToast();
            if (!err) {
                RaiseTgtViewSignal();
                return;
            }
            LogError(Error::FormatV(logText, err.Text()));
            CreateMessageBox(title, err.Text().c_str());
            if (after != AfterFailure::MoveBack) {
                return;
            }
            // The overlay may be gone already when a rebuild came first.
            RunOnGui(GlobalManga().Window, [overlay] {
                if (overlay) {
                    overlay->MoveBack();
                }
            });
        },
        threadName);
}

} // namespace

QString TextBlockButton::NormalStyle()
{
    return StyleWithBorder("#2F54EB");
}

QString TextBlockButton::SelectedStyle()
{
    return StyleWithBorder("#FF3B30");
}

TextBlockButton::TextBlockButton(const TextBlockData& data, QWidget* label) : QPushButton(label), Data(data)
{
    setCursor(EditCursor());
    setStyleSheet(NormalStyle());
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QPushButton::customContextMenuRequested, this, &TextBlockButton::ShowMenu);
}

void TextBlockButton::MoveBack()
{
    move(StartRect);
}

void TextBlockButton::DropPress()
{
    if (StartPos.isNull()) {
        return;
    }
    setGeometry(InitRect);
    StartPos = QPoint();
    IsMove = false;
}

void TextBlockButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || EditOperationRunning.load()) {
        event->ignore();
        return;
    }
    DropPress(); // a press whose release never came here
    StartPos = event->pos();
    m_followed = StartPos;
    StartRect = pos();
    InitRect = geometry();
    Grip = GripAt(event->pos(), size());
    setCursor(CursorFor(Grip));
    event->accept();
}

void TextBlockButton::mouseMoveEvent(QMouseEvent* event)
{
    // With mouse tracking on, motion arrives with no button held too: then the press's release
    // went elsewhere (a menu or a box opened during the press took it), and the press ends here.
    if (!(event->buttons() & Qt::LeftButton)) {
        DropPress();
    }
    if (StartPos.isNull()) {
        Grip = GripAt(event->pos(), size());
        setCursor(CursorFor(Grip));
        event->accept();
        return;
    }
    if (EditOperationRunning.load()) {
        event->ignore();
        return;
    }
    // The toolkit reports the button held until it hears the release, and a release that met a
    // grab of another program on its way never comes: the window system is asked as well. A motion
    // it answers for after a release still on its way moves nothing; that release ends the drag.
    if (PointerButtonHeld(Qt::LeftButton)) {
        FollowPointer(event->pos());
    }
    event->accept();
}

void TextBlockButton::FollowPointer(const QPoint& at)
{
    m_followed = at;
    if (Grip == OverlayGrip::Move) {
        move(pos() + at - StartPos);
        IsMove = true;
    } else {
        // Measured in the label's pixels: the overlay's own origin moves with an upward resize.
        setGeometry(ResizedOverlay(Grip, InitRect, mapToParent(at)));
    }
}

void TextBlockButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || StartPos.isNull()) {
        event->ignore();
        return;
    }
    if (EditOperationRunning.load()) {
        // An edit began during the press (the typed translation saved on the Tab key): the
        // gesture is dropped whole, as one pressed during the edit is.
        DropPress();
        event->ignore();
        return;
    }
    event->accept();
    // The drag ends where the release is, also when the motions before it were left out.
    if (event->pos() != m_followed && (IsMove || Grip != OverlayGrip::Move)) {
        FollowPointer(event->pos());
    }
    RenderTextBlock* view = TgtRenderTextBlock.data();
    const double rateW = view != nullptr ? view->RateW : 1;
    const double rateH = view != nullptr ? view->RateH : 1;
    bool click = true;
    if (IsMove) {
        const MoveDecision d = DecideMove(pos(), rateW, rateH, Data.Rect);
        if (d.Starts && !EditOperationRunning.exchange(true)) {
            ConnectMove(this, d.TopLeft);
            click = false;
        } else {
            MoveBack();
        }
    } else if (Grip != OverlayGrip::Move) {
        const ResizeDecision d = DecideResize(geometry(), rateW, rateH, Data.Rect);
        if (d.Starts && !EditOperationRunning.exchange(true)) {
            ConnectChangeSize(this, d.Box);
            click = false;
        } else {
            MoveBack(); // the size stays as dragged until the next rebuild
        }
    }
    StartPos = QPoint();
    IsMove = false;
    if (click) {
        ConnectClicked();
    }
}

Error SaveBlockEdits(bool wait)
{
    std::optional<BlockEdit> edit = TakeBlockEdit();
    if (!edit) {
        return {};
    }
    // At once while nothing holds the page, so that whatever follows reads the page with the edit;
    // a batch step or another edit of the page holding it is not waited for on the GUI thread.
    std::optional<Result<QRect>> saved = wait ? SaveBlockEdit(*edit) : TrySaveBlockEdit(*edit);
    if (!saved) {
        SaveBlockEditInBackground(std::move(*edit));
        return {};
    }
    return EndBlockEditSave(*edit, *saved);
}

void TextBlockButton::ConnectClicked()
{
    // What was typed or set for the block selected so far goes to that block before this one fills
    // the panel; a failed save keeps it in the panel.
    if (SaveBlockEdits()) {
        return;
    }
    Manga& m = GlobalManga();
    TextBlockSelection& selection = GlobalTextBlockSelection();
    // Only the selected block wears the selected style (a rebuilt view starts all blocks plain),
    // so only it and this one change: a style sheet set on every block costs a click on a page
    // of many blocks a visible pause.
    if (selection.Button && selection.Button != this) {
        selection.Button->setStyleSheet(NormalStyle());
    }
    if (const QString selected = SelectedStyle(); styleSheet() != selected) {
        setStyleSheet(selected);
    }
    selection.ImagePath = TgtRenderTextBlock ? TgtRenderTextBlock->ImagePath : Data.ImagePath;
    selection.ClickIndex = Data.Index;
    selection.Button = this;
    manga_handoff::FillTextBlockPanel(Data);
    if (m.TextBlockButton) {
        if (!m.TextBlockButton->isEnabled()) {
            m.TextBlockButton->setEnabled(true);
        }
        if (m.TabGroup && m.TabGroup->checkedId() != 0) {
            m.TextBlockButton->click();
        }
    }
    if (!selection.InitScrollBar) {
        if (QScrollArea* panel = m.StylePanels[0].data()) {
            QScrollBar* bar = panel->verticalScrollBar();
            bar->setValue(bar->maximum() / 3);
        }
        selection.InitScrollBar = true;
    }
}

void TextBlockButton::ShowMenu(const QPoint&)
{
    if (EditOperationRunning.load()) {
        return;
    }
    QMenu menu(this);
    menu.setStyleSheet(QStringLiteral("QMenu {color: #5B8FF9; background-color: #FFFFFF}"
                                      "QMenu::item:selected:enabled {background: #E5F5FF}"
                                      "QMenu::item:checked {background: #E5F5FF}"));
    menu.addAction(QStringLiteral("删除"));
    const QString chosen = ExecOverlayMenu(&menu, QCursor::pos());
    if (chosen == QStringLiteral("删除") && !EditOperationRunning.exchange(true)) {
        DeleteTextBlockButton(this);
    }
}

void ConnectMove(TextBlockButton* button, const QPoint& topLeft)
{
    const std::string page = button->Data.ImagePath.toStdString();
    const int index = button->Data.Index;
    RunOverlayOperation(
        button, "移动文本块处理中...", "移动文本块失败: %v", "移动文本块失败",
        [page, index, topLeft] { return MoveTextBlock(page, index, topLeft); }, "block-move",
        AfterFailure::MoveBack);
}

void ConnectChangeSize(TextBlockButton* button, const QRect& box)
{
    const std::string page = button->Data.ImagePath.toStdString();
    const int index = button->Data.Index;
    RunOverlayOperation(
        button, "改变尺寸处理中...", "改变文本块尺寸失败: %v", "改变文本块尺寸失败",
        [page, index, box] { return ResizeTextBlock(page, index, box); }, "block-resize",
        AfterFailure::MoveBack);
}

void DeleteTextBlockButton(TextBlockButton* button)
{
    const std::string page = button->Data.ImagePath.toStdString();
    const int index = button->Data.Index;
    const QRect rect = button->Data.Rect;
    const RenderTextBlock* view = TgtRenderTextBlock.data();
    const bool known = view != nullptr && view->TextBlockButtonMap.count(index) > 0;
    RunOverlayOperation(
        button, "删除文本块处理中...", "删除文本块失败: %v", "删除文本块失败",
        [page, index, rect, known] {
            if (!known) {
                return Error("错误的文本块索引值", ErrorKind::Invalid);
            }
            return DeleteTextBlock(page, index, rect);
        },
        "block-delete", AfterFailure::Stay);
}

void ChangeTextBlockButton()
{
    Manga& m = GlobalManga();
    RenderTextBlock* view = TgtRenderTextBlock.data();
    if (!m.TextBlockButton || !m.TextBlockButton->isEnabled() || view == nullptr || view->isHidden()) {
        return;
    }
    auto& buttons = view->TextBlockButtonMap;
    if (buttons.empty()) {
        return;
    }
    auto it = buttons.find(GlobalTextBlockSelection().ClickIndex);
    if (it != buttons.end()) {
        ++it;
    }
    if (it == buttons.end()) {
        it = buttons.begin();
    }
    if (it->second) {
        it->second->ConnectClicked();
    }
}

} // namespace tolvi::manga
