#pragma once

// The two page views of the workbench, side by side: the source view (the page as imported) and
// the translated view (the rendered page with one overlay per text block, and the canvas of the
// edit modes). A view is rebuilt from the page's files whenever its signal fires and holds
// nothing of its own; zoom and scroll carry over a rebuild of a picture of the same size.
//
//   GlobalManga().TgtViewSignal->Raise(NewViewSignalText());   // any thread: rebuild after an edit
//
// The view keeps the page at full resolution and paints only the exposed part of it at the
// current rates, so a zoom or scroll step never rescales the whole page.

#include <QImage>
#include <QLabel>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QPushButton;

namespace tolvi::manga {

class RenderTextBlock;
class TextBlockButton;

// The picture label of a view, with the drawing state of the edit modes (translated view only).
class ImageLabel : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY(ImageLabel)

public:
    explicit ImageLabel(RenderTextBlock* view);

    QPoint StartPoint; // where the left button went down; null when no gesture runs
    QPoint EndPoint;
    bool IsDrawing = false;
    std::optional<QPainterPath> PainterPath; // the current stroke, in shown pixels
    std::optional<QPen> Pen;                 // made at the first stroke press, kept

    // The gesture rectangle in shown pixels.
    QRect GetRange() const;
    // Creates or moves the rubber band to GetRange.
    void CreatePaintButton();
    // The strokes drawn since the view was built, in page pixels (the last one included once
    // its press replaced it); the erase tool reads the current one from PainterPath.
    const std::vector<QPainterPath>& DoneStrokes() const { return m_done; }
    const std::vector<double>& DoneStrokeWidths() const { return m_doneWidths; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool Handles(const QMouseEvent* event) const;
    void StartOperation();
    RenderTextBlock* m_view;
    std::vector<QPainterPath> m_done;
    std::vector<double> m_doneWidths; // pen widths in page pixels
};

// A view's scroll area: wheel turns go to the view (zoom), a drag with the left button held scrolls.
class ViewScrollArea : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY(ViewScrollArea)

public:
    explicit ViewScrollArea(RenderTextBlock* view);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    RenderTextBlock* m_view;
};

// One page view; the widget is its own root window.
class RenderTextBlock : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(RenderTextBlock)

public:
    RenderTextBlock(const QString& imagePath, bool showTextBlock);

    QPointer<ViewScrollArea> ScrollArea;
    QPointer<manga::ImageLabel> ImageLabel;
    QPointer<QLabel> ImageTypeLabel;
    QPointer<QLabel> RateBgLabel;
    QPointer<QPushButton> RateButton;
    QImage Image;      // the page at full resolution
    QString ImagePath; // the page path (the store's key)
    double RateW = 1;
    double RateH = 1;
    QPoint ScrollAreaStartPos;
    std::map<int, QPointer<TextBlockButton>> TextBlockButtonMap;
    QPointer<QPushButton> PaintButton; // the rubber band of the rectangle modes
    bool ShowTextBlock = false;

    // Builds the widgets, loads the picture, fits it and draws the overlays.
    void UI();
    bool Loaded() const { return !Image.isNull(); }
    // The shown picture's size at the current rates.
    QSize ShownSize() const;
    void MatchImageSize();
    void MatchButtonSize();
    void ImageScale();
    // One zoom step: `zoomIn` > 0 or a wheel turned away from the user zooms in.
    void WheelEvent(QWheelEvent* event, int zoomIn);
    void CustomScaled(const QString& text);
    void ClickRateAutoAdaptButton();
    void DrawAllTextBlock();
    void TTS();
    // The view on the other side, or null.
    RenderTextBlock* Other() const;
    // Sets the rates and shows the picture at them.
    void SetRates(double rateW, double rateH);
    // Fits the picture to the window's current size and re-places the bars and overlays.
    void FitToWindow();

    // Drag scrolling (the scroll area's mouse handlers).
    bool ScrollAreaMousePressEvent(QMouseEvent* event);
    bool ScrollAreaMouseMoveEvent(QMouseEvent* event);
    bool ScrollAreaMouseReleaseEvent(QMouseEvent* event);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void PlaceBars();
    // Ends a drag scroll, as its release does.
    void EndDragScroll();
    void ShowAt(const QSize& shown);
    QSize m_shown;
    QSize m_fittedFor;
};

// The current views; empty until the first build, then always the latest.
extern QPointer<RenderTextBlock> SrcRenderTextBlock;
extern QPointer<RenderTextBlock> TgtRenderTextBlock;

// The rebuild slots of SrcViewSignal and TgtViewSignal (GUI thread). A translated-view text that
// holds "重新贴字" keeps the selected block selected.
void CreateSrcRenderTextBlock(const QString& text);
void CreateTgtRenderTextBlock(const QString& text);

// A fresh payload for the view signals.
QString NewViewSignalText();
// Raises TgtViewSignal with a fresh payload (any thread).
void RaiseTgtViewSignal();
// Hides the workbench toast (any thread).
void HideToast();

// Reads `text` aloud with the voice for `languageCode` (SpeakersLanguageMap; "" is Simplified
// Chinese) and plays it on a task of its own; the "朗读失败" box when the read-aloud program is not
// running or fails; nothing for an empty text. Blocks on the program: call it from a task.
void ReadAloud(const std::string& text, const std::string& languageCode);

// The picture label's cursor for the edit modes: cross when any is on, open hand otherwise.
void ChangeImageLabelCursor();

} // namespace tolvi::manga
