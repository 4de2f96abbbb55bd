/*
 * Shows one manga page as a zoomable picture: the source on one side, the rendered translation
 * with a button per drawable text block on the other. CreateSrcRenderTextBlock and
 * CreateTgtRenderTextBlock replace a side's view through Rebuild, which can carry zoom and scroll
 * over. Mouse events reach ImageLabel first; what it ignores climbs to ViewScrollArea, which
 * passes it to RenderTextBlock for panning, while the wheel zooms. The two global slots let one
 * side mirror its zoom and pan to the other. A finished edit gesture sets EditOperationRunning,
 * which refuses further gestures until the operation ends.
 */
#include "ui/manga/editor/render_text_block.h"

#include "api/local_engines.h"
#include "core/background.h"
#include "core/config/user_config.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/model/language_tables.h"
#include "engines/engine_flags.h"
#include "image/audio.h"
#include "image/image_codec.h"
#include "ui/manga/editor/edit_modes.h"
#include "ui/manga/editor/edit_state.h"
#include "ui/manga/editor/editor_geometry.h"
#include "ui/manga/editor/text_block_button.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/page_list_menu.h"
#include "ui/manga/page_store.h"
#include "ui/message/message.h"
#include "ui/platform/pointer_buttons.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"

#include <QButtonGroup>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QUuid>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <filesystem>

namespace tolvi::manga {

// One slot per side. They are guarded pointers, so they turn null when a scroll area deletes its
// view; read them again after any wait instead of keeping a raw pointer.
QPointer<RenderTextBlock> SrcRenderTextBlock;
QPointer<RenderTextBlock> TgtRenderTextBlock;

namespace {

// Design sizes are given for a screen rate of 1: at a rate of 1.5, U(30) gives 45 pixels.
int U(double design)
{
    return RoundHalfAway(design * ScreenRate.load());
}

QString ViewStyle()
{
    return QStringLiteral("QWidget { font: 10pt '%1'; background: #F2F3F5; }"
                          "QScrollBar:vertical { width: 5px; background: white; }"
                          "QScrollBar:horizontal { height: 5px; background: white; }"
                          "QScrollBar::handle { background: #C9CDD4; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }")
        .arg(AppFontFamily());
}

// The icon takes two thirds of the square in integer arithmetic, so a side of 30 gives a 20 pixel
// icon. The caller still has to place the button in its parent.
QPushButton* BarButton(QWidget* parent, const QString& icon, int side)
{
    auto* button = new QPushButton(parent);
    button->setIcon(Icon(icon));
    button->setIconSize(QSize(side * 2 / 3, side * 2 / 3));
    button->resize(side, side);
    button->setCursor(HideCursor());
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"
                                         "QPushButton:hover { background: #F2F3F5; }"));
    return button;
}

// The error_code overload makes an unreadable or missing path answer false instead of throwing
// into a GUI handler.
bool FileExists(const QString& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path.toStdString(), ec);
}

// The current row's page, or empty.
QString CurrentPage()
{
    Manga& m = GlobalManga();
    if (!m.ImageListWidget) {
        return {};
    }
    // The row is -1 when nothing is selected, and it is checked against ImagePathList as well
    // because the widget and the path list are two separate containers.
    const int row = m.ImageListWidget->currentRow();
    if (row < 0 || row >= ImagePathList.size()) {
        return {};
    }
    return ImagePathList[row];
}

// What a rebuild carries from the old view to the new one. Rates of 0 mean there was no old view,
// and Rebuild then restores nothing.
struct Remembered {
    double RateW = 0;
    double RateH = 0;
    int HValue = 0, HMax = 0, VValue = 0, VMax = 0;
    QSize Size;
};

Remembered Remember(const RenderTextBlock* view)
{
    Remembered r;
    if (view == nullptr) {
        return r;
    }
    r.RateW = view->RateW;
    r.RateH = view->RateH;
    r.HValue = view->ScrollArea->horizontalScrollBar()->value();
    r.HMax = view->ScrollArea->horizontalScrollBar()->maximum();
    r.VValue = view->ScrollArea->verticalScrollBar()->value();
    r.VMax = view->ScrollArea->verticalScrollBar()->maximum();
    r.Size = view->Image.size();
    return r;
}

