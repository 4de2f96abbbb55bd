/*
 * Moves finished results from ResultQueue to the screen by two routes. DisplayTextForLoop runs in
 * the background and bounds each text; normal results and error results go on to the translation
 * window's text box, while cover-mode results collect in CoverModeResults and the box gets only a
 * notice. TransImageOverlay then pairs translated lines with recognised boxes by index and draws
 * them over the range frame. Both routes get their colour from EngineColor. Widgets are touched on
 * the GUI thread alone, so the loop posts its work there.
 */
#include "ui/display/display.h"

#include "core/model/flags.h"
#include "core/text.h"
#include "ui/range/range_frame.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/translation/translation.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QPen>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <utility>

namespace tolvi {

namespace {

// Pointers to members, so one table serves whichever FontColorSet the caller passes. DisplayText
// drops a result whose identifier has no row here, so a new engine needs a row before its text can
// appear.
constexpr std::pair<std::string_view, std::string FontColorSet::*> kColors[] = {
    {"original", &FontColorSet::Original},
    {"microsoft", &FontColorSet::Microsoft},
    {"tolvi", &FontColorSet::Tolvi},
    {"tencent", &FontColorSet::Tencent},
    {"baidu", &FontColorSet::Baidu},
    {"caiyun", &FontColorSet::CaiyunPrivate},
    {"chatgpt", &FontColorSet::ChatgptPrivate},
    {"aliyun", &FontColorSet::AliyunPrivate},
    {"youdao", &FontColorSet::YoudaoPrivate},
    {"xiaoniu", &FontColorSet::XiaoniuPrivate},
    {"huoshan", &FontColorSet::HuoshanPrivate},
    {"tgw", &FontColorSet::Tgw},
    {"llama", &FontColorSet::Llama},
    {"general_llm_1", &FontColorSet::GeneralLLM_1},
    {"general_llm_2", &FontColorSet::GeneralLLM_2},
};

// Both the lower end of the font search and the size LineForBox measures with; the two must agree,
// or the cut could remove text that would still have fitted.
constexpr int kMinPointSize = 6;
constexpr int kMaxPointSize = 50;

// Text for a rich-text tooltip: escaped, line breaks kept, and marked as rich text so that the
// escapes are not shown.
QString TooltipText(const std::string& words)
{
    // Escaping comes before the line-break replacement, or the inserted tags would be escaped too:
    // "a<b\nc" becomes "a&lt;b<br>c".
    return QStringLiteral("<qt>%1</qt>")
        .arg(
            QString::fromStdString(words).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}

int Coord(const std::vector<int>& point, size_t i)
{
    // A missing coordinate counts as 0, so a short or empty point never causes a read past the end
    // of the vector.
    return point.size() > i ? point[i] : 0;
}

// The boxes are children of the range frame's window, which deletes them. TransImageOverlay keeps
// them for later cycles and only hides them in between.
QTextEdit* NewOverlayBox(QWidget* parent)
{
    auto* box = new QTextEdit(parent);
    box->setContentsMargins(0, 0, 0, 0);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setFrameShape(QFrame::NoFrame);
    box->setReadOnly(true);
    // A tooltip takes on the style sheet of its widget, so it gets a rule of its own here to stay
    // black on white.
    box->setStyleSheet(QStringLiteral("QTextEdit {border: 0px; background-color: rgba(62, 62, 62, 0.8)}"
                                      "QToolTip {background-color: white; color: black}"));
    box->hide();
    return box;
}

// An overlay box's line cut to what the box holds at the smallest size: the fitting lays the text
// out once per size it tries, and a box shows no more than that.
QString LineForBox(const QString& line, const QSize& area)
{
    QFont font(QString::fromStdString(GlobalUserConfig.Read([](const UserConfig& c) { return c.FontType; })));
    font.setPointSize(kMinPointSize);
    const QFontMetrics metrics(font);
    // The narrow "i" gives a generous column count, and each +1 covers a partly visible column or
    // row. With an area of 200 x 50, an advance of 2 and a line spacing of 10, that is 101 columns
    // by 6 rows, so 606 characters are kept. The max with 1 prevents a division by zero.
    const int columns = area.width() / std::max(1, metrics.horizontalAdvance(QLatin1Char('i'))) + 1;
    const int rows = area.height() / std::max(1, metrics.lineSpacing()) + 1;
    // Multiplied in 64 bits so that a large area cannot overflow. The cast back to int is reached
    // only when the result is below the line's own length.
    const int64_t most = static_cast<int64_t>(columns) * rows;
    return line.size() <= most ? line : line.left(static_cast<int>(most));
}

} // namespace

std::optional<std::string> EngineColor(const FontColorSet& colors, std::string_view transType)
{
    for (const auto& [name, field] : kColors) {
        if (name == transType) {
            return colors.*field;
        }
    }
    return std::nullopt;
}

std::string ShownPart(std::string text)
{
    if (CutToCharacters(text, kMaxShownChars)) {
        // The mark comes on top of the limit, so a cut text has 4001 characters. Loop results pass
        // through here a second time in DisplayText and come out the same: cut back to 4000 and
        // marked again.
        text += "…";
    }
    return text;
}

// ---- The display loop

void DisplayTextForLoop()
{
    while (std::optional<DisplayTextArgs> item = ResultQueue.Take()) {
        // Cut here, off the GUI thread: the hand-over itself copies and decodes the text there.
        item->Text = ShownPart(std::move(item->Text));
        // A result that arrives while the error flag is set goes to the text box even in cover
        // mode, so it is readable there and is not kept for the overlay.
        if (!IsCoverMode.load() || IsTransError.load()) {
            RaiseDisplayText(item->Text, item->TransType);
            continue;
        }
        CoverModeResults.Append(std::move(*item));
        // Posted, never waited for: the GUI thread may itself be waiting for the fan-out.
        if (SignalHub* hub = Hub()) {
            RunOnGui(hub, &ShowCoverNotice);
        }
    }
}

void ShowCoverNotice()
{
    const QTextBrowser* box = GlobalTranslation().TranslateText;
    if (box == nullptr) {
        return;
    }
    // The loop posts this call for each kept result, so the box's present text decides whether
    // anything is left to do. The clear is requested first because DisplayText consumes the
    // request, which makes the notice replace the old text.
    if (box->toPlainText() != QString::fromUtf8(kCoverNotice)) {
        RealTime.RequestClearBeforeNext();
        DisplayText(kCoverNotice, "original");
    }
}

void DisplayText(const std::string& text, const std::string& transType)
{
    Translation& t = GlobalTranslation();
    if (t.TranslateText == nullptr) {
        return;
    }
    // One snapshot for the whole call, so colour, alignment and outline settings belong to the
    // same state of the configuration even if it is changed meanwhile.
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    const std::optional<std::string> color = EngineColor(cfg.FontColor, transType);
    if (!color) {
        return;
    }
    // The request is used up by the first result that gets here; results of other engines that
    // follow are appended below it.
    if (RealTime.TakeClearBeforeNext()) {
        t.TranslateText->clear();
    }
    const QString content = QString::fromStdString(ShownPart(text));
    if (cfg.ShowColorType) {
        const QString body = content.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        const QString safeColor = SanitizeColor(QString::fromStdString(*color));
        // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the
        // translated text stays as it is.
        const QString fragment =
            cfg.TextAlignment
                ? QStringLiteral("<div style=\"text-align:center;\"><font color=%1>%2</font></div>")
                      .arg(safeColor, body)
                : QStringLiteral("<font color=%1>%2</font>").arg(safeColor, body);
        t.TranslateText->append(fragment);
        // An appended fragment keeps the block format of the paragraph it lands in.
        if (cfg.TextAlignment) {
            // The cursor at the end stands in the paragraph just appended. Its own format is read
            // and written back with only the alignment changed.
            QTextCursor cursor(t.TranslateText->document());
            cursor.movePosition(QTextCursor::End);
            QTextBlockFormat block = cursor.blockFormat();
            block.setAlignment(Qt::AlignCenter);
            cursor.setBlockFormat(block);
        }
        return;
    }
    const QString engine = QString::fromStdString(*color);
    // The engine's colour goes to either the letters or their edge. With FixedOutlineColorUse on,
    // a red engine and a black FixedOutlineColor give red letters edged in black; with it off, a
    // white FixedInlineColor gives white letters edged in red.
    const QString fill = cfg.FixedOutlineColorUse ? engine : QString::fromStdString(cfg.FixedInlineColor);
    const QString outline = cfg.FixedOutlineColorUse ? QString::fromStdString(cfg.FixedOutlineColor) : engine;
    SetOutlineFont(t.TranslateText, t.TextFormat, content, fill, outline, cfg.FixedOutlineWidth,
                   cfg.TextAlignment);
}

// ---- The overlay

void TransImageOverlay(const std::vector<ZelquornOCRData>& boxes, const std::string& text,
                       const std::string& transType)
{
    RangeFrame& f = GlobalRangeFrame();
    if (f.Window == nullptr || boxes.empty()) {
        return;
    }
    QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
    // Line j belongs to box j, so blank lines must go before the pairing: "A\n\nB" puts A on the
    // first box and B on the second. If nothing is left, the overlay already showing stays
    // untouched.
    lines.removeAll(QString());
    if (lines.isEmpty()) {
        return;
    }
    // Hides the whole previous overlay first, since this one may have fewer lines.
    for (const QPointer<QTextEdit>& box : f.TransImageOverlayTexts) {
        if (box != nullptr) {
            box->hide();
        }
    }
    // The list grows and does not shrink: five lines followed by three leave five widgets, two of
    // them hidden.
    while (f.TransImageOverlayTexts.size() < static_cast<size_t>(lines.size())) {
        f.TransImageOverlayTexts.emplace_back(NewOverlayBox(f.Window));
    }
    // The grab is the frame's inside: OCR coordinates start at the border's inner edge.
    const QPoint offset = GrabOffsetInFrame();
    for (size_t j = 0; j < static_cast<size_t>(lines.size()) && j < boxes.size(); ++j) {
        QTextEdit* box = f.TransImageOverlayTexts[j];
        if (box == nullptr) {
            continue;
        }
        const ZelquornOCRDataCoordinate& c = boxes[j].Coordinate;
        const int x = Coord(c.UpperLeft, 0);
        const int y = Coord(c.UpperLeft, 1);
        // The corners are absolute, so the size is their difference. Corners (10, 20) and (110,
        // 50) with an offset of (3, 3) give a box at (13, 23), 100 wide and 30 high.
        box->setGeometry(x + offset.x(), y + offset.y(), Coord(c.LowerRight, 0) - x,
                         Coord(c.LowerRight, 1) - y);
        box->setToolTip(TooltipText(boxes[j].Words));
        box->show();
        box->raise();
        // Needs the geometry set above, because the cut depends on the box's size. The font is
        // fitted last, as it measures the inserted text.
        SetOutlineFont(box, LineForBox(lines[static_cast<int>(j)], box->contentsRect().size()), transType);
        AdjustFontSizeToFit(box);
    }
    // Each box was raised above its siblings, so the button is raised after them to remain
    // reachable.
    f.HideButton->raise();
    if (f.Window->isHidden()) {
        f.Window->show();
    }
    UpdateRangeFrameMask();
    WatchOverlayShown();
}

void TransImageOverlayFromLastCycle()
{
    const CycleValues last = RealTime.Snapshot();
    TransImageOverlay(last.LastOCRBoxes, last.LastTranslationText, last.LastTranslationType);
}

void SetOutlineFont(QTextEdit* box, const QString& line, const std::string& transType)
{
    if (box == nullptr) {
        return;
    }
    RangeFrame& f = GlobalRangeFrame();
    const std::optional<std::string> color =
        EngineColor(GlobalUserConfig.Read([](const UserConfig& c) { return c.FontColor; }), transType);
    // The format is shared by all overlay boxes, so fill and outline are both set on each call and
    // nothing carries over from the previous box.
    f.TextFormat.setForeground(QBrush(QColor(Qt::white)));
    f.TextFormat.setTextOutline(QPen(QBrush(color ? QColor(QString::fromStdString(*color)) : QColor()), 0.7,
                                     Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    box->mergeCurrentCharFormat(f.TextFormat);
    // Copied before clear(), which can reset the current format. The text is inserted with this
    // copy, as plain text, and the format is merged again afterwards for the emptied box.
    QTextCharFormat format = box->currentCharFormat();
    format.merge(f.TextFormat);
    box->clear();
    QTextCursor cursor(box->document());
    cursor.insertText(line, format);
    box->mergeCurrentCharFormat(f.TextFormat);
}

void AdjustFontSizeToFit(QTextEdit* box)
{
    if (box == nullptr) {
        return;
    }
    QTextDocument* doc = box->document();
    // The document's default margin would take room from the text and lead to a smaller font.
    doc->setDocumentMargin(0);
    const QRect area = box->contentsRect();
    doc->setTextWidth(area.width());
    QFont font(QString::fromStdString(GlobalUserConfig.Read([](const UserConfig& c) { return c.FontType; })));
    const auto fits = [&](int size) {
        font.setPointSize(size);
        doc->setDefaultFont(font);
        const QSizeF laidOut = doc->documentLayout()->documentSize();
        // The text wraps at the area's width, so the height usually decides; the width test
        // catches content that cannot wrap.
        return laidOut.width() <= area.width() && laidOut.height() <= area.height();
    };
    int low = kMinPointSize;
    int high = kMaxPointSize;
    int best = kMinPointSize;
    // A binary search, which relies on larger sizes needing no less room. It starts at 28; if that
    // fits it goes on with 29 to 50, otherwise with 6 to 27, and tries at most six of the 45
    // sizes.
    while (low <= high) {
        const int mid = (low + high) / 2;
        if (fits(mid)) {
            best = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    // The last size tried may be one that did not fit, so the best one is set again.
    font.setPointSize(best);
    doc->setDefaultFont(font);
}

} // namespace tolvi
