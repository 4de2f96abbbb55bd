#pragma once

// The engine key dialogs: the key pair or token of the seven cloud translation engines, the
// Baidu OCR key pair, and the address and launcher of the two model servers the user runs
// (llama, text-generation-webui). Every field writes its setting as it changes; the settings are
// saved with the settings window. Closing a cloud dialog starts that engine's status probe.
//
//   BuildKeyDialogs();                 // once at start-up (also builds the three LLM dialogs)
//   OpenKeyDialog("aliyun");           // filled from the settings and shown
//
// Key fields show their text masked, with a toggle that reveals it. Keys and tokens are trimmed
// of white space only; addresses are also trimmed of "/".

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace tolvi {

// A dialog window whose close a handler may refuse.
class KeyWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(KeyWindow)

public:
    KeyWindow() = default;
    // Returns false to keep the window open.
    std::function<bool()> OnClose;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// A cloud translation dialog or the Baidu OCR dialog. One-field dialogs have no SecretIDText.
struct TransKeyDialog {
    QPointer<KeyWindow> Window;
    QPointer<QLineEdit> SecretIDText;
    QPointer<QLineEdit> SecretKeyText;
};

// The llama and text-generation-webui dialogs.
struct ServerKeyDialog {
    QPointer<KeyWindow> Window;
    QPointer<QLineEdit> ApiText;
    QPointer<QPushButton> SetRunPathButton;
    QPointer<QPushButton> RunButton;
};

// The dialogs by engine identifier: "aliyun", "baidu", "tencent", "youdao", "huoshan", "caiyun",
// "xiaoniu", "baidu_ocr"; and "llama", "tgw".
TransKeyDialog& TransKeyDialogOf(const std::string& id);
ServerKeyDialog& ServerKeyDialogOf(const std::string& id);

// Builds the ten key dialogs and the three LLM dialogs once. GUI thread.
void BuildKeyDialogs();

// Fills the dialog of an engine identifier (the ten above and "chatgpt", "general_llm_1",
// "general_llm_2") from the settings and shows it. False for an unknown identifier.
bool OpenKeyDialog(const std::string& id);

// Text helpers of the fields: a key loses white space at both ends, an address also "/".
std::string TrimKey(const QString& text);
std::string TrimAddress(const QString& text);

// The server dialogs' handlers (GUI thread).
void ClickSetRunPathButton(const std::string& id);
void ClickRunButton(const std::string& id);

// The launcher choice: given the file dialog's title, the chosen path or empty when cancelled.
// Tests answer it themselves; empty restores the file dialog.
void SetLauncherChooser(std::function<QString(const QString& title)> chooser);

} // namespace tolvi
