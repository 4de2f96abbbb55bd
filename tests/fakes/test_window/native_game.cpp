// The game of tolvi-test-window as a native Wayland window (QT_QPA_PLATFORM=wayland): the same
// picture, lines and keys as the X11 one, drawn through Qt, since a Wayland client has no place of
// its own on the screen (the compositor places it).

#include "native_game.h"

#include <cstdio>
#include <string>
#include <utility>

#include <QBackingStore>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>

// Xlib's macros clash with Qt's: included last, for the names of keysyms only.
#include <X11/Xlib.h>

namespace {

void Say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

class Game : public QRasterWindow {
public:
    Game(unsigned long (*where)(int, int), QString line) : m_where(where), m_line(std::move(line)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_picture.size() != size()) {
            m_picture = QImage(size(), QImage::Format_RGB32);
            for (int y = 0; y < m_picture.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(m_picture.scanLine(y));
                for (int x = 0; x < m_picture.width(); ++x) {
                    line[x] = 0xFF000000U | static_cast<QRgb>(m_where(x, y));
                }
            }
            if (!m_line.isEmpty()) {
                QPainter text(&m_picture);
                const QRect band = LineBand(m_picture.size());
                text.fillRect(band, Qt::white);
                QFont font;
                font.setFamilies({QStringLiteral("Noto Sans CJK JP"), QStringLiteral("DejaVu Sans")});
                font.setPixelSize(band.height() / 2);
                text.setFont(font);
                text.setPen(Qt::black);
                text.drawText(band, Qt::AlignCenter, m_line);
            }
        }
        QPainter painter(this);
        painter.drawImage(0, 0, m_picture);
    }
    void exposeEvent(QExposeEvent* event) override
    {
        QRasterWindow::exposeEvent(event);
        // Painted and handed to the compositor once it is exposed.
        if (isExposed() && !m_said) {
            m_said = true;
            Say("window shown");
        }
    }
    void focusInEvent(QFocusEvent*) override { Say("focus in"); }
    void focusOutEvent(QFocusEvent*) override { Say("focus out"); }
    void keyPressEvent(QKeyEvent* event) override
    {
        // On Wayland Qt gives the key's keysym as its native virtual key.
        const char* name = XKeysymToString(static_cast<KeySym>(event->nativeVirtualKey()));
        Say(std::string("key ") + (name != nullptr ? name : "?"));
    }

private:
    // Where the line goes: clear of the corners and the middle, which tell where the picture
    // stands (FindGamePicture).
    static QRect LineBand(QSize size)
    {
        return QRect(size.width() / 10, size.height() / 10, size.width() * 8 / 10, size.height() / 6);
    }

    unsigned long (*m_where)(int, int);
    QString m_line;
    QImage m_picture;
    bool m_said = false;
};

} // namespace

int RunNativeGame(int argc, char** argv, int width, int height, bool fullscreen,
                  unsigned long (*where)(int, int), const char* line)
{
    QGuiApplication::setDesktopFileName("tolvi-test-game");
    QGuiApplication app(argc, argv);
    Game game(where, QString::fromUtf8(line));
    game.setTitle("tolvi-test-game");
    game.resize(width, height);
    if (fullscreen) {
        game.showFullScreen();
    } else {
        game.show();
    }
    return app.exec();
}
