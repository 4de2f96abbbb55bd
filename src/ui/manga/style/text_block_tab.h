#pragma once

// The text-block panel: the first style panel of the workbench's style column. It shows the
// selected block's style and its two texts, keeps the edited values, translates the source text
// again ("重译"), reads either text aloud, re-renders the block with the edited values, and saves
// or applies style templates. The translation and the style edited for a block reach its page's
// store as a text editor keeps its buffer: whenever the panel is left (a press anywhere else in
// the workbench, another block, another page, the workbench closed, the program ended) and a
// second after typing or setting began, without waiting for the pause; the picture changes only
// with "重新贴字".
//
//   InitTextBlockPanel();   // after manga::Init, before InitStylePanels (GUI thread, once)
//
// A block selected on the translated view arrives through manga_handoff::FillTextBlockPanel.

#include "ui/manga/editor/block_render.h"
#include "ui/manga/editor/text_block_data.h"
#include "ui/manga/style/style_panels.h"

#include <QString>
#include <QTextBrowser>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QMimeData;
class QTimer;

namespace tolvi::manga {

// An editable browser that takes only the characters of pasted or dropped data.
class PlainTextBrowser : public QTextBrowser {
    Q_OBJECT
    Q_DISABLE_COPY(PlainTextBrowser)

public:
    explicit PlainTextBrowser(QWidget* parent);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

struct TextBlockTab : StyleRows {
    QPointer<PlainTextBrowser> SrcTextBrowser;
    QPointer<PlainTextBrowser> TgtTextBrowser;
    QPointer<QPushButton> SrcTTSButton;
    QPointer<QPushButton> TgtTTSButton;
    QPointer<QPushButton> TransButton;
    QPointer<QPushButton> RdrButton;
    QPointer<QMessageBox> DelTemplateMessage; // the panel deletes no templates: stays empty
    QPointer<QMessageBox> RenderTemplateMessage;

    // The selected block.
    QString ImagePath;
    int ClickIndex = 0;
    QRect Rect;
    // Counts the selections, so that a re-translation that ends after another selection is dropped.
    uint64_t Selection = 0;

    // The edited values.
    QString FontType;
    bool FontBold = false;
    int FontSize = 0;
    QString FontColor; // "#RRGGBB"
    double ShadowSize = 0;
    QString ShadowColor;
    QString Alignment; // "竖向" or "横向"
    double LineHeight = 0;
    double LetterSpacing = 0;
    QString LayoutMethodHor;
    QString LayoutMethodVer;
    QString SrcText;
    QString TgtText;

    void UI();
    // Shows the selected block and takes its values as the edited values.
    void Fill(const TextBlockData& block);

    void RefreshFontBox();
    void RefreshTemplateList();
    void ChangeFont(const QString& name);
    void ClickFontBoldButton();
    void ChangeLayoutMethodHor(int id);
    void ChangeLayoutMethodVer(int id);
    // A colour chosen for "TextBlockFontColor" or "TextBlockShadowColor".
    void ColorChosen(const QString& target, const QString& colour);
    // "原文" or "译文" read aloud on a task of its own.
    void TTS(const QString& which);
    void ClickAddTemplateButton();
    void AddTemplate();
    void ClickRenderButton();
    void RenderTemplate();
    // "重译": on a task of its own, with retries; the result fills the translation editor.
    void ClickTransButton();
    // "重新贴字": on a task of its own; the button stays disabled until it ends.
    void Rdr();

    // The edited values and the translation as the re-render takes them.
    BlockRenderInput RenderInput() const;
    // What was typed or set for the selected block since it was selected or last taken, once:
    // the translation when it differs from the block's and is not empty ("重新贴字" refuses an
    // empty translation too), the style when any of its values differs; nothing when neither does.
    std::optional<BlockEdit> TakeBlockEdit();
    // How the save of a taken edit ended: the block's outline after it, or, after a failure, the
    // edit held as unsaved again while the panel still shows that block.
    void BlockEditSaved(const BlockEdit& edit, const Result<QRect>& saved);
    // An edited value changed: the save follows within EditSaveDelay.
    void Edited();
    MangaStyleTemplate Template(const std::string& name) const;

private:
    QMetaObject::Connection m_fontHandler;
    // Holds what the block's store holds, or will once the save of the last taken edit ends.
    bool HoldsBlockOf(const BlockEdit& edit) const;
    void MarkUnsaved();

    QString m_storedTgtText;  // the selected block's translation as its store holds it, or will
    BlockStyle m_storedStyle; // and its style
    QPointer<QTimer> m_saveTimer;
    std::atomic<bool> m_transRunning{false};
    std::atomic<bool> m_rdrRunning{false};
};

TextBlockTab& GlobalTextBlockTab();

// How long after the first unsaved change of a block the panel saves it, typing or not: a process
// killed outright loses no more than that. Tests replace it.
extern std::chrono::milliseconds EditSaveDelay;

// Builds the panel, hands it to the style column as panel 0, registers the hand-offs and hooks it
// serves, and watches the workbench for presses that leave it (GUI thread, once).
void InitTextBlockPanel();

// Where the panel's operations show their toasts (any thread); tests record them.
using PanelToastFn = std::function<void(const QString& text, const QString& kind, bool sticky)>;
void SetPanelToast(PanelToastFn fn);

} // namespace tolvi::manga
