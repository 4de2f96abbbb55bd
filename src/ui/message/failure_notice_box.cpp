/*
 * Shows failure notices as message boxes, one per key: the installed sink moves each notice to the
 * GUI thread, where a repeated key refills its open box instead of stacking another.
 */
#include "ui/message/failure_notice_box.h"

#include "core/failure_notice.h"
#include "ui/message/message.h"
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

void ShowNotice(const FailureNotice& notice)
{
    QPointer<QMessageBox>& box = g_boxes[notice.key];
    // An update only rewrites a box that is still open; after the user closed it, the update is
    // dropped.
    if (notice.update) {
        if (!box.isNull()) {
            FillMessageBox(box, QString::fromStdString(notice.title), QString::fromStdString(notice.text));
        }
        return;
    }
    if (box.isNull()) {
        box = MessageBox();
        // Closing deletes the box, which nulls the QPointer in the map, so the next notice builds
        // a new one.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->addButton(QMessageBox::Ok);
    }
    // An open box keeps its place: only its text changes.
    FillMessageBox(box, QString::fromStdString(notice.title), QString::fromStdString(notice.text));
    ShowMessageBox(box);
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
    // Uses find, since operator[] would add an entry for an unknown key.
    auto it = g_boxes.find(key);
    return it == g_boxes.end() ? nullptr : it->second.data();
}

} // namespace tolvi
