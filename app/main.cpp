#include "Desktop.h"
#include "PlatformEventPump.h"
#include "SkinControls.h"
#include "TForm1.h"
#include "TForm2.h"
#include "TForm3.h"
#include "ToolkitSetup.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

enum class Command { Run, Copy, Help, Version };

constexpr char kSynopsis[] = "pipetto [--copy | --help | --version]";

// Ends the program with a one-line error: English on stderr, and in German
// where the user sees no terminal (a window program on Windows).
int Fail(const std::string &english, const QString &german) {
    std::fprintf(stderr, "pipetto: %s\n", english.c_str());
    platform::showErrorMessage(german.toStdString());
    return EXIT_FAILURE;
}

// The command the arguments ask for; nullopt after an error has been reported.
std::optional<Command> ParseArguments(int argc, char *argv[]) {
    if (argc == 1)
        return Command::Run;
    const std::string_view first = argv[1];
    // X session managers restart a program with Qt's own "-session <id>", which Qt takes.
    if (argc == 3 && first == "-session")
        return Command::Run;
    std::optional<Command> command;
    if (first == "--copy")
        command = Command::Copy;
    else if (first == "--help")
        command = Command::Help;
    else if (first == "--version")
        command = Command::Version;
    if (command && argc == 2)
        return command;
    const char *unexpected = command ? argv[2] : argv[1];
    Fail(std::string("unknown argument \"") + unexpected + "\" (usage: " + kSynopsis + ")",
         QStringLiteral("Unbekanntes Argument „%1“. Aufruf: %2")
             .arg(QString::fromLocal8Bit(unexpected), QString::fromLatin1(kSynopsis)));
    return std::nullopt;
}

void PrintHelp() {
    std::printf("usage: %s\n\n"
                "Without arguments, starts the colour picker.\n"
                "  --copy     asks the running Pipetto to copy its current colour text,\n"
                "             as Ctrl+A does (for a shortcut of the desktop)\n"
                "  --help     shows this text\n"
                "  --version  shows the version\n",
                kSynopsis);
}

// Said once, whichever connection to the display is lost first: Qt's or the platform's.
void SayDisplayLost() {
    static bool said = false;
    if (said)
        return;
    said = true;
    const char *display = std::getenv("DISPLAY");
    std::fprintf(stderr, "pipetto: lost the connection to the X display \"%s\"; ending\n",
                 display ? display : "");
}

} // namespace

int main(int argc, char *argv[]) {
    // From the first instruction on, a request to end (SIGTERM...) waits for
    // the picker to end in order.
    platform::holdEndRequests();
    // Before Qt loads a plugin: no library from the folder the program was started from.
    platform::restrictLibrarySearch();
    const std::optional<Command> command = ParseArguments(argc, argv);
    // The commands end by themselves; a request to end takes its usual course.
    if (command != Command::Run)
        platform::releaseEndRequests();
    if (!command)
        return EXIT_FAILURE;
    switch (*command) {
    case Command::Help:
        PrintHelp();
        return EXIT_SUCCESS;
    case Command::Version:
        std::printf("pipetto %s\n", PIPETTO_VERSION);
        return EXIT_SUCCESS;
    case Command::Copy:
        return desktop::RequestCopyFromRunningProgram(argc, argv);
    case Command::Run:
        break;
    }

    // Qt aborts when it finds no display, and paints garbage on screens it
    // cannot draw on; check first and say so in one line.
    std::string error;
    std::unique_ptr<platform::Platform> platform = platform::createPlatform(nullptr, error);
    if (!platform || !platform->canDrawWindows(error))
        return Fail(error,
                    QStringLiteral("Pipetto kann nicht starten: %1").arg(QString::fromStdString(error)));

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
    // The platform gone too, the key grab and the clipboard go back at once.
    const std::function<bool()> toolkitDisplayBroken = ToolkitDisplayBroken(application);
    const DisplayBreakHandler displayBreak(toolkitDisplayBroken, [&platform] {
        SayDisplayLost();
        platform.reset();
    });
    QApplication::setApplicationName(QStringLiteral("Pipetto"));
    QApplication::setApplicationVersion(QStringLiteral(PIPETTO_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/pipetto-48.png")));
    KeepNoToolkitSettings();
    if (!LoadGermanStandardTexts(application))
        std::fprintf(stderr,
                     "pipetto: Qt's German translation (qtbase_de.qm) not found; its dialogs stay English\n");
    platform::PlatformEventPump pump(*platform);

    auto *Form1 = new TForm1(*platform);
    auto *Form2 = new TForm2(Form1->skinData(), *platform);
    auto *Form3 = new TForm3(Form1->skinData(), *platform);
    Form1->setAboutWindow(Form2);
    Form1->setGeneratorWindow(Form3);
    Form3->setHintLine([Form1](const QString &hint) { Form1->Status2->setCaption(hint); });

    Form1->show();
    const std::unique_ptr<desktop::Integration> integration = desktop::Integrate(
        Form1->winId(), {[Form1] { return Form1->CopyMemo(); },
                         [Form1](bool fromDesktop) { Form1->SetHotkeyFromDesktop(fromDesktop); }});

    QApplication::exec();
    // Ended by the window's destruction, say, before Qt noticed its connection was gone.
    if (platform->displayLost() || toolkitDisplayBroken())
        SayDisplayLost();

    delete Form3;
    delete Form2;
    delete Form1;
    return 0;
}
