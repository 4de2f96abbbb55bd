/*
 * Builds and runs one settings dialog for each row of kInstances, all from the same class; a row
 * supplies the texts, the test function and the accessor to its part of the user configuration. UI
 * creates the widgets once and has to run before Open, which fills them from a configuration
 * snapshot. Most edits are written at once by change handlers that go through Store, while the
 * custom parameters are checked and stored by CloseEvent. ShowAdvancedOptions arranges the
 * collapsed or expanded page, and FitIntoArea then sizes and places the window around it.
 */
#include "ui/key/chatgpt/chatgpt_key.h"

#include "core/config/dict_info_config.h"
#include "core/config/user_config.h"
#include "core/text.h"
#include "ui/browser/open_url.h"
#include "ui/desc/desc.h"
#include "ui/message/message.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/static/images.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>

#include <nlohmann/json.hpp>

#include <map>

namespace tolvi {

namespace {

constexpr const char* kPromptPlaceholder = "提示词不能为空. 在不清楚原理的情况下, 请避免擅自调整提示词";
constexpr const char* kDefaultModel = "gpt-3.5-turbo-1106";

// The references are bound by position, so their order must follow the members of LLMSettingRefs.
// Nine of the ten pair up by name with the members used below, which leaves customParams for
// ChatgptIsJsonParseFormat: despite its name, that entry takes the text of the parameters editor.
// SlotRefs follows the same order.
LLMSettingRefs ChatGPTRefs(UserConfig& c)
{
    return {c.ChatgptAPI,         c.ChatgptProxy,
            c.ChatgptApiAddr,     c.ChatgptModel,
            c.ChatgptContextUse,  c.ChatgptContextCount,
            c.ChatgptPrompt,      c.ChatgptJsonPrompt,
            c.ChatgptParseFormat, c.ChatgptIsJsonParseFormat};
}

LLMSettingRefs SlotRefs(GeneralLLMKey& k)
{
    return {k.ApiKey,       k.Proxy,  k.ApiAddr,    k.Model,       k.ContextUse,
            k.ContextCount, k.Prompt, k.JsonPrompt, k.ParseFormat, k.IsJsonParseFormat};
}

// Reads the text when called. The instances keep a function and not the string, so a tutorial
// button uses the value present at the moment of the click.
std::string DictText(std::string DictInfoConfig::*field)
{
    return GlobalDictInfoConfig.Read([field](const DictInfoConfig& c) { return c.*field; });
}

// The first value of a row is the id under which Dialogs() keeps the dialog and by which callers
// open it. The two general rows share their tutorial and usage page and differ in the
// configuration slot and the test function.
const ChatGPTTransKey::Instance kInstances[] = {
    {"chatgpt", "ChatGPT翻译设置 - 退出会自动保存", kDefaultChatgptApiAddr,
     "https://platform.openai.com/account/usage", "重置ChatGPT配置",
     "确定要将ChatGPT的所有配置项重置吗?      \n\n这会导致你已经调整的配置被清空", &ChatGPTRefs,
     &TestChatGPTTrans, [] { return DictText(&DictInfoConfig::ChatgptTutorial); }},
    {"general_llm_1", "通用1 AI翻译设置 - 退出会自动保存", kDefaultGeneralLLMApiAddr,
     "https://platform.deepseek.com/usage", "重置通用1翻译配置",
     "确定要将通用1翻译的所有配置项重置吗?      \n\n这会导致你已经调整的配置被清空",
     [](UserConfig& c) { return SlotRefs(c.GeneralLLMKey_1); }, &TestGeneralLLMTrans_1,
     [] { return DictText(&DictInfoConfig::GeneralLLMTutorial); }},
    {"general_llm_2", "通用2 AI翻译设置 - 退出会自动保存", kDefaultGeneralLLMApiAddr,
     "https://platform.deepseek.com/usage", "重置通用2翻译配置",
     "确定要将通用2翻译的所有配置项重置吗?      \n\n这会导致你已经调整的配置被清空",
     [](UserConfig& c) { return SlotRefs(c.GeneralLLMKey_2); }, &TestGeneralLLMTrans_2,
     [] { return DictText(&DictInfoConfig::GeneralLLMTutorial); }},
};

std::map<std::string, std::unique_ptr<ChatGPTTransKey>>& Dialogs()
{
    static std::map<std::string, std::unique_ptr<ChatGPTTransKey>> dialogs;
    return dialogs;
}

QString DialogStyle()
{
    const double radius = 6.66 * GetScreenRate();
    return QStringLiteral(
               "QWidget { font-family: \"%1\"; font-size: 10pt; color: #5B8FF9; background: #FFFFFF; }"
               "QLabel { font-weight: bold; }"
               "QLineEdit, QComboBox { background: transparent; border-width: 0; border-style: outset; "
               "border-bottom: 2px solid #5B8FF9; }"
               "QLineEdit:focus, QComboBox:focus { border-bottom: 2px dashed #5B8FF9; }"
               "QComboBox::drop-down { border: none; width: 25px; }"
               "QComboBox::down-arrow { image: url(./config/icon/drop_down.png); width: 25px; height: 25px; }"
               "QPlainTextEdit { border: 1px solid black; }"
               "QPushButton { background: #5B8FF9; color: #FFFFFF; border-radius: %2px; }"
               "QPushButton:hover { background: #83AAF9; }"
               "QPushButton:pressed { background: #4480F9; }")
        .arg(AppFontFamily())
        .arg(radius);
}

QLabel* Caption(QWidget* parent, const QString& text, double x, double y, double w = 100, double h = 20)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(CustomSetGeometry(x, y, w, h));
    return label;
}

QLineEdit* Line(QWidget* parent, double y, const QString& placeholder)
{
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(CustomSetGeometry(100, y, 440, 25));
    edit->setPlaceholderText(placeholder);
    edit->setCursor(EditCursor());
    return edit;
}

// Starts hidden; ShowAdvancedOptions decides when it appears. Both prompt editors get the same
// rectangle, so only one of them may be visible at a time.
QPlainTextEdit* Editor(QWidget* parent, double x, double w, const QString& placeholder)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setGeometry(CustomSetGeometry(x, 330, w, 200));
    edit->setPlaceholderText(placeholder);
    edit->hide();
    return edit;
}

