/*
 * Shows the progress of a running job in a small fixed-size window and lets the user stop that
 * job. UI builds the widgets once and has to come before Start, Update and Finish, whose calls
 * through RunOnGui use them. Closing the window does not end anything by itself: the type given to
 * Start picks a stop box, and confirming it cancels the writer or sets MangaStopSign.
 */
#include "ui/progress_bar/progress_bar.h"

#include "core/http/progress_writer.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

namespace tolvi {

std::atomic<bool> MangaStopSign{false};

namespace {

bool IsInstallType(const QString& type)
{
    return type == QLatin1String("ocr") || type == QLatin1String("ppc") || type == QLatin1String("tts") ||
           type == QLatin1String("rdr_v2");
}

bool IsMangaType(const QString& type)
{
    return type == QLatin1String("manga_input_image") || type == QLatin1String("manga_output_image");
}

// Only the stop button runs onStop; the other button leaves the job going. With the box as
// context, the connection goes when the box does.
QMessageBox* StopBox(const QString& title, const QString& text, std::function<void()> onStop)
{
    QMessageBox* box = MessageBox();
    box->setWindowTitle(title);
    box->setText(text);
    QPushButton* stop = box->addButton(QStringLiteral("中止"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("我点错了"), QMessageBox::RejectRole);
    QObject::connect(stop, &QPushButton::clicked, box, std::move(onStop));
    return box;
}

} // namespace

void ProgressWindow::closeEvent(QCloseEvent* event)
{
    if (m_owner != nullptr) {
        m_owner->CloseEvent(event);
    } else {
        event->ignore();
    }
}

// Deleting null does nothing, so this also works when UI never ran.
ProgressBar::~ProgressBar()
{
    delete Window.data();
    delete InstallStopBox.data();
    delete OperationStopBox.data();
}

void ProgressBar::UI()
{
    if (!Window.isNull()) {
        return;
    }
    auto* window = new ProgressWindow(this);
    Window = window;
    const QSize size = CustomResize(300, 60);
    window->resize(size);
    window->setMinimumSize(size);
    window->setMaximumSize(size);
    // This replaces the whole set of flags, and is done before the first show because changing the
    // flags of a visible widget hides it.
    window->setWindowFlags(Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    window->setWindowIcon(AppIcon());
    window->setCursor(AppCursor());
    window->setStyleSheet(
        QStringLiteral("QWidget { font: 10pt '%1'; background-color: rgb(255, 255, 255); }"
                       "QProgressBar { background-color: rgba(62, 62, 62, 0.2); "
                       "border-radius: 6px; }"
                       "QProgressBar::chunk { background-color: #5B8FF9; border-radius: 5px; }"
                       "QLabel { color: #5B8FF9; }")
            .arg(AppFontFamily()));

    Bar = new QProgressBar(window);
    Bar->setGeometry(CustomSetGeometry(20, 10, 260, 10));
    Bar->setRange(0, 100);
    Bar->setTextVisible(false);
    FileSizeLabel = new QLabel(window);
    FileSizeLabel->setGeometry(CustomSetGeometry(20, 25, 150, 20));
    ProgressLabel = new QLabel(window);
    ProgressLabel->setGeometry(CustomSetGeometry(240, 25, 150, 20));

    // The writer is looked up at the click, not when the box is built, so one box serves every job
    // and cancels the writer of the latest Start. That writer may be null, and then the window is
    // just hidden.
    InstallStopBox =
        StopBox(QStringLiteral("停止安装"), QStringLiteral("安装进行中\n确定要中止操作吗     "), [this] {
            if (ProgressWriter) {
                ProgressWriter->Cancel();
            }
            if (!Window.isNull()) {
                Window->hide();
            }
        });
    OperationStopBox =
        StopBox(QStringLiteral("停止操作"), QStringLiteral("操作进行中\n确定要中止操作吗     "), [this] {
            MangaStopSign.store(true);
            if (!Window.isNull()) {
                Window->hide();
            }
        });
    ResetProgress();
    // An empty type matches neither kind, so a close before the first Start asks nothing.
    Type.clear();
}

void ProgressBar::ResetProgress()
{
    if (Window.isNull()) {
        return;
    }
    Bar->setValue(0);
    FileSizeLabel->setText(QStringLiteral("0/0"));
    ProgressLabel->setText(QStringLiteral("0%"));
}

void ProgressBar::CloseEvent(QCloseEvent* event)
{
    // Ignored whatever the type, so the window stays up while the question is open and is hidden
    // only by a confirmed stop or Finish. A type of neither kind gets no box.
    event->ignore();
    if (IsInstallType(Type)) {
        ShowMessageBox(InstallStopBox);
    } else if (IsMangaType(Type)) {
        ShowMessageBox(OperationStopBox);
    }
}

void ProgressBar::Start(const QString& title, const QString& type,
                        std::shared_ptr<tolvi::ProgressWriter> writer)
{
    // Title, type and writer change in one call, so a close cannot meet the new title with the old
    // job's stop box. They are captured by value, so the call does not depend on the caller's
    // arguments outliving it.
    RunOnGui(Window, [this, title, type, writer = std::move(writer)] {
        Window->setWindowTitle(title);
        Type = type;
        ProgressWriter = writer;
        ResetProgress();
        Window->show();
        Window->raise();
    });
}

void ProgressBar::Update(int percent, const QString& amount, const QString& percentText)
{
    RunOnGui(Window, [this, percent, amount, percentText] {
        // QProgressBar ignores a value outside its 0 to 100 range: 120 would leave the bar where
        // it was while both labels still change.
        Bar->setValue(percent);
        FileSizeLabel->setText(amount);
        ProgressLabel->setText(percentText);
    });
}

void ProgressBar::Finish()
{
    // Type and ProgressWriter stay as they are, so the writer is kept alive until the next Start
    // replaces it.
    RunOnGui(Window, [this] { Window->hide(); });
}

ProgressBar* GlobalProgressBar()
{
    // Never destroyed: jobs may still post to it while the program ends.
    static ProgressBar* record = new ProgressBar();
    return record;
}

} // namespace tolvi
