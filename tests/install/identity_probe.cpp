// Preloaded into the installed program: once its first window is on screen, prints the
// application name and version the program gave itself, then ends the process.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {

bool anyWindowShown() {
    for (const QWindow *window : QGuiApplication::topLevelWindows())
        if (window->isVisible())
            return true;
    return false;
}

void reportIdentityOnceShown() {
    // Runs inside the application's constructor; main() names the application afterwards.
    auto *poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [] {
        if (!anyWindowShown())
            return;
        std::printf("applicationName=%s\napplicationVersion=%s\n",
                    qUtf8Printable(QCoreApplication::applicationName()),
                    qUtf8Printable(QCoreApplication::applicationVersion()));
        std::fflush(stdout);
        std::_Exit(0);
    });
    poll->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(reportIdentityOnceShown)