QPushButton* Button(QWidget* parent, const QString& text, double x, double y, std::function<void()> click)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(CustomSetGeometry(x, y, 60, 20));
    button->setCursor(HideCursor());
    QObject::connect(button, &QPushButton::clicked, button, [click = std::move(click)] { click(); });
    return button;
}

// The click handler keeps the bare topic pointer, so the text must outlive the button; the callers
// pass string literals.
QPushButton* DescButton(QWidget* parent, const char* topic, double x, double y)
{
    QPushButton* button = CreateDescButton(
        parent, [topic] { ShowDescTopic(topic); }, x, y, 20, 20);
    button->hide();
    return button;
}

} // namespace

// Blank text counts as valid because the parameters are optional. Otherwise the text must parse as
// a JSON object or null: {"top_p": 1.0} passes, [1] parses but is refused, and {"top_p" throws
// inside parse, which the handler turns into false.
bool ValidateCustomParams(const std::string& text)
{
    const std::string trimmed = TrimKey(QString::fromStdString(text));
    if (trimmed.empty()) {
        return true;
    }
    try {
        const nlohmann::json parsed = nlohmann::json::parse(trimmed);
        return parsed.is_object() || parsed.is_null();
    } catch (const std::exception&) {
        return false;
    }
}

// Suggestions only: the model box is editable, so a name outside this list can be typed and is
// stored too. The order here is the order of the drop-down.
const std::vector<std::string>& ChatModelNames()
{
    static const std::vector<std::string> names = {
        "deepseek-chat",
        "deepseek-ai/DeepSeek-V3",
        "moonshot-v1-8k",
        "o1-mini-2024-09-12",
        "gpt-3.5-turbo",
        "gpt-3.5-turbo-1106",
        "gpt-3.5-turbo-0125",
        "gpt-4",
        "gpt-4-0613",
        "gpt-4-32k",
        "gpt-4-32k-0613",
        "gpt-4-turbo",
        "gpt-4-turbo-preview",
        "gpt-4o",
        "gpt-4o-2024-05-13",
        "gpt-4-vision-preview",
        "gpt-4-turbo-2024-04-09",
        "gemini-1.0-pro",
        "gemini-1.5-pro-latest",
        "gemini-1.5-flash-latest",
        "gemini-pro-vision",
        "claude-instant-1.2",
        "claude-2.0",
        "claude-2.1",
        "claude-3-sonnet-20240229",
        "claude-3-opus-20240229",
        "claude-3-haiku-20240307",
        "claude-3-5-sonnet-20240620",
    };
    return names;
}

