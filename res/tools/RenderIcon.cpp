// Writes the program icon as a PNG of the given size, for installing where
// desktops look for it. Usage: orv-render-icon SIZE OUTPUT.png
#include <cstdio>

#include <QGuiApplication>
#include <QPixmap>
#include <QString>

#include "Images.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    bool number = false;
    const int size = args.size() == 3 ? args[1].toInt(&number) : 0;
    if (!number || size <= 0) {
        std::fprintf(stderr, "usage: orv-render-icon SIZE OUTPUT.png\n");
        return 2;
    }
    const QPixmap pixmap = AppIcon().pixmap(size, size);
    if (pixmap.width() != size || !pixmap.save(args[2], "PNG")) {
        std::fprintf(stderr, "orv-render-icon: cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    return 0;
}