// Steps 5 to 8 of a rebuild, shared by both sides.
RenderTextBlock* Rebuild(QPointer<RenderTextBlock>& slot, const QString& page, bool translated,
                         PageScrollArea* area)
{
    // This must be read before setWidget, which deletes the old view together with its scroll
    // bars.
    const Remembered old = Remember(slot.data());
    auto* view = new RenderTextBlock(page, translated);
    slot = view;
    view->UI();
    // The workbench's scroll area deletes the previous view and sizes this one to its viewport.
    area->setWidget(view);
    view->resize(area->viewport()->size());
    // The fit overwrites both rates, so it has to come before the remembered zoom is put back.
    view->FitToWindow();
    // The old zoom and scroll position are kept when the new picture has exactly the old one's
    // pixel size, as after re-rendering the same page. A picture of another size stays fitted to
    // the window.
    if (view->Loaded() && old.RateW > 0 && old.RateH > 0 && view->Image.size() == old.Size) {
        view->SetRates(old.RateW, old.RateH);
        QScrollBar* h = view->ScrollArea->horizontalScrollBar();
        QScrollBar* v = view->ScrollArea->verticalScrollBar();
        // The new layout has not run yet, so the bars still have their initial range and setValue
        // would clamp the old position to it. The old maximum therefore goes in first.
        h->setMaximum(old.HMax);
        v->setMaximum(old.VMax);
        h->setValue(old.HValue);
        v->setValue(old.VValue);
    }
    // A widget put into a scroll area that is already visible stays hidden until it is shown
    // explicitly.
    view->show();
    return view;
}

} // namespace