// The references handed to the writer point into the configuration object of the running Update,
// so a writer must assign through them at once and not keep them. Being a template defined in this
// source file, it can be used only here.
template <typename Writer> void ChatGPTTransKey::Store(Writer&& writer)
{
    auto refs = m_instance.refs;
    GlobalUserConfig.Update([&](UserConfig& c) { writer(refs(c)); });
}

// Creates the widgets and connects their handlers. The handlers also fire when Open or ResetConfig
// sets a value from code, which is how a reset reaches the configuration. The switch for the
// context gets its widget later, in Open, because it is built with the stored state.
void ChatGPTTransKey::UI()
{
    Window = new KeyWindow;
    Window->setWindowTitle(QString::fromUtf8(m_instance.title));
    Window->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
    Window->setWindowIcon(AppIcon());
    Window->setCursor(AppCursor());
    Window->setStyleSheet(DialogStyle());
    // The result of CloseEvent goes back to the window: false means the parameters text is not
    // valid and was not stored.
    Window->OnClose = [this] { return CloseEvent(); };
    // The controls stand on a page inside a scroll area: a dialog grown taller than its screen's
    // available area is capped to it, and the page scrolls.
    m_scroll = new QScrollArea(Window);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // No horizontal bar is needed, because FitIntoArea widens the window by the width of the
    // vertical bar whenever the page has to scroll.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Page = new QWidget;
    m_scroll->setWidget(Page);
    QWidget* const page = Page;

    Caption(page, QStringLiteral("密钥:"), 60, 20);
    SecretKeyText = Line(page, 15, QStringLiteral("输入请求接口用的密钥, 如需要"));
    SecretKeyText->setEchoMode(QLineEdit::Password);
    QAction* reveal =
        SecretKeyText->addAction(Icon(QStringLiteral("close_eyes")), QLineEdit::TrailingPosition);
    reveal->setObjectName(QStringLiteral("reveal"));
    // The line edit is the context object of the connection, so the handler cannot run after the
    // captured pointer has become invalid. The mode is read before it is switched, and the icon
    // shows the new state: open eyes while the key is readable.
    QObject::connect(reveal, &QAction::triggered, SecretKeyText, [edit = SecretKeyText.data(), reveal] {
        const bool hidden = edit->echoMode() == QLineEdit::Password;
        edit->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        reveal->setIcon(Icon(hidden ? QStringLiteral("open_eyes") : QStringLiteral("close_eyes")));
    });
    // Runs on every change of the text. Only the stored value is trimmed; the field keeps what was
    // typed, so the cursor does not jump while the user is writing.
    QObject::connect(SecretKeyText, &QLineEdit::textChanged, Window, [this](const QString& text) {
        const std::string value = TrimKey(text);
        Store([&](LLMSettingRefs r) { r.key = value; });
    });

    Caption(page, QStringLiteral("API地址:"), 40, 70);
    ApiText =
        Line(page, 65, QStringLiteral("输入接口地址, 示例: %1").arg(QString::fromUtf8(m_instance.example)));
    QObject::connect(ApiText, &QLineEdit::textChanged, Window, [this](const QString& text) {
        const std::string value = TrimAddress(text);
        Store([&](LLMSettingRefs r) { r.addr = value; });
    });

    Caption(page, QStringLiteral("代理地址:"), 35, 120);
    ProxyText = Line(page, 115,
                     QStringLiteral("输入代理的ip和端口, 示例: ") + QStringLiteral("127.0.0.1:7890") +
                         QStringLiteral(" (不清楚就直接留空)"));
    QObject::connect(ProxyText, &QLineEdit::textChanged, Window, [this](const QString& text) {
        const std::string value = TrimAddress(text);
        Store([&](LLMSettingRefs r) { r.proxy = value; });
    });

    Caption(page, QStringLiteral("模型名称:"), 35, 170);
    ModelBox = new QComboBox(page);
    ModelBox->setGeometry(CustomSetGeometry(100, 165, 440, 25));
    // Has to come before the lineEdit and completer calls below, which return null for a combo box
    // that is not editable.
    ModelBox->setEditable(true);
    for (size_t i = 0; i < ChatModelNames().size(); ++i) {
        ModelBox->addItem(QString::fromStdString(ChatModelNames()[i]), static_cast<int>(i));
    }
    ModelBox->lineEdit()->setPlaceholderText(QStringLiteral("可手动输入模型名称, 也可以通过下拉框选择"));
    ModelBox->lineEdit()->setStyleSheet(QStringLiteral("font-size: 10pt;"));
    ModelBox->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    // Connected after the list is filled: adding the first item to an empty box selects it and
    // changes the edit text, which would otherwise overwrite the stored model with the first name
    // of the list.
    QObject::connect(ModelBox, &QComboBox::editTextChanged, Window, [this](const QString& text) {
        const std::string value = text.toStdString();
        Store([&](LLMSettingRefs r) { r.model = value; });
    });

    AdvancedOptionsButton = new QPushButton(QStringLiteral("高级选项"), page);
    AdvancedOptionsButton->setGeometry(CustomSetGeometry(30, 200, 540, 40));
    AdvancedOptionsButton->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: #5B8FF9; font-weight: bold; }"));
    AdvancedOptionsButton->setIcon(Icon(QStringLiteral("drop_down")));
    AdvancedOptionsButton->setCursor(HideCursor());
    QObject::connect(AdvancedOptionsButton, &QPushButton::clicked, Window,
                     [this] { ClickAdvancedOptions(); });

    ContextLabel1 = Caption(page, QStringLiteral("联系上下文:"), 30, 250);
    ContextDescButton = DescButton(page, "TransContext", 110, 250);
    ContextSwitch = std::make_unique<SwitchButton>();
    ContextSpinBox = new QSpinBox(page);
    ContextSpinBox->setGeometry(CustomSetGeometry(220, 250, 60, 20));
    // Set before the handler is connected. A new spin box holds 0, so the range moves it to 1, and
    // a handler already in place would store that 1 over the user's count.
    ContextSpinBox->setRange(1, 10);
    ContextSpinBox->setAlignment(Qt::AlignCenter);
    ContextSpinBox->setLocale(QLocale::c());
    QObject::connect(ContextSpinBox, qOverload<int>(&QSpinBox::valueChanged), Window,
                     [this](int value) { Store([&](LLMSettingRefs r) { r.contextCount = value; }); });
    ContextLabel2 = Caption(page, QStringLiteral("最大句子数"), 295, 250);

    PromptLabel = Caption(page, QStringLiteral("prompt(提示词):"), 30, 300, 110);
    PromptDescButton = DescButton(page, "PromptText", 140, 300);
    ParamsLabel = Caption(page, QStringLiteral("自定义请求参数:"), 350, 300, 105);
    ParamsDescButton = DescButton(page, "ParamsText", 455, 300);
    PromptText = Editor(page, 30, 300, QString::fromUtf8(kPromptPlaceholder));
    PromptJsonText = Editor(page, 30, 300, QString::fromUtf8(kPromptPlaceholder));
    ParamsText =
        Editor(page, 350, 200,
               QStringLiteral("必须为JSON格式. 在不清楚原理的情况下, 请避免擅自添加.\n示例格式如下: \n{\n\t"
                              "\"temperature\": 1.0,\n\t\"top_p\": 1.0\n}"));
    QObject::connect(PromptText, &QPlainTextEdit::textChanged, Window, [this] {
        const std::string value = Strip(PromptText->toPlainText().toStdString());
        Store([&](LLMSettingRefs r) { r.prompt = value; });
    });
    QObject::connect(PromptJsonText, &QPlainTextEdit::textChanged, Window, [this] {
        const std::string value = Strip(PromptJsonText->toPlainText().toStdString());
        Store([&](LLMSettingRefs r) { r.jsonPrompt = value; });
    });

    ParseFormatLabel = Caption(page, QStringLiteral("多段译文解析格式:"), 30, 550, 120);
    ParseFormatDescButton = DescButton(page, "ParseFormat", 150, 550);
    ParseFormatNewlineButton = new QRadioButton(QStringLiteral(" 换行符分隔"), page);
    ParseFormatNewlineButton->setGeometry(CustomSetGeometry(210, 550, 120, 20));
    ParseFormatJsonButton = new QRadioButton(QStringLiteral(" JSON格式"), page);
    ParseFormatJsonButton->setGeometry(CustomSetGeometry(340, 550, 120, 20));
    auto* group = new QButtonGroup(Window);
    // These ids are the stored values of parseFormat, 1 for newline and 2 for JSON, and Open
    // compares against the same numbers. Changing them would change the meaning of configurations
    // already saved.
    group->addButton(ParseFormatNewlineButton, 1);
    group->addButton(ParseFormatJsonButton, 2);
    QObject::connect(group, &QButtonGroup::idClicked, Window, [this](int id) { ChangeParseFormat(id); });

    TutorialButton =
        Button(page, QStringLiteral("教程"), 100, 260, [this] { OpenWebUrl(m_instance.tutorial()); });
    TestButton = Button(page, QStringLiteral("测试"), 210, 260, [this] { m_instance.test(); });
    UsageButton = Button(page, QStringLiteral("查额度"), 320, 260, [this] { OpenWebUrl(m_instance.usage); });
    // Only asks; the reset itself hangs on the confirming button of the box, so cancelling leaves
    // every setting as it is.
    ResetButton = Button(page, QStringLiteral("重置"), 430, 260, [this] { ShowMessageBox(ResetBox); });

    ResetBox = MessageBox();
    ResetBox->setWindowTitle(QString::fromUtf8(m_instance.resetTitle));
    ResetBox->setText(QString::fromUtf8(m_instance.resetText));
    QPushButton* yes = ResetBox->addButton(QStringLiteral("确定重置"), QMessageBox::AcceptRole);
    ResetBox->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    QObject::connect(yes, &QPushButton::clicked, Window, [this] { ResetConfig(); });

    // Has to follow the creation of all the widgets, since it shows, hides and moves them without
    // checking that they exist. It also gives the page and the window their first size.
    ShowAdvancedOptions();
    Window->hide();
}

