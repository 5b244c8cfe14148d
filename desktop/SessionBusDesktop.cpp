#include "CopyService.h"
#include "Desktop.h"
#include "GlobalShortcutsPortal.h"
#include "wayland/WaylandPlatform.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>
#include <cstdlib>

namespace desktop {

int RequestCopyFromRunningProgram(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    QString error;
    const bool copied = RequestCopy(QDBusConnection::sessionBus(), error);
    if (!copied)
        std::fprintf(stderr, "pipetto: %s\n", qPrintable(error));
    std::fflush(stdout);
    std::fflush(stderr);
    // Qt tears its types down at exit while its D-Bus thread may still handle
    // what the bus sends, and complains about it on stderr; nothing is left to do.
    std::_Exit(copied ? EXIT_SUCCESS : EXIT_FAILURE);
}

namespace {

class SessionBusIntegration final : public Integration {
public:
    SessionBusIntegration(std::uintptr_t window, Hooks hooks)
        : m_hooks(std::move(hooks)), m_copyService(m_hooks.copy), m_shortcuts(QDBusConnection::sessionBus()) {
        QString error;
        if (!m_copyService.serve(error))
            std::fprintf(stderr, "pipetto: %s\n", qPrintable(error));
        // On Wayland the X11 grab sees keys only while an X11 window has the focus.
        if (!platform::wayland::isWaylandSession())
            return;
        QObject::connect(&m_shortcuts, &GlobalShortcutsPortal::activated, [this] { m_hooks.copy(); });
        QObject::connect(&m_shortcuts, &GlobalShortcutsPortal::bound,
                         [this] { m_hooks.hotkeyFromDesktop(true); });
        QObject::connect(&m_shortcuts, &GlobalShortcutsPortal::unavailable, [this](const QString &reason) {
            std::fprintf(stderr,
                         "pipetto: %s; Ctrl+A works only while an X11 window has the focus "
                         "(a desktop shortcut can run \"pipetto --copy\")\n",
                         qPrintable(reason));
            m_hooks.hotkeyFromDesktop(false);
        });
        m_shortcuts.bind(QStringLiteral("x11:%1").arg(window, 0, 16));
    }

private:
    Hooks m_hooks;
    CopyService m_copyService;
    GlobalShortcutsPortal m_shortcuts;
};

} // namespace

std::unique_ptr<Integration> Integrate(std::uintptr_t window, Hooks hooks) {
    return std::make_unique<SessionBusIntegration>(window, std::move(hooks));
}

} // namespace desktop
