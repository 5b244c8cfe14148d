#include "GlobalShortcutsPortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QRandomGenerator>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kCopyShortcutId = QStringLiteral("copy");

// One shortcut as BindShortcuts takes it: (sa{sv}).
struct Shortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Tokens only need to be unique among this connection's requests.
QString NewToken() {
    return QStringLiteral("pipetto%1").arg(QRandomGenerator::global()->generate());
}

} // namespace

Q_DECLARE_METATYPE(Shortcut)

GlobalShortcutsPortal::GlobalShortcutsPortal(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus) {
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
}

void GlobalShortcutsPortal::bind(const QString &parentWindow) {
    if (!m_bus.isConnected()) {
        fail(QStringLiteral("no session D-Bus"));
        return;
    }
    m_parentWindow = parentWindow;
    m_step = Step::CheckingVersion;
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kShortcutsInterface << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &GlobalShortcutsPortal::onVersion);
}

void GlobalShortcutsPortal::onVersion(QDBusPendingCallWatcher *watcher) {
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    const QList<QVariant> values = reply.arguments();
    if (reply.type() != QDBusMessage::ReplyMessage || values.isEmpty() ||
        values.first().value<QDBusVariant>().variant().toUInt() < 1) {
        fail(QStringLiteral("the desktop offers no global shortcuts"));
        return;
    }
    createSession();
}

void GlobalShortcutsPortal::createSession() {
    m_step = Step::CreatingSession;
    const QVariantMap options{{QStringLiteral("handle_token"), NewToken()},
                              {QStringLiteral("session_handle_token"), NewToken()}};
    callWithRequest(QStringLiteral("CreateSession"), {options},
                    options.value(QStringLiteral("handle_token")).toString());
}

void GlobalShortcutsPortal::bindShortcuts() {
    m_step = Step::Binding;
    const QList<Shortcut> shortcuts{
        {kCopyShortcutId,
         {{QStringLiteral("description"),
           QStringLiteral("Farbe unter dem Mauszeiger in die Zwischenablage kopieren")},
          {QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+a")}}}};
    const QString token = NewToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token}};
    callWithRequest(QStringLiteral("BindShortcuts"),
                    {QVariant::fromValue(m_session), QVariant::fromValue(shortcuts), m_parentWindow, options},
                    token);
}

void GlobalShortcutsPortal::callWithRequest(const QString &method, const QList<QVariant> &arguments,
                                            const QString &token) {
    // The portal names the request object after our connection and the token;
    // listening before the call means no Response can slip past.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    m_requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    m_bus.connect(kPortalService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(onRequestResponse(uint, QVariantMap)));

    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                if (finished->isError())
                    fail(QStringLiteral("the desktop refused global shortcuts (%1: %2)")
                             .arg(method, finished->error().message()));
            });
}

void GlobalShortcutsPortal::onRequestResponse(uint response, const QVariantMap &results) {
    unsubscribeRequest();
    if (response != 0) {
        fail(response == 1 ? QStringLiteral("the global shortcut was not allowed")
                           : QStringLiteral("the desktop could not set up the global shortcut"));
        return;
    }
    if (m_step == Step::CreatingSession) {
        // The portal interface types it as a string; some portals send an object path.
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        const QString path =
            handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
        if (path.isEmpty()) {
            fail(QStringLiteral("the desktop opened no shortcut session"));
            return;
        }
        m_session = QDBusObjectPath(path);
        m_bus.connect(kPortalService, path, QStringLiteral("org.freedesktop.portal.Session"),
                      QStringLiteral("Closed"), this, SLOT(onSessionClosed()));
        m_bus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                      SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        bindShortcuts();
        return;
    }
    if (m_step == Step::Binding) {
        m_step = Step::Bound;
        emit bound();
    }
}

void GlobalShortcutsPortal::onActivated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong,
                                        const QVariantMap &) {
    if (m_step == Step::Bound && session == m_session && shortcutId == kCopyShortcutId)
        emit activated();
}

void GlobalShortcutsPortal::onSessionClosed() {
    fail(QStringLiteral("the desktop ended the global shortcut"));
}

void GlobalShortcutsPortal::fail(const QString &reason) {
    if (m_step == Step::Failed)
        return;
    unsubscribeRequest();
    m_step = Step::Failed;
    emit unavailable(reason);
}

void GlobalShortcutsPortal::unsubscribeRequest() {
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(kPortalService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(onRequestResponse(uint, QVariantMap)));
    m_requestPath.clear();
}
