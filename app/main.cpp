#include "PlatformEventPump.h"
#include "TForm1.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>

int main(int argc, char *argv[]) {
    // Qt aborts when it finds no display; check first and say so in one line.
    std::string error;
    std::unique_ptr<platform::Platform> platform = platform::createPlatform(nullptr, error);
    if (!platform) {
        std::fprintf(stderr, "pipetto: %s\n", error.c_str());
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pipetto"));
    QApplication::setApplicationVersion(QStringLiteral(PIPETTO_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/pipetto-48.png")));
    platform::PlatformEventPump pump(*platform);

    auto *Form1 = new TForm1(*platform);
    // About and generator windows follow here as they are built.

    const QRect desktop = Form1->screen()->geometry();
    Form1->move(desktop.x() + std::max(0, (desktop.width() - Form1->width()) / 2),
                desktop.y() + std::max(0, (desktop.height() - Form1->height()) / 2));
    Form1->show();
    QApplication::exec();

    delete Form1;
    return 0;
}