void ChatGPTTransKey::Open()
{
    // The references point into a local copy. Filling the widgets fires their handlers, which
    // update the live configuration while this method still runs; reading from the copy keeps the
    // remaining values the ones found at the start.
    const UserConfig snapshot = GlobalUserConfig.Snapshot();
    UserConfig copy = snapshot;
    const LLMSettingRefs r = m_instance.refs(copy);
    SecretKeyText->setText(QString::fromStdString(r.key));
    ProxyText->setText(QString::fromStdString(r.proxy));
    ApiText->setText(QString::fromStdString(r.addr));
    ModelBox->setCurrentText(QString::fromStdString(r.model));
    // The box limits the value to 1 to 10. A stored 25 appears as 10, and when that changes the
    // number in the box, the handler stores the 10 as well.
    ContextSpinBox->setValue(static_cast<int>(r.contextCount));
    if (ContextSwitch->Window.isNull()) {
        ContextSwitch->UI(Page, r.contextUse);
        ContextSwitch->Window->setGeometry(CustomSetGeometry(140, 250, 65, 20));
        ContextSwitch->Window->setCursor(HideCursor());
        // The handler captures the accessor by value and not the dialog, so it depends on nothing
        // but the configuration.
        auto refs = m_instance.refs;
        ContextSwitch->ConnectClickedFunc = [refs](bool on) {
            GlobalUserConfig.Update([&](UserConfig& c) { refs(c).contextUse = on; });
        };
    } else {
        // Built with an earlier login's value: another account may have the opposite one.
        SetSwitchState(*ContextSwitch, r.contextUse);
    }
    PromptText->setPlainText(QString::fromStdString(r.prompt));
    PromptJsonText->setPlainText(QString::fromStdString(r.jsonPrompt));
    ParamsText->setPlainText(QString::fromStdString(r.customParams));
    // A click, unlike setChecked, makes the group emit idClicked, so ChangeParseFormat runs and
    // swaps the prompt editors. With a value other than 1 or 2 neither button is clicked; if none
    // was checked before, ShowAdvancedOptions picks the JSON editor.
    if (r.parseFormat == 1) {
        ParseFormatNewlineButton->click();
    } else if (r.parseFormat == 2) {
        ParseFormatJsonButton->click();
    }
    ShowAdvancedOptions();
    // A dialog that is already open keeps its place. For a hidden one the centring comes first,
    // because FitIntoArea looks up the screen area at the centre of the window.
    if (Window->isHidden()) {
        // Over the settings window it is opened from, and fitted to that window's screen.
        CentreOnScreenOf(Window, QApplication::activeWindow());
        FitIntoArea();
    }
    Window->show();
    Window->raise();
    Window->activateWindow();
}