QString NewViewSignalText()
{
    // The text consists of hex digits and dashes, so it can never contain the marker by which
    // CreateTgtRenderTextBlock recognises a single-block re-render.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void RaiseTgtViewSignal()
{
    if (GuiSignal* signal = GlobalManga().TgtViewSignal.data()) {
        signal->Raise(NewViewSignalText());
    }
}

void HideToast()
{
    // Region tools end on a background task, so the toast is looked up and hidden on the GUI
    // thread. The pointer is tested there, when the call runs, as the button may be gone by then.
    RunOnGui(GlobalManga().Window, [] {
        if (QPushButton* toast = GlobalManga().ToastButton.data()) {
            toast->hide();
        }
    });
}

// Edit gestures exist on the translated view alone, so the source view keeps its open hand. The
// label and the scroll area each have a cursor of their own and both must change, otherwise the
// cursor would differ between the picture and the margin around it.
void ChangeImageLabelCursor()
{
    RenderTextBlock* view = TgtRenderTextBlock.data();
    if (view == nullptr || !view->ImageLabel) {
        return;
    }
    const QCursor cursor = AnyEditMode() ? QCursor(Qt::CrossCursor) : QCursor(Qt::OpenHandCursor);
    view->ScrollArea->setCursor(cursor);
    view->ImageLabel->setCursor(cursor);
}

// ---- ImageLabel ------------------------------------------------------------------------------

ImageLabel::ImageLabel(RenderTextBlock* view) : QLabel(view), m_view(view)
{
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The picture covers the whole label: nothing behind it is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect ImageLabel::GetRange() const
{
    return GestureRange(StartPoint, EndPoint);
}

void ImageLabel::CreatePaintButton()
{
    // One band serves the whole drag: the first motion creates it and later ones move it. It is a
    // child of the label, so its geometry is in label pixels, the coordinates StartOperation hands
    // to the tools along with the zoom rates. Once dropped, the pointer is null and the next drag
    // makes a new one.
    if (!m_view->PaintButton) {
        auto* band = new QPushButton(this);
        band->setCursor(EditCursor());
        band->setStyleSheet(TextBlockButton::NormalStyle());
        band->setFocusPolicy(Qt::NoFocus);
        // Presses on the band belong to the label: the gesture goes on under it.
        band->setAttribute(Qt::WA_TransparentForMouseEvents);
        band->show();
        m_view->PaintButton = band;
    }
    m_view->PaintButton->setGeometry(GetRange());
}

void ImageLabel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QImage& image = m_view->Image;
    if (!image.isNull() && width() > 0 && height() > 0) {
        // Only the exposed part is scaled, with the fast transformation.
        const QRect target = event->rect().intersected(rect());
        // Source pixels per label pixel. With a 2000 pixel wide image on a 500 pixel wide label sx
        // is 4, so an exposed strip from x 100 to 150 reads image columns 400 to 600.
        const double sx = static_cast<double>(image.width()) / width();
        const double sy = static_cast<double>(image.height()) / height();
        const QRectF source(target.x() * sx, target.y() * sy, target.width() * sx, target.height() * sy);
        painter.drawImage(QRectF(target), image, source);
    }
    const bool strokes = m_view->ShowTextBlock && StrokeMode();
    if (!strokes || (!PainterPath && m_done.empty())) {
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // Earlier strokes are kept in page pixels and follow the zoom; each is stroked once per paint.
    painter.save();
    painter.scale(m_view->RateW, m_view->RateH);
    // m_done and m_doneWidths run in parallel and must grow together. A stroke is filed there only
    // while Pen is set, which the dereference below relies on.
    for (size_t i = 0; i < m_done.size(); ++i) {
        QPen pen = *Pen;
        pen.setWidthF(m_doneWidths[i]);
        painter.setPen(pen);
        painter.drawPath(m_done[i]);
    }
    painter.restore();
    // The current stroke is still in label pixels, so it is drawn after the restore, without the
    // zoom scaling applied to the earlier ones.
    if (PainterPath && Pen) {
        Pen->setWidth(RoundHalfAway(20 * m_view->RateH));
        painter.setPen(*Pen);
        painter.drawPath(*PainterPath);
    }
}

// Decides who owns a press or release. Refused events are ignored and climb to the scroll area,
// which is how panning works outside the edit modes. Motion events cannot use this test, because
// their button() is always NoButton.
bool ImageLabel::Handles(const QMouseEvent* event) const
{
    return m_view->ShowTextBlock && AnyEditMode() && !EditOperationRunning.load() &&
           event->button() == Qt::LeftButton;
}

void ImageLabel::mousePressEvent(QMouseEvent* event)
{
    if (!Handles(event)) {
        event->ignore();
        return;
    }
    StartPoint = event->pos();
    EndPoint = event->pos();
    IsDrawing = true;
    if (StrokeMode()) {
        if (PainterPath && Pen) {
            // The previous stroke stays on screen, in page pixels.
            const QTransform toImage = QTransform::fromScale(1.0 / m_view->RateW, 1.0 / m_view->RateH);
            // Dividing by the rates gives page pixels: at a rate of 0.5 the label point (100, 50)
            // is stored as (200, 100), and at full size it is drawn there.
            m_done.push_back(toImage.map(*PainterPath));
            // The width that was rounded on screen is converted back, not a plain 20. At a rate of
            // 0.33, 6.6 rounds to 7 screen pixels, stored as about 21.2 page pixels, so the
            // finished stroke keeps its look at that zoom.
            m_doneWidths.push_back(RoundHalfAway(20 * m_view->RateH) / m_view->RateH);
        }
        PainterPath = QPainterPath(QPointF(event->pos()));
        // The pen is made at the first stroke and reused by later presses, so a colour changed in
        // the settings does not reach a label that already has one. Its width, in contrast, is set
        // again from the current zoom at each paint.
        if (!Pen) {
            const QString color = BrushDrawMode.load()
                                      ? QString::fromStdString(GlobalUserConfig.Read(
                                            [](const UserConfig& c) { return c.MangaBrushDrawColor; }))
                                      : QStringLiteral("#9E9EE2");
            // A colour that was never stored reads as the setting's default, white.
            const QColor ink = QColor(color).isValid() ? QColor(color) : QColor(Qt::white);
            Pen = QPen(ink, RoundHalfAway(20 * m_view->RateH), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        }
    }
    event->accept();
}

void ImageLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_view->ShowTextBlock || !AnyEditMode() || EditOperationRunning.load() || !IsDrawing ||
        StartPoint.isNull()) {
        event->ignore();
        return;
    }
    event->accept();
    // The stroke or rectangle follows only the held button, as the window system holds it (see
    // ScrollAreaMouseMoveEvent). It is not ended here: the release on its way ends it where the
    // button went up, which a busy view hears of after the motions before it.
    if (!(event->buttons() & Qt::LeftButton) || !PointerButtonHeld(Qt::LeftButton)) {
        return;
    }
    EndPoint = event->pos();
    if (StrokeMode()) {
        if (PainterPath) {
            PainterPath->lineTo(QPointF(event->pos()));
        }
        // A stroke is painted by paintEvent and needs the repaint request. The rectangle is a
        // child widget that repaints itself when it is moved.
        update();
    } else {
        CreatePaintButton();
    }
}

// Runs on the GUI thread right after a release, with EditOperationRunning already set. A branch
// that starts no work has to end the operation itself, or Handles would refuse every later
// gesture.
void ImageLabel::StartOperation()
{
    RenderTextBlock* view = m_view;
    manga_handoff::EditRegion region;
    // Everything a tool needs is copied into the region here, because the background task must not
    // touch the widgets and the view may be replaced while it runs.
    region.Page = view->ImagePath.toStdString();
    region.RateW = view->RateW;
    region.RateH = view->RateH;
    region.ImageWidth = view->Image.width();
    region.ImageHeight = view->Image.height();
    if (view->PaintButton) {
        region.View = view->PaintButton->geometry();
        region.Shown = view->PaintButton->isVisible();
    }
    // A failed tool removes the rubber band; its view rebuild removes it on success.
    auto dropBand = [] {
        // The view is looked up again instead of captured, since this can run long after the
        // gesture, when the view that started it may have been deleted.
        RenderTextBlock* tgt = TgtRenderTextBlock.data();
        if (tgt != nullptr && tgt->PaintButton && tgt->PaintButton->isVisible()) {
            tgt->PaintButton->deleteLater();
            tgt->PaintButton = nullptr;
        }
    };
    auto failed = [dropBand](const char* logText, const char* title, const Error& err) {
        LogError(Error::FormatV(logText, err.Text()));
        CreateMessageBox(title, err.Text().c_str());
        // The failure handler can run on the task's thread, while deleting the band is a widget
        // operation, so that part is sent to the GUI thread.
        RunOnGui(GlobalManga().Window, dropBand);
    };
    if (ManualOCRMode || AreaRecoverMode) {
        // The mode is read once and captured, so leaving the mode while the task runs changes
        // neither the tool chosen nor the failure text.
        const bool ocr = ManualOCRMode.load();
        auto& tool = ocr ? manga_handoff::ManualOCR : manga_handoff::AreaRecover;
        if (!tool.IsSet()) {
            // No region tool in this build: nothing runs, and the band goes at once.
            EditOperationRunning = false;
            dropBand();
            return;
        }
        RunBackground(
            [region, ocr, failed] {
                OperationGuard guard;
                const Error err = ocr ? manga_handoff::ManualOCR(region) : manga_handoff::AreaRecover(region);
                HideToast();
                if (err) {
                    failed(ocr ? "手动识别失败: %v" : "区域还原失败: %v",
                           ocr ? "手动识别失败" : "区域还原失败", err);
                }
            },
            ocr ? "manual-ocr" : "area-recover");
    } else if (ManualIptMode) {
        EditOperationRunning = false; // the stroke waits for the "擦除" button
    } else if (BrushDrawMode) {
        if (!PainterPath || !Pen) {
            EditOperationRunning = false;
            return;
        }
        Pen->setWidth(RoundHalfAway(20 * view->RateH));
        // The path is still in label pixels, so the rates it was drawn at travel with it. Path and
        // pen are copied into the stroke and do not depend on this label afterwards.
        StartBrushDraw(region.Page, BrushStroke{*PainterPath, *Pen, view->RateW, view->RateH});
    } else if (AddTextBlockMode) {
        OperationGuard guard;
        if (!manga_handoff::AddTextBlock.IsSet()) {
            dropBand();
            return;
        }
        if (const Error err = manga_handoff::AddTextBlock(region)) {
            failed("添加文本框失败: %v", "添加文本框失败", err);
        }
    } else {
        EditOperationRunning = false;
    }
}

void ImageLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!Handles(event)) {
        event->ignore();
        return;
    }
    event->accept();
    // A press and release at the same point is a click, not a gesture, and starts no tool.
    // Clearing IsDrawing is enough to make later motions ignored.
    if (event->pos() == StartPoint) {
        IsDrawing = false;
        return;
    }
    EndPoint = event->pos();
    // The band gets its final place before the two points are cleared, because GetRange computes
    // it from them.
    if (!StrokeMode()) {
        CreatePaintButton();
    }
    StartPoint = QPoint();
    EndPoint = QPoint();
    IsDrawing = false;
    // Set before any tool starts, so no second gesture can begin between this release and the
    // start of the task.
    EditOperationRunning = true;
    StartOperation();
}

