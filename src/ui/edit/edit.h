#pragma once

// The edit-original window: the last recognised source text in an editable box, and "重新翻译",
// which sends the edited text through every enabled engine again; the results replace the
// translation window's text.
//
//   GlobalEdit().UI();            // CreateUI, once, hidden
//   ShowEditWindow();             // the translation window's edit button
//
// The fan-out runs on a background task while the button is disabled, so the window stays
// responsive while the slowest engine answers.

#include <QPointer>
#include <QWidget>

class QPushButton;
class QTextBrowser;

namespace tolvi {

// The window: fills the text box on every showing.
class EditWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(EditWindow)

public:
    EditWindow() = default;

protected:
    void showEvent(QShowEvent* event) override;
};

struct Edit {
    QPointer<EditWindow> Window;
    QPointer<QTextBrowser> TextBrowser; // editable
    QPointer<QPushButton> RetranslateButton;

    // Builds the hidden window (GUI thread; a second call changes nothing).
    void UI();
};

Edit& GlobalEdit();

// Shows and activates the window (GUI thread).
void ShowEditWindow();

// The show handler: the text box holds LastSourceText, once.
void ShowEvent();
// "重新翻译": the next result clears the translation window, the edited text becomes
// LastSourceText and goes through the fan-out on a background task (GUI thread).
void RefreshTranslate();

} // namespace tolvi
