/*
 * Reads its settings from the environment once, then installs a hook that logs each shown message
 * box and may queue a press of one of its buttons.
 */
#include "test_probe.h"

#include "ui/message/message.h"

#include <QAbstractButton>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace tolvi {

void InstallTestProbe()
{
    const QString path = qEnvironmentVariable("TOLVI_TEST_PROBE");
    if (path.isEmpty()) {
        return;
    }
    QMap<QString, QString> answers;
    for (const QString& pair :
         qEnvironmentVariable("TOLVI_TEST_BOX_ANSWERS").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Splits at the first '=': "A=B=C" gives title "A" and button "B=C". An entry with no '='
        // or an empty title is dropped, and a repeated title keeps its last button.
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0) {
            answers.insert(pair.left(eq), pair.mid(eq + 1));
        }
    }
    // Captured by value, as the hook runs after this function has returned.
    SetMessageBoxShownHook([path, answers](QMessageBox* box) {
        QJsonArray buttons;
        for (QAbstractButton* button : box->buttons()) {
            buttons.append(button->text());
        }
        const QJsonObject line{{"title", box->windowTitle()}, {"text", box->text()}, {"buttons", buttons}};
        QFile file(path);
        if (file.open(QIODevice::Append)) {
            file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
        // Closing flushes the line before an answer is queued; a failed open loses only the line,
        // not the answer.
        file.close();
        const auto answer = answers.constFind(box->windowTitle());
        if (answer != answers.constEnd()) {
            // After the current event, as a user's click would come.
            QTimer::singleShot(0, box, [box = QPointer<QMessageBox>(box), text = *answer] {
                ClickMessageBoxButton(box.data(), text);
            });
        }
    });
}

} // namespace tolvi