// ---- ViewScrollArea ---------------------------------------------------------------------------

ViewScrollArea::ViewScrollArea(RenderTextBlock* view) : QScrollArea(view), m_view(view) {}

// The inherited handler would scroll the page. An ignored wheel event goes on to the parent view,
// whose wheelEvent turns it into a zoom step.
void ViewScrollArea::wheelEvent(QWheelEvent* event)
{
    event->ignore(); // the view zooms
}

// The panning logic lives in the view because it moves both sides. A false answer from it means
// the event was not used, and it is then ignored so that it can climb further.
void ViewScrollArea::mousePressEvent(QMouseEvent* event)
{
    if (!m_view->ScrollAreaMousePressEvent(event)) {
        event->ignore();
    }
}

void ViewScrollArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_view->ScrollAreaMouseMoveEvent(event)) {
        event->ignore();
    }
}

void ViewScrollArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_view->ScrollAreaMouseReleaseEvent(event)) {
        event->ignore();
    }
}

// ---- RenderTextBlock --------------------------------------------------------------------------

RenderTextBlock::RenderTextBlock(const QString& imagePath, bool showTextBlock)
    : ImagePath(imagePath), ShowTextBlock(showTextBlock)
{
}

// The view of the opposite side, or null when that side has none yet, so callers have to test it.
RenderTextBlock* RenderTextBlock::Other() const
{
    return ShowTextBlock ? SrcRenderTextBlock.data() : TgtRenderTextBlock.data();
}

