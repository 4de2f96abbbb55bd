#include "core/failure_notice.h"
#include "core/model/flags.h"
#include "gui_test_util.h"
#include "ui/message/failure_notice_box.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/static/images.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace tolvi {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

int VisibleMessageBoxes()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible()) {
            ++n;
        }
    }
    return n;
}

TEST(MessageBox, TheFactoryGivesTheProgramsLookWithPlainText)
{
    std::unique_ptr<QMessageBox> box(MessageBox());
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(int(box->windowFlags() & ~Qt::WindowType_Mask) & 0x48100, 0x48100);
    EXPECT_EQ(box->styleSheet(), "font-size: 10pt");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->buttons().isEmpty());
    EXPECT_FALSE(box->windowIcon().isNull());
}

TEST(MessageBox, AWorkerThreadsBoxShowsItsTextAndASecondOneReplacesIt)
{
    BoxCatcher catcher;
    std::thread([] { CreateMessageBox("第一", "abc"); }).join();
    ASSERT_TRUE(PumpUntil([&] { return catcher.Seen.size() == 1; }));
    QMessageBox* box = SharedMessageBox();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "第一");
    EXPECT_EQ(box->text(), "abc     ");
    EXPECT_EQ(catcher.Seen[0].buttons, QStringList({"OK"}));

    // Outside text with markup is shown as it is, never rendered.
    std::thread([] {
        CreateMessageBox(std::string("第二"), std::string("<img src=\"/etc/x.png\"><b>错误</b>"));
    }).join();
    ASSERT_TRUE(PumpUntil([&] { return catcher.Seen.size() == 2; }));
    EXPECT_EQ(catcher.Seen[1].box, box) << "the open box takes the new request";
    EXPECT_EQ(box->windowTitle(), "第二");
    EXPECT_EQ(box->text(), "<img src=\"/etc/x.png\"><b>错误</b>     ");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    if (const QByteArray dir = qgetenv("TOLVI_GRAB_DIR"); !dir.isEmpty()) {
        CreateMessageBox("开启本地OCR失败", "请先点击该页面的运行按钮, 待运行成功后再打开此开关");
        box->grab().save(QString::fromLocal8Bit(dir) + "/message.png");
    }
    box->hide();
}

TEST(MessageBox, ABoxIsWideEnoughForItsTitleBesideTheTitleBarsControls)
{
    BoxCatcher catcher;
    QMessageBox* box = SharedMessageBox();
    for (const double rate : {1.0, 1.5}) {
        ScreenRate.store(rate);
        CreateMessageBox("导入字体", "添加成功");
        ASSERT_TRUE(PumpUntil([&] { return box->isVisible(); }));
        QCoreApplication::processEvents();
        EXPECT_GE(box->width(),
                  box->fontMetrics().horizontalAdvance(box->windowTitle()) + RoundHalfAway(120 * rate))
            << rate;
        box->hide();
    }
    ScreenRate.store(1.0);
}

// True when the box's label shows every line of its text: unwrapped at its whole width, or
// wrapped into a height that holds every wrapped line.
bool ShowsWholeText(QMessageBox* box)
{
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label == nullptr || !box->rect().contains(label->geometry())) {
        return false;
    }
    return label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                             : label->width() >= label->fontMetrics().size(0, label->text()).width();
}

// A shared box takes the size of each text it shows: a long text after a short one is wrapped,
// not cut at the short one's width, and a short one after it gets a small box again.
TEST(MessageBox, TheSharedBoxFitsEachTextWholeAtEveryScale)
{
    BoxCatcher catcher;
    QMessageBox* box = SharedMessageBox();
    const char* longText =
        "本地OCR的程序文件/opt/tolvi/ocr/startOCR.exe与安装时记录的校验值不符, 可能已被改动, "
        "已拒绝运行, 请重新安装";
    const struct {
        const char* title;
        const char* text;
    } texts[] = {
        {"导入字体", "添加成功"},
        {"开启本地OCR失败", longText},
        {"保存设置失败", "保存配置文件 ./config/config.yaml 失败: write ./config/config.yaml: 磁盘已满\n"
                         "本次运行中的修改仍然有效, 文件中仍是上次保存的设置"},
        {"导入字体", "添加成功"},
    };
    for (const double rate : {1.0, 1.5}) {
        ScreenRate.store(rate);
        for (const bool reopen : {false, true}) {
            for (const auto& t : texts) {
                CreateMessageBox(t.title, t.text);
                ASSERT_TRUE(PumpUntil([&] { return box->isVisible() && box->text().startsWith(t.text); }));
                QCoreApplication::processEvents();
                EXPECT_TRUE(ShowsWholeText(box))
                    << rate << " " << t.text << " " << box->width() << "x" << box->height();
                EXPECT_LE(box->width(), 600) << rate << " " << t.text;
                EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->windowTitle()) +
                                            RoundHalfAway(120 * rate));
                if (reopen) {
                    box->hide();
                }
            }
            if (const QByteArray dir = qgetenv("TOLVI_GRAB_DIR"); !dir.isEmpty() && rate == 1.0 && !reopen) {
                CreateMessageBox(texts[1].title, texts[1].text);
                PumpUntil([&] { return box->text().startsWith(texts[1].text); });
                box->grab().save(QString::fromLocal8Bit(dir) + "/message-long.png");
            }
            box->hide();
        }
    }
    ScreenRate.store(1.0);
}