// Sets the widgets and leaves the storing to their handlers. The parameters editor has no such
// handler, so its cleared text reaches the configuration when the dialog is closed.
void ChatGPTTransKey::ResetConfig()
{
    SecretKeyText->clear();
    ProxyText->clear();
    ApiText->setText(QString::fromUtf8(kDefaultChatgptApiAddr));
    ModelBox->setCurrentText(QString::fromUtf8(kDefaultModel));
    // The accessor takes a non-const reference, hence the cast; only the flag is read here, and it
    // is returned as a copy.
    const bool contextOn = GlobalUserConfig.Read([refs = m_instance.refs](const UserConfig& c) {
        return refs(const_cast<UserConfig&>(c)).contextUse;
    });
    // The press is sent only while the stored setting is on, because the reset is to leave it off.
    // Without a built widget there is no switch to press and the step is skipped.
    if (contextOn && !ContextSwitch->Window.isNull()) {
        ContextSwitch->MousePressEvent();
    }
    ContextSpinBox->setValue(5);
    PromptText->setPlainText(QString::fromUtf8(kDefaultChatgptPrompt));
    PromptJsonText->setPlainText(QString::fromUtf8(kDefaultJsonPrompt));
    ParamsText->clear();
    ParseFormatJsonButton->click();
}

