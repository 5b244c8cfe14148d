#include "ToolkitSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QThread>
#include <QTranslator>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include <cstdlib>

namespace {

std::function<bool()> g_isDisplayBroken;
std::function<void()> g_onDisplayBroken;
QtMessageHandler g_previousHandler = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    // Other threads go on with their own work; the main thread is where Qt ends the process.
    const QCoreApplication *application = QCoreApplication::instance();
    if (g_isDisplayBroken && application && QThread::currentThread() == application->thread() &&
        g_isDisplayBroken()) {
        g_onDisplayBroken();
        std::exit(EXIT_SUCCESS);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

bool LoadGermanStandardTexts(QCoreApplication &application) {
    const QString folders[] = {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
    };
    auto *translator = new QTranslator(&application);
    for (const QString &folder : folders) {
        if (translator->load(QStringLiteral("qtbase_de"), folder))
            return QCoreApplication::installTranslator(translator);
    }
    delete translator;
    return false;
}

void KeepNoToolkitSettings() {
    // Qt's user settings are files under this folder; below /dev/null nothing
    // can be read, and no folder can be created to write into. (Where the
    // native format is the Windows registry, the path does not apply.)
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
}

DisplayBreakHandler::DisplayBreakHandler(std::function<bool()> isBroken, std::function<void()> onBroken) {
    g_isDisplayBroken = std::move(isBroken);
    g_onDisplayBroken = std::move(onBroken);
    m_previous = qInstallMessageHandler(handleMessage);
    g_previousHandler = m_previous;
}

DisplayBreakHandler::~DisplayBreakHandler() {
    qInstallMessageHandler(m_previous);
    g_isDisplayBroken = nullptr;
    g_onDisplayBroken = nullptr;
}

std::function<bool()> ToolkitDisplayBroken(QGuiApplication &application) {
#if QT_CONFIG(xcb)
    if (const auto *x11 = application.nativeInterface<QNativeInterface::QX11Application>())
        return [connection = x11->connection()] {
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            return xcb_connection_has_error(connection) != 0;
        };
#endif
    Q_UNUSED(application);
    return [] { return false; };
}