TEST(MessageBox, BackToBackRequestsFromOneTaskBothShowTheSecond)
{
    BoxCatcher catcher(QStringLiteral("OK"));
    std::thread([] {
        CreateMessageBox("先", "first");
        ExecMessageBox("后", "second");
    }).join();
    ASSERT_TRUE(PumpUntil([&] { return catcher.Seen.size() == 2; }));
    for (const auto& shown : catcher.Seen) {
        EXPECT_EQ(shown.title, "后");
        EXPECT_EQ(shown.text, "second     ");
    }
    EXPECT_EQ(catcher.Seen[0].box, SharedMessageBox());
    EXPECT_EQ(catcher.Seen[1].box, SharedExecMessageBox());
    EXPECT_FALSE(SharedExecMessageBox()->isVisible()) << "answered with OK";
    SharedMessageBox()->hide();
}

TEST(MessageBox, ExecOnTheGuiThreadBlocksUntilTheBoxIsClosed)
{
    bool wasModalRunning = false;
    SetMessageBoxShownHook([&](QMessageBox* box) {
        wasModalRunning = box->isVisible() && box == SharedExecMessageBox();
        // A request while the modal box is open goes into the same box.
        ExecMessageBox("加载配置中心失败", "再一次");
        EXPECT_EQ(box->text(), "再一次     ");
        ClickMessageBoxButton(box, "OK");
    });
    ExecMessageBox("加载配置中心失败", "网络错误");
    SetMessageBoxShownHook({});
    EXPECT_TRUE(wasModalRunning);
    EXPECT_FALSE(SharedExecMessageBox()->isVisible());
    EXPECT_EQ(MessageBoxTitle(), "加载配置中心失败");
}

bool CoversNone(const QWidget* box, std::initializer_list<const QWidget*> others)
{
    return std::none_of(others.begin(), others.end(), [&](const QWidget* o) {
        return o->frameGeometry().intersects(box->frameGeometry());
    });
}