// Builds the child widgets and loads the picture. It must run before the view is fitted or zoomed.
// The size set here is provisional: Rebuild resizes the view to the viewport and fits it again.
void RenderTextBlock::UI()
{
    TextBlockButtonMap.clear();
    // A view whose picture fails to load keeps these rates, so they must not stay at 0: the stroke
    // code divides by them.
    if (RateW <= 0) {
        RateW = 1;
    }
    if (RateH <= 0) {
        RateH = 1;
    }
    ScrollAreaStartPos = QPoint();
    resize(1000, 635);
    setCursor(AppCursor());
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(ViewStyle());

    ScrollArea = new ViewScrollArea(this);
    ScrollArea->setGeometry(rect());
    // The container grows to at least the viewport, which lets the centred layout keep a small
    // picture in the middle. With both scroll bars always on, the viewport does not change size as
    // zooming makes the picture overflow.
    ScrollArea->setWidgetResizable(true);
    ScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ScrollArea->setFrameShape(QFrame::NoFrame);
    ScrollArea->setCursor(QCursor(Qt::OpenHandCursor));

    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    ImageLabel = new manga::ImageLabel(this);
    layout->addWidget(ImageLabel, 1, Qt::AlignCenter);
    ScrollArea->setWidget(container);
    if (ShowTextBlock) {
        const QCursor cursor = AnyEditMode() ? QCursor(Qt::CrossCursor) : QCursor(Qt::OpenHandCursor);
        ImageLabel->setCursor(cursor);
        ScrollArea->setCursor(cursor);
    }
    connect(ImageLabel, &QLabel::customContextMenuRequested, this,
            [label = ImageLabel.data()](const QPoint& pos) { ImageListWidgetMenu(label->mapToGlobal(pos)); });

    ImageTypeLabel = new QLabel(ShowTextBlock ? QStringLiteral("译图") : QStringLiteral("原图"), this);
    ImageTypeLabel->resize(U(60), U(30));
    ImageTypeLabel->setAlignment(Qt::AlignCenter);
    ImageTypeLabel->setStyleSheet(QStringLiteral("background: #FFF1F0; border-radius: 8px"));

    // The bar is six cells of side g: speaker, zoom out, two cells for the rate, zoom in and fit.
    // At a screen rate of 1 it is 180 by 30 pixels, and the rate button is 60 by 20 at x 60, y 5.
    const int g = U(30);
    RateBgLabel = new QLabel(this);
    RateBgLabel->resize(6 * g, g);
    RateBgLabel->setStyleSheet(QStringLiteral("background-color: white; border-radius: 8px"));
    QPushButton* speak = BarButton(RateBgLabel, QStringLiteral("loudspeaker_black"), g);
    speak->move(0, 0);
    connect(speak, &QPushButton::clicked, this, [this] { TTS(); });
    QPushButton* zoomOut = BarButton(RateBgLabel, QStringLiteral("minifying_glass"), g);
    zoomOut->move(g, 0);
    // A null event marks a button press, and the number then gives the direction: 0 zooms out, 1
    // zooms in.
    connect(zoomOut, &QPushButton::clicked, this, [this] { WheelEvent(nullptr, 0); });
    RateButton = new QPushButton(RateBgLabel);
    RateButton->setGeometry(2 * g, U(5), 2 * g, g - U(10));
    RateButton->setStyleSheet(QStringLiteral("background: #F2F3F5; border: none"));
    RateButton->setCursor(HideCursor());
    RateButton->setFocusPolicy(Qt::NoFocus);
    auto* menu = new QMenu(RateButton);
    menu->setStyleSheet(QStringLiteral("QMenu {color: #5B8FF9; background-color: #FFFFFF}"
                                       "QMenu::item:selected {background: #E5F5FF}"));
    for (const char* entry : {"200%", "175%", "150%", "125%", "100%", "75%", "50%", "25%", "10%"}) {
        const QString text = QString::fromLatin1(entry);
        connect(menu->addAction(text), &QAction::triggered, this, [this, text] { CustomScaled(text); });
    }
    RateButton->setMenu(menu);
    QPushButton* zoomIn = BarButton(RateBgLabel, QStringLiteral("magnifying_glass"), g);
    zoomIn->move(4 * g, 0);
    connect(zoomIn, &QPushButton::clicked, this, [this] { WheelEvent(nullptr, 1); });
    QPushButton* fit = BarButton(RateBgLabel, QStringLiteral("auto_adapt"), g);
    fit->move(5 * g, 0);
    connect(fit, &QPushButton::clicked, this, [this] { ClickRateAutoAdaptButton(); });

    // The page is shown from memory: the user's own file is never rewritten to make it readable.
    const QString file =
        ShowTextBlock ? QString::fromStdString(GetRdrImagePath(ImagePath.toStdString())) : ImagePath;
    Result<QImage> loaded = LoadImageFile(file.toStdString());
    // A failed load leaves Image empty and the view in place with its bars. The zoom and fit
    // methods test Loaded() first, so they do nothing on such a view.
    if (loaded.error) {
        LogError("读取页面图片失败: " + loaded.error.Text(), {{"path", file.toStdString()}});
    } else {
        Image = std::move(loaded.value);
    }
    PlaceBars();
    if (!Loaded()) {
        return;
    }
    // The rates have to be known before the text-block buttons are created, since their geometry
    // is computed from them.
    MatchImageSize();
    if (ShowTextBlock) {
        DrawAllTextBlock();
    }
}

