#pragma once

// The global style panel and the template panel of the workbench's style column, the shared
// colour picker, and the font list of the three style panels.
//
//   InitStylePanels();           // after manga::Init (GUI thread, once)
//   GlobalGlobalTab().RefreshFontBox();
//
// The text-block panel (text_block_tab.h) sits beside them; where these panels refill its font
// box or template list, or hand it a chosen colour, they call the hooks below, which do nothing
// until it sets them.

#include "ui/windows/handoff.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <string>

class QButtonGroup;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QWidget;

namespace tolvi {
class SwitchButton;
struct MangaStyleTemplate;
} // namespace tolvi

namespace tolvi::manga {

// The rows every style panel shares: font, size, colour, outline, direction, spacing, layout.
struct StyleRows {
    QPointer<QWidget> Window;
    QPointer<QScrollArea> TabScrollArea;
    QPointer<QComboBox> FontBox;
    QPointer<QLabel> AutoFontSizeLabel;
    SwitchButton* FontSizeSwitch = nullptr; // lives as long as the panel
    QPointer<QPushButton> FontBoldButton;
    QPointer<QSpinBox> FontSizeBox;
    QPointer<QLabel> AutoFontColorLabel;
    SwitchButton* FontColorSwitch = nullptr;
    QPointer<QPushButton> FontColorButton;
    QPointer<QDoubleSpinBox> ShadowSizeBox;
    QPointer<QComboBox> ShadowColorTypeBox;
    QPointer<QPushButton> ShadowColorButton;
    QPointer<QComboBox> AlignmentBox;
    QPointer<QDoubleSpinBox> LineHeightBox;
    QPointer<QDoubleSpinBox> LetterSpacingBox;
    QPointer<QButtonGroup> HorGroup;
    QPointer<QRadioButton> LeftHorButton;
    QPointer<QRadioButton> CenterHorButton;
    QPointer<QRadioButton> RightHorButton;
    QPointer<QButtonGroup> VerGroup;
    QPointer<QRadioButton> TopVerButton;
    QPointer<QRadioButton> CenterVerButton;
    QPointer<QRadioButton> BottomVerButton;
    QPointer<QLineEdit> TemplateText;
    QPointer<QListWidget> TemplateListWidget;
    QPointer<QMessageBox> AddTemplateMessage;

    // Shows the bold icon highlighted or plain.
    void ShowBold(bool on);
    // Highlights button `id` of a layout group and shows the other two plain; checks it.
    void ShowLayoutHor(int id);
    void ShowLayoutVer(int id);
    // A colour button's text ("  " + colour) and swatch.
    static void ShowColor(QPushButton* button, const QString& colour);
};

// The global style panel: every change is written to the stored global style at once.
struct GlobalTab : StyleRows {
    QPointer<QMessageBox> RenderTemplateMessage;

    void UI();
    // Shows the stored global style (after a login); the font box is filled by RefreshFontBox.
    void SetConfig();

    void ChangeFontSizeSwitch(bool on);
    void ChangeFontColorSwitch(bool on);
    void ClickFontBoldButton();
    void ChangeLayoutMethodHor(int id);
    void ChangeLayoutMethodVer(int id);
    void ClickRenderButton();
    void RenderTemplate();
    void ClickAddTemplateButton();
    void AddTemplate();

    // Rebuilds the font map from the font folder and refills the three font boxes.
    void RefreshFontBox();
    // The add-font button.
    void AddFont();
};

// The template panel: an editor of templates; it writes nothing to the stored global style.
struct TemplateTab : StyleRows {
    QPointer<QMessageBox> DelTemplateMessage;
    QPointer<QMessageBox> ModifyTemplateMessage;
    bool FontBold = false;
    // The two colours as values ("" until one is chosen or a template is loaded).
    QString FontColor;
    QString ShadowColor;

    void UI();
    void ChangeFontSizeSwitch(bool on);
    void ChangeFontColorSwitch(bool on);
    void ClickFontBoldButton();
    void ChangeLayoutMethodHor(int id);
    void ChangeLayoutMethodVer(int id);
    void ClickTemplateListWidgetItem();
    void ClickModifyButton();
    void ModifyTemplate();
    void ClickAddTemplateButton();
    void AddTemplate();
    void ClickDeleteTemplateButton();
    void DeleteTemplate();
    // Refills the font box from the font map, keeping its choice.
    void RefreshFontBox();
    // The template the controls make, named `name`.
    MangaStyleTemplate Values(const std::string& name) const;
};

// The process-wide panels.
GlobalTab& GlobalGlobalTab();
TemplateTab& GlobalTemplateTab();

// Builds both panels, hands their scroll areas to the style column, connects the workbench's
// show, stored-style and renderer-start signals, and shows the global panel (GUI thread, once).
void InitStylePanels();

// Refills the template lists of the global, template and text-block panels from the settings.
void RefreshTemplateList();

// The shared colour picker: runs the chooser with `current`, stores the chosen colour ("#RRGGBB",
// upper case, alpha dropped) for `target` and shows it. Returns whether a colour was chosen.
bool ChangeColor(const QString& target, const QString& current);
// The chooser ChangeColor runs; tests answer it themselves (an invalid colour is a cancel).
using StyleColorChooser = std::function<QColor(const QColor& initial, QWidget* parent)>;
void SetStyleColorChooser(StyleColorChooser chooser);

// The add-font file choice: title, filter, start folder, several files or one. Tests answer it.
using FontFilePicker = std::function<QStringList(const QString& title, const QString& filter,
                                                 const QString& folder, bool multi)>;
void SetFontFilePicker(FontFilePicker picker);
// The filter of the add-font dialog.
QString FontFileFilter();

// Tests the font `name` through renderer v2 and offers its repair when it cannot be loaded.
// The check runs on its own task; the offer comes back on the GUI thread.
void CheckIsFixFont(const std::string& name);
// The repair offer for the font file `path` (below the font folder) and, on "修复", the repair.
void FixFont(const std::string& path);
// A repair is running (any thread).
bool FontFixRunning();

// The text-block panel's side: its font box refill, its template list refill, and a colour the
// picker chose for "TextBlockFontColor" or "TextBlockShadowColor".
extern Handoff<void()> RefreshTextBlockFontBox;
extern Handoff<void()> RefreshTextBlockTemplateList;
extern Handoff<void(const QString& target, const QString& colour)> TextBlockColorChosen;

} // namespace tolvi::manga
