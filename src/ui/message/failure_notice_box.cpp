#include "ui/message/failure_notice_box.h"

#include "core/failure_notice.h"
#include "core/model/flags.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

#include <map>
#include <string>

namespace tolvi {

namespace {

// GUI thread only.
std::map<std::string, QPointer<QMessageBox>> g_boxes;

// How far a box stands below and right of the notice's box it would hide (design pixels):
// enough for that one's title bar, or without a window manager its first line, to show.
constexpr double kStackOffset = 40;

// Boxes open in the middle of the screen, so a second notice would hide the first. A new box
// that covers another notice box's top-left corner moves to stand that far below and right of
// it, again until it covers no corner.
void PlaceApart(QMessageBox* box)
{
    const int step = RoundHalfAway(kStackOffset * ScreenRate.load());
    const auto hidden = [&](const QPoint& at) -> QMessageBox* {
        // A corner less than a step above or left of the box's own is as good as hidden.
        const QRect zone(at - QPoint(step - 1, step - 1),
                         box->frameGeometry().size() + QSize(step - 1, step - 1));
        for (const auto& [key, other] : g_boxes) {
            if (other && other != box && other->isVisible() &&
                zone.contains(other->frameGeometry().topLeft())) {
                return other;
            }
        }
        return nullptr;
    };
    QPoint at = box->frameGeometry().topLeft();
    for (size_t moves = 0; moves < g_boxes.size(); ++moves) {
        QMessageBox* below = hidden(at);
        if (below == nullptr) {
            break;
        }
        at = below->frameGeometry().topLeft() + QPoint(step, step);
    }
    if (at != box->frameGeometry().topLeft()) {
        box->move(at);
    }
}

void ShowNotice(const FailureNotice& notice)
{
    QPointer<QMessageBox>& box = g_boxes[notice.key];
    if (notice.update) {
        if (!box.isNull()) {
            FillMessageBox(box, QString::fromStdString(notice.title), QString::fromStdString(notice.text));
        }
        return;
    }
    const bool opened = box.isNull();
    if (opened) {
        box = MessageBox();
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->addButton(QMessageBox::Ok);
    }
    FillMessageBox(box, QString::fromStdString(notice.title), QString::fromStdString(notice.text));
    ShowMessageBox(box);
    // An open box keeps its place: only its text changes.
    if (opened) {
        PlaceApart(box);
    }
}

} // namespace

void InstallFailureNoticeBoxes()
{
    SetFailureNoticeSink([](const FailureNotice& notice) {
        RunOnGui(QCoreApplication::instance(), [notice] { ShowNotice(notice); });
    });
}

QMessageBox* FailureNoticeBox(const char* key)
{
    auto it = g_boxes.find(key);
    return it == g_boxes.end() ? nullptr : it->second.data();
}

} // namespace tolvi