QSize RenderTextBlock::ShownSize() const
{
    return m_shown;
}

// The fixed size makes the layout centre the label instead of stretching it. The explicit update
// repaints it even when the size stays the same, which alone would cause no repaint.
void RenderTextBlock::ShowAt(const QSize& shown)
{
    m_shown = shown;
    ImageLabel->setFixedSize(shown);
    ImageLabel->update();
}

void RenderTextBlock::MatchImageSize()
{
    if (!Loaded()) {
        return;
    }
    const int w = Image.width();
    const int h = Image.height();
    int sw = w;
    int sh = h;
    // Never enlarged: only a picture larger than the view is scaled down, height first.
    if (height() < sh) {
        sh = std::max(height(), 1);
        sw = std::max(RoundHalfAway(static_cast<double>(w) * sh / h), 1);
    }
    if (width() < sw) {
        sw = std::max(width(), 1);
        sh = std::max(RoundHalfAway(static_cast<double>(h) * sw / w), 1);
    }
    ShowAt(QSize(sw, sh));
    // The rates are taken from the rounded sizes, so the two can differ slightly: 800/3000 is
    // 0.2667 while 533/2000 is 0.2665.
    RateW = static_cast<double>(sw) / w;
    RateH = static_cast<double>(sh) / h;
    RateButton->setText(ZoomText(RateH));
}

// Each button keeps its rectangle in page pixels and is placed from it anew, so rounding errors do
// not add up over many zoom steps.
void RenderTextBlock::MatchButtonSize()
{
    for (auto& [index, button] : TextBlockButtonMap) {
        if (button) {
            button->setGeometry(ImageRectToView(button->Data.Rect, RateW, RateH));
        }
    }
}

void RenderTextBlock::ImageScale()
{
    if (!Loaded()) {
        return;
    }
    // The height comes from RateH and the width from that height, which keeps the picture's
    // proportions even if the two rates differ. A 1000 by 2000 picture at RateH 0.25 is shown at
    // 250 by 500. Neither side drops below one pixel.
    const int sh = std::max(RoundHalfAway(Image.height() * RateH), 1);
    const int sw = std::max(RoundHalfAway(static_cast<double>(Image.width()) * sh / Image.height()), 1);
    ShowAt(QSize(sw, sh));
    RateButton->setText(ZoomText(RateW));
    MatchButtonSize();
}

// Changes this view alone. The callers pass the rates on to the other side themselves, so
// mirroring cannot bounce back and forth.
void RenderTextBlock::SetRates(double rateW, double rateH)
{
    RateW = rateW;
    RateH = rateH;
    ImageScale();
}

void RenderTextBlock::WheelEvent(QWheelEvent* event, int zoomIn)
{
    // The translated view refuses to zoom while an edit operation runs. The event is ignored in
    // that case, not consumed.
    if (!Loaded() || (ShowTextBlock && EditOperationRunning.load())) {
        if (event != nullptr) {
            event->ignore();
        }
        return;
    }
    const bool in = zoomIn > 0 || (event != nullptr && event->angleDelta().y() > 0);
    const auto [w, h] = ZoomStep(RateW, RateH, in);
    SetRates(w, h);
    if (RenderTextBlock* other = Other()) {
        other->SetRates(RateW, RateH);
    }
    if (event != nullptr) {
        event->accept();
    }
}

void RenderTextBlock::CustomScaled(const QString& text)
{
    if (!Loaded() || (ShowTextBlock && EditOperationRunning.load())) {
        return;
    }
    const double rate = MenuZoomRate(text);
    // A rate of 0 or less cannot be shown, so such a menu text leaves both views as they are.
    if (rate <= 0) {
        return;
    }
    SetRates(rate, rate);
    if (RenderTextBlock* other = Other()) {
        other->SetRates(RateW, RateH);
    }
}

void RenderTextBlock::ClickRateAutoAdaptButton()
{
    // Each side is fitted to its own picture and window instead of copying rates, so the two zooms
    // may differ afterwards if the pictures or views differ in size.
    for (RenderTextBlock* view : {this, Other()}) {
        if (view != nullptr) {
            view->MatchImageSize();
            view->MatchButtonSize();
        }
    }
}

void RenderTextBlock::PlaceBars()
{
    if (ScrollArea) {
        ScrollArea->setGeometry(0, 0, width(), height());
    }
    if (RateBgLabel) {
        RateBgLabel->move((width() - RateBgLabel->width()) / 2, height() - U(40));
        // The scroll area fills the whole view, so the bar and the type label must be raised above
        // it to stay visible and clickable.
        RateBgLabel->raise();
    }
    if (ImageTypeLabel) {
        ImageTypeLabel->move((width() - ImageTypeLabel->width()) / 2, 0);
        ImageTypeLabel->raise();
    }
}

