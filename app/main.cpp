#include "PlatformEventPump.h"
#include "SkinControls.h"
#include "TForm1.h"
#include "TForm2.h"
#include "TForm3.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[]) {
    // Qt aborts when it finds no display; check first and say so in one line.
    std::string error;
    std::unique_ptr<platform::Platform> platform = platform::createPlatform(nullptr, error);
    if (!platform) {
        std::fprintf(stderr, "pipetto: %s\n", error.c_str());
        return 1;
    }

#ifndef _WIN32
    // The backends speak X11 (through Xwayland on a Wayland session): the
    // window must too, to stay on top and sit where the screen says it is.
    qputenv("QT_QPA_PLATFORM", "xcb");
#endif
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pipetto"));
    QApplication::setApplicationVersion(QStringLiteral(PIPETTO_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/pipetto-48.png")));
    platform::PlatformEventPump pump(*platform);

    auto *Form1 = new TForm1(*platform);
    auto *Form2 = new TForm2(Form1->skinData(), *platform);
    auto *Form3 = new TForm3(Form1->skinData());
    Form1->setAboutWindow(Form2);
    Form1->setGeneratorWindow(Form3);
    Form3->setHintLine([Form1](const QString &hint) { Form1->Status2->setCaption(hint); });

    Form1->show();
    QApplication::exec();

    delete Form3;
    delete Form2;
    delete Form1;
    return 0;
}
