// Generates every built-in picture and sound into the folder given as the only argument.

#include "generate.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <assets folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (const char* sub : {"icon", "background", "other", "svg"}) {
        QDir().mkpath(out + "/" + sub);
    }
    assets::GenerateIcons(out);
    assets::GenerateArt(out);
    assets::GenerateMedia(out);
    return 0;
}
