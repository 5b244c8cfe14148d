/*
 * Binds one global shortcut through the desktop portal as a chain of asynchronous steps recorded
 * in m_step. bind hands checkVersion to portal::whenRegistered; checkVersion reads the interface
 * version; createSession and bindShortcuts each go through callWithRequest, and onRequestResponse
 * moves from one step to the next. Once bound, Activated signals for this session and shortcut id
 * become activated(), and ShortcutsChanged records whether the shortcut was announced. Any
 * failure, the desktop closing the session included, goes through fail, which closes an open
 * session and emits unavailable; after that, later responses and failures are ignored.
 */
#include "GlobalShortcutsPortal.h"

#include "PortalRequest.h"
#include "Registration.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <algorithm>

namespace {

using portal::kPath;
using portal::kService;
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// BindShortcuts, Activated and ShortcutsChanged all meet on this id.
const QString kCopyShortcutId = QStringLiteral("copy");

// One shortcut as BindShortcuts takes it: (sa{sv}).
struct Shortcut {
    QString id;
    QVariantMap properties;
};

// Writes a D-Bus structure of a string and a string-to-variant map, matching (sa{sv}).
QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Must mirror the writer field by field; it decodes the list that ShortcutsChanged carries.
const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// Lets QVariant::fromValue and value carry a Shortcut.
Q_DECLARE_METATYPE(Shortcut)

GlobalShortcutsPortal::GlobalShortcutsPortal(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus) {
    // Registering both the struct and its list lets QDBusArgument marshal the BindShortcuts list
    // and demarshal the ShortcutsChanged one.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
}

void GlobalShortcutsPortal::bind(const QString &parentWindow) {
    // Without a connection the failure is emitted from inside bind, before any step starts.
    if (!m_bus.isConnected()) {
        fail(QStringLiteral("no session D-Bus"));
        return;
    }
    m_parentWindow = parentWindow;
    m_step = Step::CheckingVersion;
    portal::whenRegistered(m_bus, this, [this] { checkVersion(); });
}

void GlobalShortcutsPortal::checkVersion() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Properties.Get takes the interface name and the property name; the reply wraps the version
    // in a variant.
    get << kShortcutsInterface << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &GlobalShortcutsPortal::onVersion);
}

void GlobalShortcutsPortal::onVersion(QDBusPendingCallWatcher *watcher) {
    // Deferred, so the watcher is not destroyed while it emits finished.
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    const QList<QVariant> values = reply.arguments();
    // An error reply, an empty reply and version 0 all count as no shortcuts; a value that does
    // not convert to uint reads as 0.
    if (reply.type() != QDBusMessage::ReplyMessage || values.isEmpty() ||
        values.first().value<QDBusVariant>().variant().toUInt() < 1) {
        fail(QStringLiteral("the desktop offers no global shortcuts"));
        return;
    }
    createSession();
}

void GlobalShortcutsPortal::createSession() {
    m_step = Step::CreatingSession;
    callWithRequest(QStringLiteral("CreateSession"),
                    {QVariantMap{{QStringLiteral("session_handle_token"), portal::newToken(QStringLiteral("shortcuts"))}}});
}

