#include "PlatformEventPump.h"
#include "SkinControls.h"
#include "TForm1.h"
#include "TForm2.h"
#include "TForm3.h"

#include <QApplication>

#include <cstdio>
#include <vector>

int main(int argc, char *argv[]) {
    // Qt aborts when it finds no display, and paints garbage on screens it
    // cannot draw on; check first and say so in one line.
    std::string error;
    std::unique_ptr<platform::Platform> platform = platform::createPlatform(nullptr, error);
    if (!platform || !platform->canDrawWindows(error)) {
        std::fprintf(stderr, "pipetto: %s\n", error.c_str());
        return 1;
    }

    // The windows must appear where the platform reads the screen, whatever
    // QT_QPA_PLATFORM says. Given as the last argument it wins over the
    // environment, which the programs we start keep unchanged.
    std::vector<char *> arguments(argv, argv + argc);
    char platformOption[] = "-platform";
    arguments.push_back(platformOption);
    arguments.push_back(const_cast<char *>(platform::toolkitPlatformName()));
    arguments.push_back(nullptr);
    int argumentCount = int(arguments.size()) - 1;

    QApplication application(argumentCount, arguments.data());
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