void RenderTextBlock::FitToWindow()
{
    // Recorded even when no picture is loaded, so that resizeEvent can tell a repeated size from a
    // new one. The image is matched before the buttons because they need the new rates.
    m_fittedFor = size();
    PlaceBars();
    if (!Loaded()) {
        return;
    }
    MatchImageSize();
    MatchButtonSize();
}

void RenderTextBlock::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize that a hidden view receives late, for the size it was already fitted to, keeps
    // the zoom that a rebuild carried over.
    if (size() != m_fittedFor) {
        FitToWindow();
    }
}

void RenderTextBlock::wheelEvent(QWheelEvent* event)
{
    if (!Loaded()) {
        event->ignore();
        return;
    }
    WheelEvent(event, 0);
}

// Starts a drag of the page. In an edit mode on the translated view the answer is false, because a
// drag there belongs to ImageLabel.
bool RenderTextBlock::ScrollAreaMousePressEvent(QMouseEvent* event)
{
    if ((ShowTextBlock && AnyEditMode()) || event->button() != Qt::LeftButton) {
        return false;
    }
    ScrollAreaStartPos = event->pos();
    setCursor(QCursor(Qt::ClosedHandCursor));
    return true;
}

bool RenderTextBlock::ScrollAreaMouseMoveEvent(QMouseEvent* event)
{
    if ((ShowTextBlock && AnyEditMode()) || ScrollAreaStartPos.isNull()) {
        return false;
    }
    // The page follows only the held button. The toolkit reports it held until it hears the
    // release, and a release that met another program's grab on its way never comes: the window
    // system is asked as well. A motion without the button ends the drag as its release would; the
    // page stays where the drag left it.
    if (!(event->buttons() & Qt::LeftButton) || !PointerButtonHeld(Qt::LeftButton)) {
        EndDragScroll();
        return true;
    }
    // The start point is not moved along during the drag, so each step is derived from the whole
    // distance to the press point, not from the last motion.
    const int dx = DragScrollStep(event->pos().x() - ScrollAreaStartPos.x());
    const int dy = DragScrollStep(event->pos().y() - ScrollAreaStartPos.y());
    RenderTextBlock* other = Other();
    QScrollBar* h = ScrollArea->horizontalScrollBar();
    h->setValue(h->value() - dx);
    if (other != nullptr) {
        // The other side gets the bar's value after it was set, already clamped to this side's
        // range, so it does not run on when this page reaches its edge.
        other->ScrollArea->horizontalScrollBar()->setValue(h->value());
    }
    QScrollBar* v = ScrollArea->verticalScrollBar();
    v->setValue(v->value() - dy);
    if (other != nullptr) {
        other->ScrollArea->verticalScrollBar()->setValue(v->value());
    }
    return true;
}

bool RenderTextBlock::ScrollAreaMouseReleaseEvent(QMouseEvent* event)
{
    if ((ShowTextBlock && AnyEditMode()) || event->button() != Qt::LeftButton) {
        return false;
    }
    EndDragScroll();
    return true;
}

void RenderTextBlock::EndDragScroll()
{
    // The null point is the mark for "no drag": ScrollAreaMouseMoveEvent ignores motions while it
    // is set.
    ScrollAreaStartPos = QPoint();
    setCursor(QCursor(Qt::OpenHandCursor));
}

void RenderTextBlock::DrawAllTextBlock()
{
    for (auto& [index, button] : TextBlockButtonMap) {
        if (button) {
            // deleteLater waits for the event loop, so the button is hidden at once to avoid
            // showing old and new buttons together.
            button->hide();
            button->deleteLater();
        }
    }
    TextBlockButtonMap.clear();
    const Result<MangaJsonData> store = ReadJsonData(ImagePath.toStdString());
    if (store.error) {
        return;
    }
    // One snapshot serves the whole loop, so all blocks are laid out with the same language and
    // spacing even if the settings change meanwhile.
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    for (size_t i = 0; i < store.value.TextBlock.size(); ++i) {
        // The key is the block's position in the stored list, not a running count of buttons. If
        // the second of three blocks cannot be drawn, the map holds 0 and 2, and a saved selection
        // index still finds its block.
        const int index = static_cast<int>(i);
        const std::optional<TextBlockData> data = MakeTextBlockData(
            ImagePath, index, store.value, cfg.MangaLanguage, cfg.MangaTextLineHeight, cfg.MangaTextSpacing);
        if (!data) {
            continue; // a block too short to draw; the others keep their indexes
        }
        auto* button = new TextBlockButton(*data, ImageLabel);
        button->setGeometry(ImageRectToView(data->Rect, RateW, RateH));
        button->setVisible(EditStatusOn.load());
        TextBlockButtonMap[index] = button;
    }
}

