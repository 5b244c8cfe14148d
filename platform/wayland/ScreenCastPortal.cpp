/*
 * Drives the ScreenCast portal over the session bus. Once the portal is registered it checks the
 * cursor modes, then sends CreateSession, SelectSources and Start as requests whose answers reach
 * onResponse. Last, it asks OpenPipeWireRemote for a descriptor and hands it to the started
 * handler. m_step records the request in flight. fail resets it to Idle and reports through
 * failed, ending the asking state if Start's dialog could be open. The session path is set on
 * CreateSession and cleared when the desktop closes the session; it is also what the destructor
 * closes.
 */
#include "ScreenCastPortal.h"

#include "PortalRequest.h"
#include "Registration.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <optional>

namespace platform::wayland {

namespace {

using portal::kPath;
using portal::kService;
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// Option values for the portal; kCursorAsMetadata is also tested as a bit of AvailableCursorModes.
constexpr uint kMonitorSources = 1;
constexpr uint kCursorAsMetadata = 4;
constexpr uint kPersistUntilRevoked = 2;

// Reads a D-Bus structure of two ints; a value that is not a D-Bus argument gives nothing.
std::optional<std::pair<int, int>> intPair(const QVariant &value) {
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    int first = 0;
    int second = 0;
    argument.beginStructure();
    argument >> first >> second;
    argument.endStructure();
    return std::pair{first, second};
}

// The `streams` of Start's results, a(ua{sv}).
std::vector<MonitorStream> monitorStreams(const QVariantMap &results) {
    std::vector<MonitorStream> streams;
    const QVariant list = results.value(QStringLiteral("streams"));
    if (!list.canConvert<QDBusArgument>())
        return streams;
    const QDBusArgument argument = list.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        MonitorStream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.node >> properties;
        argument.endStructure();
        // A missing position counts as 0,0, and a missing size leaves the area empty at that
        // position.
        const auto position = intPair(properties.value(QStringLiteral("position"))).value_or(std::pair{0, 0});
        stream.area = {position.first, position.second, position.first, position.second};
        if (const auto size = intPair(properties.value(QStringLiteral("size")))) {
            stream.area.right += size->first;
            stream.area.bottom += size->second;
        }
        streams.push_back(stream);
    }
    argument.endArray();
    return streams;
}

std::string text(const QString &string) {
    return string.toStdString();
}

} // namespace

ScreenCastPortal::ScreenCastPortal(Handlers handlers, QObject *parent)
    : QObject(parent), m_handlers(std::move(handlers)), m_bus(QDBusConnection::sessionBus()) {}

ScreenCastPortal::~ScreenCastPortal() {
    // Ends the capture at once rather than when the bus notices we are gone.
    if (!m_sessionPath.isEmpty())
        m_bus.send(
            QDBusMessage::createMethodCall(kService, m_sessionPath, kSession, QStringLiteral("Close")));
}

void ScreenCastPortal::start(const std::string &restoreToken, const QString &parentWindow) {
    m_restoreToken = restoreToken;
    m_parentWindow = parentWindow;
    // The token and the parent window are kept for the later steps. A disconnected bus fails at
    // once; otherwise the cursor check waits for portal::whenRegistered.
    if (!m_bus.isConnected()) {
        fail("no D-Bus session bus for the screen-cast portal");
        return;
    }
    portal::whenRegistered(m_bus, this, [this] { checkCursorModes(); });
}

void ScreenCastPortal::checkCursorModes() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kScreenCast << QStringLiteral("AvailableCursorModes");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        // deleteLater frees the watcher after this slot returns; being parented to this object, it
        // also goes with it.
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError()) {
            fail("the desktop offers no screen-cast portal (" + text(reply.error().message()) + ")");
            return;
        }
        // Without the cursor as metadata the pointer's position would be unknown, so setup stops
        // before any session exists.
        if (!(reply.value().variant().toUInt() & kCursorAsMetadata)) {
            fail("the desktop's screen-cast portal does not report the pointer's position");
            return;
        }
        // The handle token travels in the options; the session's path comes back in
        // CreateSession's results.
        request(Step::CreateSession, QStringLiteral("CreateSession"), {},
                {{QStringLiteral("session_handle_token"), portal::newToken(QStringLiteral("screencast"))}});
    });
}

