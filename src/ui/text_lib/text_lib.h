#pragma once

// The word table window: the user's words to block, replace or translate in a fixed way, one row
// each with the word, its replacement and the scope ("原文", "译文", "固定翻译"). It shows the
// stored table each time it opens; closing it writes the table back into the user settings and
// saves and uploads them.
//
//   GlobalTextLib().UI();    // CreateUI, once, hidden
//   ShowTextLib();           // the settings window's and the workbench's menus

#include "core/config/user_config.h"

#include <QPointer>
#include <QWidget>

#include <string>

class QComboBox;
class QTableWidget;

namespace tolvi {

class TextLibWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(TextLibWindow)

public:
    TextLibWindow() = default;

protected:
    void closeEvent(QCloseEvent* event) override;
};

struct TextLib {
    QPointer<TextLibWindow> Window;
    QPointer<QTableWidget> TableWidget;

    // Builds the hidden window (GUI thread; a second call changes nothing).
    void UI();
};

TextLib& GlobalTextLib();

// Shows and activates the window, then SetFilter.
void ShowTextLib();
// Fills the table from UserConfig.Filter: an entry with fewer than two cells or an empty word
// leaves its row empty; a two-cell entry gets the scope "原文".
void SetFilter();
// Appends an empty row with the scope "原文".
void AddFilter();
// Removes the current row; nothing when there is none.
void DeleteFilter();
// A combo box of the three scopes, on `scope` when it is one of them.
QComboBox* CreateComboBox(const std::string& scope);
// The table's rows as the settings keep them: rows without a word, and "固定翻译" rows without a
// replacement, are dropped; every row has three cells.
WordTable TableRows();
// Replaces UserConfig.Filter with TableRows and starts the settings save and upload.
void SaveFilter();

} // namespace tolvi