// Synthesises the text on the calling thread, which is why TTS calls it from a background task.
// The model check comes before the empty-text check, so a stopped model is reported even for a
// page without text.
void ReadAloud(const std::string& text, const std::string& languageCode)
{
    if (!TTSRunning.load()) {
        CreateMessageBox("朗读失败",
                         "本地朗读模型未运行\n请先于[设置-功能设定-朗读设置]页面\n运行本地朗读模型");
        return;
    }
    if (text.empty()) {
        return;
    }
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    const auto language = SpeakersLanguageMap.find(languageCode);
    // A code that is missing from the map is no error: the name stays empty and the request is
    // still made.
    const std::string name = language == SpeakersLanguageMap.end() ? std::string() : language->second;
    const Result<std::string> audio =
        api::OfflineTTS(text, cfg.Speakers.Speaker, name, false, cfg.Speakers.Speed);
    if (audio.error) {
        CreateMessageBox("朗读失败", audio.error.Text().c_str());
        return;
    }
    // Playback gets a task of its own, so this call returns without waiting for the sound to end.
    RunBackground([path = audio.value] { PlayAudio(path); }, "manga-play");
}

void RenderTextBlock::TTS()
{
    // The page and the side are copied out of the view, so the task stays valid if the view is
    // replaced while it runs.
    const std::string page = ImagePath.toStdString();
    const bool translated = ShowTextBlock;
    RunBackground(
        [page, translated] {
            const Result<MangaJsonData> store = ReadJsonData(page);
            std::string text;
            std::string languageCode;
            if (translated) {
                for (size_t i = 0; i < store.value.TranslatedText.size(); ++i) {
                    // The separator goes between blocks and not after the last one: two
                    // translations A and B are read as "A。B". Source blocks are joined the same
                    // way with a plain full stop.
                    text += (i > 0 ? "。" : "") + store.value.TranslatedText[i];
                }
            } else {
                languageCode = GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaLanguage; });
                for (size_t i = 0; i < store.value.TextBlock.size(); ++i) {
                    text += (i > 0 ? "." : "") + JoinBlockLines(store.value.TextBlock[i], "").toStdString();
                }
            }
            ReadAloud(text, languageCode);
        },
        "manga-tts");
}

// ---- Rebuild slots ----------------------------------------------------------------------------

void CreateSrcRenderTextBlock(const QString&)
{
    Manga& m = GlobalManga();
    const QString page = CurrentPage();
    if (page.isEmpty()) {
        return;
    }
    // The old view is hidden before the file check, so a page whose file is missing leaves this
    // side blank instead of showing the previous page.
    if (SrcRenderTextBlock) {
        SrcRenderTextBlock->hide();
    }
    if (!FileExists(page)) {
        return;
    }
    Rebuild(SrcRenderTextBlock, page, false, m.ShowSrcImageScrollArea);
}

void CreateTgtRenderTextBlock(const QString& text)
{
    // Another page, a batch step or a region tool: what the text-block panel holds is saved before
    // the view and the panel let go of its block. A single-block re-render has written it already.
    if (!text.contains(QStringLiteral("重新贴字"))) {
        (void)SaveBlockEdits();
    }
    Manga& m = GlobalManga();
    const QString page = CurrentPage();
    if (page.isEmpty()) {
        return;
    }
    if (TgtRenderTextBlock) {
        TgtRenderTextBlock->hide();
    }
    bool reselect = false;
    // With an enabled text-block tab there are two cases. A single-block re-render keeps the tab
    // and selects the block again below; any other rebuild leaves and disables it, since its block
    // belongs to the view being replaced.
    if (m.TextBlockButton && m.TextBlockButton->isEnabled()) {
        if (text.contains(QStringLiteral("重新贴字"))) {
            reselect = true;
        } else {
            if (m.TabGroup && m.TabGroup->checkedId() != 1 && m.GlobalButton) {
                // The switch goes through the button's own click, so its connected handlers run,
                // and it happens before the text-block tab is disabled.
                m.GlobalButton->click();
            }
            m.TextBlockButton->setEnabled(false);
        }
    }
    // The rendered image may not exist yet for a page. The side then stays blank, but the edits
    // have been saved and the tab has been reset by this point.
    if (!FileExists(QString::fromStdString(GetRdrImagePath(page.toStdString())))) {
        return;
    }
    RenderTextBlock* view = Rebuild(TgtRenderTextBlock, page, true, m.ShowTgtImageScrollArea);
    if (reselect) {
        // The rebuild created new button objects, so the selection is found again by its index.
        // The entry can be missing when the block is now too short to draw, and then nothing is
        // selected.
        const auto it = view->TextBlockButtonMap.find(GlobalTextBlockSelection().ClickIndex);
        if (it != view->TextBlockButtonMap.end() && it->second) {
            it->second->ConnectClicked();
        }
    }
}

} // namespace tolvi::manga