void ScreenCastPortal::request(Step step, const QString &method, QList<QVariant> arguments,
                               QVariantMap options) {
    m_step = step;
    // The options are appended as the last argument, after the method's positional ones.
    arguments.append(options);
    // Only a SelectSources call that carries a stored token gets a second try. withToken is fixed
    // when the call is made, so the retry, sent without the token, fails normally.
    const bool withToken = step == Step::SelectSources && !m_restoreToken.empty();
    portal::callWithResponse(
        m_bus, kScreenCast, method, std::move(arguments), this,
        [this, step](uint response, const QVariantMap &results) { onResponse(step, response, results); },
        [this, method, withToken](const QDBusError &error) {
            if (withToken) {
                // A token the portal cannot take (garbled, an old format): ask without it.
                m_handlers.tokenRefused(text(error.message()));
                m_restoreToken.clear();
                selectSources();
                return;
            }
            fail("the screen-cast portal refused " + text(method) + ": " + text(error.message()));
        });
}

void ScreenCastPortal::onResponse(Step step, uint response, const QVariantMap &results) {
    if (response != portal::kResponseSuccess) {
        // Only "cancelled" is the user's no; any other end is the desktop's failure.
        const bool refused = response == portal::kResponseCancelled;
        // Example: cancelled during Start reads as "not allowed" with refused true; cancelled at
        // CreateSession is also refused, but gets the generic message.
        fail(step == Step::Start && refused
                 ? "screen capture was not allowed"
                 : "the screen-cast portal ended the request (response " + std::to_string(response) + ")",
             refused);
        return;
    }
    switch (step) {
    case Step::CreateSession:
        m_sessionPath = results.value(QStringLiteral("session_handle")).toString();
        // Closed is watched from the moment the session exists, so onSessionClosed can tell a
        // close during setup from one during capture.
        m_bus.connect(kService, m_sessionPath, kSession, QStringLiteral("Closed"), this,
                      SLOT(onSessionClosed()));
        selectSources();
        break;
    case Step::SelectSources:
        // The dialog, if any, comes with Start.
        m_handlers.asking(true);
        request(Step::Start, QStringLiteral("Start"),
                {QVariant::fromValue(QDBusObjectPath(m_sessionPath)), m_parentWindow}, {});
        break;
    case Step::Start:
        m_handlers.asking(false);
        // An empty restore_token is not passed on to tokenReceived.
        if (const QString token = results.value(QStringLiteral("restore_token")).toString(); !token.isEmpty())
            m_handlers.tokenReceived(token.toStdString());
        openPipeWireRemote(results);
        break;
    case Step::Idle:
    case Step::Running:
        break;
    }
}

void ScreenCastPortal::selectSources() {
    // Asks for monitors only, several at once, the pointer as metadata, and a grant kept until
    // revoked; the stored token is added only when there is one.
    QVariantMap options{{QStringLiteral("types"), kMonitorSources},
                        {QStringLiteral("multiple"), true},
                        {QStringLiteral("cursor_mode"), kCursorAsMetadata},
                        {QStringLiteral("persist_mode"), kPersistUntilRevoked}};
    if (!m_restoreToken.empty())
        options.insert(QStringLiteral("restore_token"), QString::fromStdString(m_restoreToken));
    request(Step::SelectSources, QStringLiteral("SelectSources"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionPath))}, options);
}

void ScreenCastPortal::openPipeWireRemote(const QVariantMap &results) {
    std::vector<MonitorStream> streams = monitorStreams(results);
    // With no stream there is nothing to capture, so no remote is opened.
    if (streams.empty()) {
        fail("the screen-cast portal gave no monitor");
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(m_sessionPath)) << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, streams = std::move(streams)](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
                // The reply's descriptor belongs to the QDBusUnixFileDescriptor, which closes it,
                // so a close-on-exec duplicate is what the handler takes over.
                const int fd =
                    reply.isError() ? -1 : fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
                if (fd < 0) {
                    fail("the screen-cast portal gave no PipeWire connection");
                    return;
                }
                // Running is set before started, so a later Closed signal is reported as the
                // capture's end and not as a failure.
                m_step = Step::Running;
                m_handlers.started(fd, streams);
            });
}

void ScreenCastPortal::onSessionClosed() {
    m_sessionPath.clear();
    // A close while running ends a capture; a close at any earlier step fails the setup.
    if (m_step == Step::Running) {
        m_step = Step::Idle;
        m_handlers.closed();
    } else {
        fail("the desktop ended the screen capture");
    }
}

void ScreenCastPortal::fail(const std::string &reason, bool refused) {
    // Only the Start step can have a dialog open, so asking(false) is sent only then, matching the
    // asking(true) sent on SelectSources' response.
    if (m_step == Step::Start)
        m_handlers.asking(false);
    m_step = Step::Idle;
    m_handlers.failed(reason, refused);
}

} // namespace platform::wayland
