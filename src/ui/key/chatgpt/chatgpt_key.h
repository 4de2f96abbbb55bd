#pragma once

// The chat-model dialogs: one dialog type with three instances, the ChatGPT slot and the two
// general slots. Every control writes its setting as it changes, except the custom request
// parameters, which are checked as a JSON object (or null) when the dialog closes; an invalid
// text keeps the dialog open.
//
//   BuildChatGPTKeyDialogs();                  // once at start-up
//   OpenChatGPTKeyDialog("general_llm_1");     // filled from the settings and shown

#include "ui/key/engine_key/engine_keys.h"
#include "ui/switch_button/switch_button.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;

namespace tolvi {

struct UserConfig;

// The settings one dialog edits, as references into a settings record.
struct LLMSettingRefs {
    std::string& key;
    std::string& proxy;
    std::string& addr;
    std::string& model;
    bool& contextUse;
    int64_t& contextCount;
    std::string& prompt;
    std::string& jsonPrompt;
    std::string& customParams; // the custom request parameters (stored as "parseFormat")
    int64_t& parseFormat;      // 1 newline-separated, 2 JSON (stored as "isJsonParseFormat")
};

class ChatGPTTransKey {
public:
    struct Instance {
        const char* id;
        const char* title;
        const char* example; // the address placeholder's example endpoint
        const char* usage;
        const char* resetTitle;
        const char* resetText;
        LLMSettingRefs (*refs)(UserConfig&);
        void (*test)();
        std::string (*tutorial)();
    };

    explicit ChatGPTTransKey(const Instance& instance) : m_instance(instance) {}
    ChatGPTTransKey(const ChatGPTTransKey&) = delete;
    ChatGPTTransKey& operator=(const ChatGPTTransKey&) = delete;

    void UI();
    // Fills every control from the settings and shows the dialog.
    void Open();
    void ResetConfig();
    void ChangeParseFormat(int id);
    // Checks and stores the custom request parameters; false refuses the close.
    bool CloseEvent();
    void ShowAdvancedOptions();
    void ClickAdvancedOptions();
    // Sizes the window to its page and keeps its frame inside the available area of its screen:
    // moved up (or in) as far as it needs, and where the page is taller than the area, the window
    // is as tall as the area and the page scrolls.
    void FitIntoArea();

    QPointer<KeyWindow> Window;
    // What the window shows (the controls), in a scroll area that fills the window.
    QPointer<QWidget> Page;
    QPointer<QLineEdit> SecretKeyText;
    QPointer<QLineEdit> ProxyText;
    QPointer<QLineEdit> ApiText;
    QPointer<QComboBox> ModelBox;
    std::unique_ptr<SwitchButton> ContextSwitch;
    QPointer<QSpinBox> ContextSpinBox;
    QPointer<QLabel> ContextLabel1, ContextLabel2;
    QPointer<QPushButton> ContextDescButton;
    QPointer<QPlainTextEdit> PromptText;
    QPointer<QLabel> PromptLabel;
    QPointer<QPushButton> PromptDescButton;
    QPointer<QPlainTextEdit> PromptJsonText;
    QPointer<QPlainTextEdit> ParamsText;
    QPointer<QLabel> ParamsLabel;
    QPointer<QPushButton> ParamsDescButton;
    QPointer<QRadioButton> ParseFormatNewlineButton, ParseFormatJsonButton;
    QPointer<QLabel> ParseFormatLabel;
    QPointer<QPushButton> ParseFormatDescButton;
    QPointer<QPushButton> TutorialButton, TestButton, UsageButton, ResetButton;
    QPointer<QPushButton> AdvancedOptionsButton;
    QPointer<QMessageBox> ResetBox;
    bool AdvancedOptions = false;

private:
    template <typename Writer> void Store(Writer&& writer);
    Instance m_instance;
    QPointer<QScrollArea> m_scroll;
};

// The dialogs: "chatgpt", "general_llm_1", "general_llm_2"; null for another identifier.
ChatGPTTransKey* ChatGPTKeyDialog(const std::string& id);
void BuildChatGPTKeyDialogs();
bool OpenChatGPTKeyDialog(const std::string& id);

// A custom-parameters text passes when it is empty after trimming, or JSON that is an object or
// the literal null.
bool ValidateCustomParams(const std::string& text);

// The 28 model names of the model box.
const std::vector<std::string>& ChatModelNames();

} // namespace tolvi
