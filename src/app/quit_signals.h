#pragma once

// SIGTERM and SIGINT end the program the normal way: the signal handler only writes a byte to a
// pipe; a socket notifier on the GUI thread reads it and leaves the event loop, and the usual
// shut-down follows.

#include <QObject>

class QSocketNotifier;

namespace tolvi {

class QuitSignals : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(QuitSignals)

public:
    // Installs the handlers (GUI thread, once, after the Qt application exists).
    explicit QuitSignals(QObject* parent = nullptr);

    // True once a quit signal has been received: main then skips the event loop when the signal
    // came during start-up.
    static bool Requested();

private:
    void OnSignal();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tolvi