// Boxes open in the middle of the screen, so without care a later box hides an earlier one: the
// box the user asked for under a notice that came after it, or every box under a modal one.
TEST(MessageBox, ABoxOpensClearOfTheOpenOnesAndTheModalOneIsKeptOnTop)
{
    auto box = [](const char* title) {
        QMessageBox* b = MessageBox();
        b->setWindowTitle(QString::fromUtf8(title));
        b->setText(QStringLiteral("真的要关闭栗糕吗? QAQ"));
        b->addButton(QMessageBox::Ok);
        return b;
    };
    std::unique_ptr<QMessageBox> quit(box("退出程序"));
    std::unique_ptr<QMessageBox> notice(box("无法保存"));
    ShowMessageBox(quit.get());
    ShowMessageBox(notice.get());
    ASSERT_TRUE(PumpUntil([&] { return CoversNone(notice.get(), {quit.get()}); }));
    EXPECT_EQ(OpenMessageBoxes(), (std::vector<QWidget*>{quit.get(), notice.get()}));

    // An open box that takes a new request stays where it is and comes forward.
    const QPoint quitAt = quit->pos();
    ShowMessageBox(quit.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(quit->pos(), quitAt);
    EXPECT_EQ(OpenMessageBoxes(), (std::vector<QWidget*>{notice.get(), quit.get()}));

    std::vector<QWidget*> whileModal;
    bool modalClear = false;
    SetMessageBoxShownHook([&](QMessageBox* shown) {
        if (shown != SharedExecMessageBox()) {
            return;
        }
        modalClear = PumpUntil([&] { return CoversNone(shown, {quit.get(), notice.get()}); });
        // A box that opens while the modal one runs comes up under it.
        ShowMessageBox(SharedMessageBox());
        whileModal = OpenMessageBoxes();
        ClickMessageBoxButton(shown, "OK");
    });
    ExecMessageBox("翻译记录没有保存", "有12条翻译记录没能写入");
    SetMessageBoxShownHook({});
    EXPECT_TRUE(modalClear);
    EXPECT_EQ(whileModal,
              (std::vector<QWidget*>{notice.get(), quit.get(), SharedMessageBox(), SharedExecMessageBox()}));
    SharedMessageBox()->hide();
}

// Each notice has a box of its own, and a new one never opens on top of another notice's box,
// which it would hide; a notice whose box is open puts its text into that box where it stands.
TEST(FailureNoticeBoxes, EachNoticeHasItsBoxAndNoneOpensOnAnother)
{
    ResetFailureNotices();
    InstallFailureNoticeBoxes();
    const FailureNotice notices[] = {
        {"run-folder", "无法保存",
         "程序文件夹 /home/tester/tolvi 无法写入: 磁盘只读\n设置、日志、图片和翻译记录都无法保存. "
         "已有的文件保持原样, 程序照常使用, 本次的改动在退出后不会保留"},
        {"save:./config/tester.json", "保存用户设置失败",
         "保存用户配置失败: write ./config/tester.json: 磁盘已满\n设置也没能上传到服务端: "
         "本次运行中的修改仍然有效, 但退出程序后不会保留, 下次登录时仍是上次保存的设置"},
        {"read:./config/tester.json", "读取用户设置失败",
         "用户设置文件 ./config/tester.json 中 fontSize, translateSpeed 的值无法识别, 已改用默认值, "
         "其余设置照常读取.\n原文件已另存为 ./config/tester.json.bad"},
    };
    for (const FailureNotice& notice : notices) {
        ASSERT_TRUE(RaiseFailureNotice(notice));
    }
    std::vector<QMessageBox*> boxes;
    ASSERT_TRUE(PumpUntil([&] {
        boxes.clear();
        for (const FailureNotice& notice : notices) {
            QMessageBox* box = FailureNoticeBox(notice.key.c_str());
            if (box != nullptr && box->isVisible()) {
                boxes.push_back(box);
            }
        }
        return boxes.size() == std::size(notices);
    }));
    // Each later box leaves the top and left edge of every earlier one in sight, once the boxes
    // are on the screen and placed.
    const auto apart = [&](size_t i, size_t k) {
        const QPoint by = boxes[k]->pos() - boxes[i]->pos();
        return by.x() >= 40 || by.y() >= 40 ||
               !boxes[k]->frameGeometry().intersects(boxes[i]->frameGeometry());
    };
    PumpUntil([&] {
        for (size_t i = 0; i < boxes.size(); ++i) {
            for (size_t k = i + 1; k < boxes.size(); ++k) {
                if (!apart(i, k)) {
                    return false;
                }
            }
        }
        return true;
    });
    for (size_t i = 0; i < boxes.size(); ++i) {
        for (size_t k = i + 1; k < boxes.size(); ++k) {
            EXPECT_TRUE(apart(i, k)) << boxes[i]->windowTitle().toStdString() << " under "
                                     << boxes[k]->windowTitle().toStdString();
        }
    }

    if (const QByteArray dir = qgetenv("TOLVI_GRAB_DIR"); !dir.isEmpty()) {
        for (QMessageBox* box : boxes) {
            box->raise();
        }
        QCoreApplication::processEvents();
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(dir) +
                                                             "/notice-boxes.png");
        for (size_t i = 0; i < boxes.size(); ++i) {
            boxes[i]->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/notice-%1.png").arg(i));
        }
    }

    // A text that says the failure is over comes with a title that says so too.
    ASSERT_TRUE(UpdateFailureNotice(notices[0].key, "磁盘已有空间", "已恢复"));
    ASSERT_TRUE(PumpUntil([&] { return boxes[0]->text().startsWith("磁盘已有空间"); }));
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("已恢复"));

    const QPoint before = boxes[1]->pos();
    ClearFailureNotice(notices[1].key);
    ASSERT_TRUE(RaiseFailureNotice({notices[1].key, "保存设置失败", "又一次失败"}));
    ASSERT_TRUE(PumpUntil([&] { return boxes[1]->text().startsWith("又一次失败"); }));
    EXPECT_EQ(FailureNoticeBox(notices[1].key.c_str()), boxes[1]);
    EXPECT_EQ(boxes[1]->pos(), before);

    for (QMessageBox* box : boxes) {
        box->close();
    }
    ResetFailureNotices();
}

} // namespace
} // namespace tolvi