void ChatGPTTransKey::ChangeParseFormat(int id)
{
    Store([id](LLMSettingRefs r) { r.parseFormat = id; });
    ShowAdvancedOptions();
}

// On invalid text a message names the expected format, nothing is stored, and the editor keeps the
// text for correction. Empty text passes the check and clears the stored parameters. The other
// fields need nothing here, as their handlers stored them while they were edited.
bool ChatGPTTransKey::CloseEvent()
{
    const std::string text = Strip(ParamsText->toPlainText().toStdString());
    if (!ValidateCustomParams(text)) {
        CreateMessageBox(
            "自定义请求参数编辑失败",
            "无效的JSON格式.\n示例格式如下:\n{\n    \"temperature\": 1.0,\n    \"top_p\": 1.0\n}");
        return false;
    }
    Store([&](LLMSettingRefs r) { r.customParams = text; });
    return true;
}

void ChatGPTTransKey::ClickAdvancedOptions()
{
    // The flag belongs to the dialog and not to the configuration; Open leaves it alone, so the
    // page comes back expanded if it was left that way.
    AdvancedOptions = !AdvancedOptions;
    ShowAdvancedOptions();
}

void ChatGPTTransKey::ShowAdvancedOptions()
{
    const bool on = AdvancedOptions;
    const bool newline = ParseFormatNewlineButton->isChecked();
    // The switch and the two prompt editors are absent from this list on purpose: the switch may
    // not have a widget yet, and the editors also depend on the chosen format.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             ContextLabel1, ContextLabel2, ContextDescButton, ContextSpinBox, PromptLabel, PromptDescButton,
             ParamsText, ParamsLabel, ParamsDescButton, ParseFormatNewlineButton, ParseFormatJsonButton,
             ParseFormatLabel, ParseFormatDescButton}) {
        widget->setVisible(on);
    }
    if (!ContextSwitch->Window.isNull()) {
        ContextSwitch->Window->setVisible(on);
    }
    PromptText->setVisible(on && newline);
    PromptJsonText->setVisible(on && !newline);
    // Collapsed, the button row moves up to 260, into the space of the hidden context controls at
    // 250, and the page is 320 high. Expanded, the row stands at 610, below the format buttons at
    // 550, on a page 680 high.
    const double y = on ? 610 : 260;
    TutorialButton->setGeometry(CustomSetGeometry(100, y, 60, 20));
    TestButton->setGeometry(CustomSetGeometry(210, y, 60, 20));
    UsageButton->setGeometry(CustomSetGeometry(320, y, 60, 20));
    ResetButton->setGeometry(CustomSetGeometry(430, y, 60, 20));
    // FitIntoArea reads the size of the page, so the new size has to be set before it is called.
    Page->setFixedSize(CustomResize(600, on ? 680 : 320));
    FitIntoArea();
    AdvancedOptionsButton->setIcon(Icon(on ? QStringLiteral("pull_up") : QStringLiteral("drop_down")));
}