void GlobalShortcutsPortal::bindShortcuts() {
    m_step = Step::Binding;
    // One entry: the copy id with a German description and a preferred trigger.
    const QList<Shortcut> shortcuts{
        {kCopyShortcutId,
         {{QStringLiteral("description"),
           QStringLiteral("Farbe unter dem Mauszeiger in die Zwischenablage kopieren")},
          {QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+a")}}}};
    // In order: the session handle, the shortcuts, the parent window as given to bind, and empty
    // options.
    callWithRequest(
        QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(m_session), QVariant::fromValue(shortcuts), m_parentWindow, QVariantMap()});
}

void GlobalShortcutsPortal::callWithRequest(const QString &method, const QList<QVariant> &arguments) {
    // Both steps share one response handler, which tells them apart by m_step; a call error goes
    // straight to fail, naming the method.
    portal::callWithResponse(
        m_bus, kShortcutsInterface, method, arguments, this,
        [this](uint response, const QVariantMap &results) { onRequestResponse(response, results); },
        [this, method](const QDBusError &error) {
            fail(
                QStringLiteral("the desktop refused global shortcuts (%1: %2)").arg(method, error.message()));
        });
}

void GlobalShortcutsPortal::onRequestResponse(uint response, const QVariantMap &results) {
    // After fail, a late response to a request still in flight is dropped.
    if (m_step == Step::Failed)
        return;
    // GNOME 48.0 answers "ended otherwise" even after it bound the shortcut
    // and announced it: the announcement counts, the user's no still does.
    if (m_step == Step::Binding && m_announced && response != portal::kResponseCancelled)
        response = portal::kResponseSuccess;
    if (response != portal::kResponseSuccess) {
        fail(response == portal::kResponseCancelled
                 ? QStringLiteral("the global shortcut was not allowed")
                 : QStringLiteral("the desktop could not set up the global shortcut"));
        return;
    }
    if (m_step == Step::CreatingSession) {
        // The portal interface types it as a string; some portals send an object path.
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        // An object path and a string holding the same path give the same result.
        const QString path =
            handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
        // A missing handle converts to an empty string and ends here.
        if (path.isEmpty()) {
            fail(QStringLiteral("the desktop opened no shortcut session"));
            return;
        }
        m_session = QDBusObjectPath(path);
        // Subscribing before BindShortcuts lets a ShortcutsChanged sent during binding set
        // m_announced, which the Binding response check reads.
        m_bus.connect(kService, path, kSessionInterface, QStringLiteral("Closed"), this,
                      SLOT(onSessionClosed()));
        m_bus.connect(kService, kPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                      SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        // Taken as the whole message, so the argument count and session can be checked before
        // demarshalling.
        m_bus.connect(kService, kPath, kShortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                      SLOT(onShortcutsChanged(QDBusMessage)));
        bindShortcuts();
        return;
    }
    // Only Binding advances; a response in any other step does nothing more.
    if (m_step == Step::Binding) {
        m_step = Step::Bound;
        emit bound();
    }
}

void GlobalShortcutsPortal::onActivated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong,
                                        const QVariantMap &) {
    // Activations of other sessions or ids, or before the shortcut is bound, are ignored.
    if (m_step == Step::Bound && session == m_session && shortcutId == kCopyShortcutId)
        emit activated();
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    // Signals for other sessions or with another argument count leave m_announced as it was.
    if (arguments.size() != 2 || arguments[0].value<QDBusObjectPath>() != m_session)
        return;
    QList<Shortcut> shortcuts;
    arguments[1].value<QDBusArgument>() >> shortcuts;
    // Recomputed on every signal, so a later list without the copy id clears it.
    m_announced = std::any_of(shortcuts.begin(), shortcuts.end(),
                              [](const Shortcut &shortcut) { return shortcut.id == kCopyShortcutId; });
}

void GlobalShortcutsPortal::onSessionClosed() {
    // Ended by the desktop: nothing left to close.
    forgetSession();
    fail(QStringLiteral("the desktop ended the global shortcut"));
}

void GlobalShortcutsPortal::forgetSession() {
    // An empty path means no session, so a second call returns at once.
    if (m_session.path().isEmpty())
        return;
    // Only Closed is dropped; Activated and ShortcutsChanged stay connected, and their handlers
    // find no matching session once m_session is reset.
    m_bus.disconnect(kService, m_session.path(), kSessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed()));
    m_session = QDBusObjectPath();
}

void GlobalShortcutsPortal::fail(const QString &reason) {
    if (m_step == Step::Failed)
        return;
    // Set before closing, so responses that still arrive end in the early returns.
    m_step = Step::Failed;
    // A session without its shortcut would stay open at the desktop for as
    // long as the program runs.
    if (!m_session.path().isEmpty()) {
        // Sent without waiting for a reply.
        m_bus.send(QDBusMessage::createMethodCall(kService, m_session.path(), kSessionInterface,
                                                  QStringLiteral("Close")));
        forgetSession();
    }
    emit unavailable(reason);
}
