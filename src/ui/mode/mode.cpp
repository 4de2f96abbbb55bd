/*
 * Builds the window in which the user picks one of two working modes, and carries out the choice.
 * Mode::UI makes the widgets once and stores them in its record; the free functions wired to their
 * signals go through GlobalMode(), so UI has to run on that same record before either of them is
 * called. The button group's ids, 1 and 2, are the only form the choice takes until it is
 * confirmed, when they become the mode's name. A request to close the window is refused and turned
 * into a question, and only its first button ends the program.
 */
#include "ui/mode/mode.h"

#include "core/config/local_yaml_config.h"
#include "core/model/flags.h"
#include "ui/login/login.h"
#include "ui/login/session.h"
#include "ui/message/message.h"
#include "ui/offline_model/offline_model.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/static/images.h"
#include "ui/static/styles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

namespace tolvi {

namespace {

constexpr const char* kFramed = "border: 5px solid #FF7875";
constexpr const char* kUnframed = "border: none";

// The window's style sheet gives radio indicators no size, so the picture is the whole face of the
// button. A null picture leaves the face empty, yet the button can still be pressed and the mode
// chosen.
QRadioButton* PictureButton(QWidget* parent, const QPixmap& picture, const QRect& geometry)
{
    auto* button = new QRadioButton(parent);
    button->setGeometry(geometry);
    if (!picture.isNull()) {
        button->setIcon(QIcon(picture));
        button->setIconSize(geometry.size());
    }
    button->setCursor(HideCursor());
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// `x` is in design pixels from the window's left edge: the two titles stand at 140 and 490, that
// is 140 in each half, as the right half starts at 350.
QLabel* Title(QWidget* parent, const QString& text, double x)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(CustomSetGeometry(x, 300, 100, 20));
    label->setStyleSheet(
        QStringLiteral("font: bold 13pt %1; color: #262626; background: transparent;").arg(AppFontFamily()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Hangs from the bottom of `under` and takes its column from `button`. At a rate of 1 `u` is 10,
// so a title ending at 320 gives a text from 320 to 390, which stays above the dividing line at
// 400.
QLabel* Description(QWidget* parent, const QString& text, const QRect& under, const QRect& button, int u)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(button.x(), under.y() + under.height(), button.width(), 7 * u);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

QMessageBox* BuildQuitBox()
{
    QMessageBox* box = MessageBox();
    box->setWindowTitle(QStringLiteral("退出程序"));
    box->setText(QStringLiteral("      真的要关闭栗糕吗? QAQ      "));
    QPushButton* quit = box->addButton(QStringLiteral("退出"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Only a click or a key aimed at 退出 ends the program: Return and Escape cancel, whichever
    // order the desktop lays the buttons out in.
    box->setDefaultButton(cancel);
    // Closing the box from its title bar counts as this button too.
    box->setEscapeButton(cancel);
    // Either button closes the box by itself, so cancelling needs no branch. exit() leaves the
    // event loop without asking windows to close; otherwise ModeWindow::closeEvent would refuse.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [quit](QAbstractButton* pressed) {
        if (pressed == quit) {
            HideTrayIcon();
            QCoreApplication::exit(0);
        }
    });
    return box;
}

} // namespace

Mode& GlobalMode()
{
    static Mode record;
    return record;
}

// The box is shown without waiting, so this returns before the user has answered and the window
// stays up meanwhile. Hiding the window from code does not come through here.
void ModeWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (QMessageBox* box = GlobalMode().QuitMsgBox) {
        ShowMessageBox(box);
    }
}

// A spontaneous show, such as a return from the minimised state, keeps the place the window had.
void ModeWindow::showEvent(QShowEvent* event)
{
    // Placed before the window manager maps it: left to itself each manager puts it a place of its
    // own (mutter at the top left), away from where the user just logged in.
    if (!event->spontaneous() && !testAttribute(Qt::WA_Moved)) {
        CentreOnScreenOf(this, GlobalLogin().Window);
        // Not a place of its own: shown again, it is centred again.
        setAttribute(Qt::WA_Moved, false);
    }
    QWidget::showEvent(event);
}

// Only builds; showing the window is left to the caller. A second call returns at once, so widgets
// and connections are never doubled.
void Mode::UI()
{
    if (Window != nullptr) {
        return;
    }
    auto* window = new ModeWindow;
    Window = window;
    const QSize size = CustomResize(700, 450);
    window->setFixedSize(size);
    window->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    window->setWindowIcon(AppIcon());
    window->setCursor(AppCursor());
    window->setWindowTitle(QStringLiteral("选择要使用的模式（后续可通过设置修改）"));
    // The sheet's white background is tied to this name, which keeps it off the child widgets;
    // change both together.
    window->setObjectName(QStringLiteral("ModeWindow"));
    window->setStyleSheet(
        QStringLiteral(
            "QWidget { font: 10pt %1; color: #86909C; }"
            "QWidget#ModeWindow { background: white; }"
            "QLabel { background: transparent; }"
            "QRadioButton { background: transparent; border-radius: 10px; spacing: 0px; padding: 0px; }"
            "QRadioButton::indicator { width: 0px; height: 0px; }"
            "QCheckBox { background: transparent; font: 11pt %1; }"
            "QCheckBox::indicator { width: %2px; height: %2px; border: 1px solid #C9CDD4; "
            "border-radius: %3px; background: white; }"
            "QCheckBox::indicator:checked { background: #2F54EB; border-color: #2F54EB; "
            "image: url(./config/icon/checkmark.png); }"
            "QPushButton { background: #2F54EB; color: white; border-radius: 5px; }"
            "QPushButton:pressed { padding-left: 3px; padding-top: 3px; }")
            .arg(AppFontFamily())
            // The box grows with its text.
            .arg(RoundHalfAway(14 * ScreenRate.load()))
            .arg(RoundHalfAway(3 * ScreenRate.load())));

    const int u = RoundHalfAway(10 * ScreenRate.load());

    auto* horizontal = new QLabel(window);
    horizontal->setGeometry(CustomSetGeometry(0, 400, 700, 1));
    CreateCutLine(horizontal);
    auto* vertical = new QLabel(window);
    vertical->setGeometry(CustomSetGeometry(350, 0, 1, 400));
    CreateCutLine(vertical);

    // At a rate of 1 the left picture spans 50 to 300 across (350 less a margin of 50 on each
    // side) and 30 to 280 down, clear of the titles at 300. The right one is the same rectangle
    // moved by 350.
    const QRect realTime(5 * u, 3 * u, vertical->x() - 2 * 5 * u, 25 * u);
    const QRect manga(vertical->x() + realTime.x(), realTime.y(), realTime.width(), realTime.height());
    // The installation's picture; a placeholder is written when there is none (never over one).
    const QString realTimeFile = QString::fromLatin1(kRealTimeModePicture);
    CreateFileFromResource(realTimeFile,
                           StaticResourcePath(QStringLiteral("background/real_time_trans.png")));
    // If the placeholder could not be written either, the pixmap is null and the button simply has
    // no icon.
    const QPixmap realTimePicture = QFile::exists(realTimeFile) ? QPixmap(realTimeFile) : QPixmap();
    RealTimeButton = PictureButton(window, realTimePicture, realTime);
    MangaButton = PictureButton(window,
                                CreatePixmap(QStringLiteral("./config/background/manga_trans.png"),
                                             StaticResourcePath(QStringLiteral("background/manga_trans.png")),
                                             0, 0, false),
                                manga);
    // Neither button starts checked, so checkedId() is -1 until the user picks one.
    ChangeModeGroup = new QButtonGroup(window);
    ChangeModeGroup->addButton(RealTimeButton, 1);
    ChangeModeGroup->addButton(MangaButton, 2);
    // The press comes before the release that checks the button, so ChangeMode must go by the id
    // it is handed and not by checkedId().
    QObject::connect(ChangeModeGroup, &QButtonGroup::idPressed, window, &ChangeMode);

    const QLabel* realTimeTitle = Title(window, QStringLiteral("实时翻译"), 140);
    const QLabel* mangaTitle = Title(window, QStringLiteral("漫画翻译"), 490);
    Description(window,
                QStringLiteral("实时自动对屏幕特定区域内的文字内容翻译，常用于游戏场景，所有游戏类型都适用"),
                realTimeTitle->geometry(), realTime, u);
    Description(window,
                QStringLiteral("针对漫画图片，自动将图上的外文识别并抠除，并将翻译好的译文回填至图上，"
                               "可自由编辑译文内容及其文字样式"),
                mangaTitle->geometry(), manga, u);

    const QSize boxSize = CustomResize(100, 30);
    RememberBox = new QCheckBox(QStringLiteral(" 记住选择"), window);
    RememberBox->setGeometry(3 * u, horizontal->y() + u, boxSize.width(), boxSize.height());
    RememberBox->setCursor(HideCursor());
    RememberBox->setFocusPolicy(Qt::NoFocus);
    // clicked reports the user's clicks only; a setChecked() from code would leave
    // RememberModeChoice as it was.
    QObject::connect(RememberBox, &QCheckBox::clicked, window, [this](bool on) { RememberModeChoice = on; });

    ConfirmButton = new QPushButton(QStringLiteral("确定"), window);
    ConfirmButton->setGeometry(size.width() - boxSize.width() - 3 * u, RememberBox->y(), boxSize.width(),
                               boxSize.height());
    ConfirmButton->setCursor(HideCursor());
    ConfirmButton->setFocusPolicy(Qt::NoFocus);
    QObject::connect(ConfirmButton, &QPushButton::clicked, window, &ClickConfirmButton);

    QuitMsgBox = BuildQuitBox();
}

// Both frames are cleared first, so at most one button is framed and an unknown id leaves none.
void ChangeMode(int id)
{
    Mode& m = GlobalMode();
    m.RealTimeButton->setStyleSheet(QString::fromLatin1(kUnframed));
    m.MangaButton->setStyleSheet(QString::fromLatin1(kUnframed));
    if (id == 1) {
        m.RealTimeButton->setStyleSheet(QString::fromLatin1(kFramed));
    } else if (id == 2) {
        m.MangaButton->setStyleSheet(QString::fromLatin1(kFramed));
    }
}

void ClickConfirmButton()
{
    Mode& m = GlobalMode();
    const int id = m.ChangeModeGroup->checkedId();
    // With nothing picked the id is -1 and neither branch applies: the remembered mode keeps its
    // value, though the file is still saved.
    if (m.RememberModeChoice) {
        GlobalLocalYamlConfig.Update([id](LocalYamlConfig& c) {
            if (id == 1) {
                c.ModeKeepChoose = "real-time";
            } else if (id == 2) {
                c.ModeKeepChoose = "manga";
            }
        });
        SaveLocalYamlConfig();
    }
    // The modal box holds this call until it is closed; the window is still open then for another
    // try.
    if (id != 1 && id != 2) {
        ExecMessageBox("操作失败", "请先选择要使用的模式");
        return;
    }
    // Only 1 or 2 gets this far, so the second name stands for id 2 alone. The window is hidden
    // last and stays up until OpenWorkingMode returns.
    OpenWorkingMode(id == 1 ? "real-time" : "manga");
    m.Window->hide();
}

} // namespace tolvi