void ChatGPTTransKey::FitIntoArea()
{
    // Before the window manager has framed the dialog, its frame is taken to be the settings
    // window's, which the same manager frames alike.
    const QWidget* framed = FrameKnown(Window) ? Window.data() : QApplication::activeWindow();
    const QRect frame = framed != nullptr && FrameKnown(framed) ? framed->frameGeometry() : QRect();
    const QRect inside = framed != nullptr && FrameKnown(framed) ? framed->geometry() : QRect();
    // The margins are the thickness of the frame on each side. With no known frame both rectangles
    // are default ones, 0 at the left and top and -1 at the right and bottom, so all four
    // differences are 0.
    const QMargins margins(inside.left() - frame.left(), inside.top() - frame.top(),
                           frame.right() - inside.right(), frame.bottom() - inside.bottom());
    const QRect area = AvailableAreaAt(Window->geometry().center());
    const QSize page = Page->size();
    // With an area 700 high and a frame of 30 above and 2 below, the room is 668. A page 680 high
    // then scrolls in a window 668 high that is wider by the bar; a page 320 high keeps its own
    // size. An empty area means no limit is known, so the window takes the full height of the page
    // and is not moved.
    const int room = area.height() - margins.top() - margins.bottom();
    const bool scrolls = !area.isEmpty() && page.height() > room;
    const int bar = scrolls ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    Window->setFixedSize(page.width() + bar, scrolls ? room : page.height());
    m_scroll->setGeometry(0, 0, Window->width(), Window->height());
    if (area.isEmpty()) {
        return;
    }
    // Grown downwards, it moves up no further than it needs to end inside the area. A window's
    // position is its frame's.
    const QRect framedRect(Window->pos(), Window->size().grownBy(margins));
    const QPoint to = ClampIntoArea(framedRect, area);
    // The window moves by the difference between the two corners and stays where it is when the
    // frame already fits.
    if (to != framedRect.topLeft()) {
        Window->move(Window->pos() + (to - framedRect.topLeft()));
    }
}

// Looks the id up with find, so an unknown id gives null and does not leave an empty slot in the
// map.
ChatGPTTransKey* ChatGPTKeyDialog(const std::string& id)
{
    auto it = Dialogs().find(id);
    return it == Dialogs().end() ? nullptr : it->second.get();
}

// Calling it again is harmless for existing dialogs: the index creates an empty slot only for a
// new id, and a filled slot is skipped, so its widgets and their contents stay.
void BuildChatGPTKeyDialogs()
{
    for (const auto& instance : kInstances) {
        auto& slot = Dialogs()[instance.id];
        if (!slot) {
            slot = std::make_unique<ChatGPTTransKey>(instance);
            slot->UI();
        }
    }
}

// Returns false when the id is unknown, when BuildChatGPTKeyDialogs has not run yet, or when the
// window has since been destroyed, which the guarded pointer reports as null.
bool OpenChatGPTKeyDialog(const std::string& id)
{
    ChatGPTTransKey* dialog = ChatGPTKeyDialog(id);
    if (dialog == nullptr || dialog->Window.isNull()) {
        return false;
    }
    dialog->Open();
    return true;
}

} // namespace tolvi
