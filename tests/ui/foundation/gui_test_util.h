#pragma once

#include "ui/message/message.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QThread>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tolvi::test {

// Runs the GUI event loop until `done` holds or 20 s have passed; returns `done()`.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// "x,y wxh", for a failure's message.
inline std::string Describe(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Records every box shown through the message layer; optionally answers it with a button text.
class BoxCatcher {
public:
    explicit BoxCatcher(QString answer = {}) : m_answer(std::move(answer))
    {
        SetMessageBoxShownHook([this](QMessageBox* box) {
            Seen.push_back(Shown{box, box->windowTitle(), box->text(), ButtonTexts(box)});
            if (!m_answer.isEmpty()) {
                ClickMessageBoxButton(box, m_answer);
            }
        });
    }
    ~BoxCatcher() { SetMessageBoxShownHook({}); }

    struct Shown {
        QPointer<QMessageBox> box;
        QString title;
        QString text;
        QStringList buttons;
    };
    std::vector<Shown> Seen;

private:
    static QStringList ButtonTexts(QMessageBox* box)
    {
        QStringList out;
        for (auto* b : box->buttons()) {
            out << b->text();
        }
        return out;
    }
    QString m_answer;
};

} // namespace tolvi::test
