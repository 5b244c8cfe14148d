/*
 * Serves the Copy method on the session bus under a named connection of its own, and calls it from
 * another process. serve connects and calls publish, which exports the object and queues for the
 * service name. A Disconnected signal from the bus library reaches onBusLost, which starts a
 * single-shot timer; reconnect retries with growing delays until a new connection lets publish run
 * again. Copy runs the callback given at construction and answers a bus caller with an error when
 * it returns false. RequestCopy is the calling side and blocks for the reply.
 */
#include "CopyService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Long enough for a busy machine, short enough for a key binding that must not hang.
constexpr int kCopyReplyTimeoutMs = 5000;

// The service's own connection, so that a lost bus can be left and joined anew.
constexpr char kConnectionName[] = "pipetto-copy-service";

// Joining a restarted bus again: 100 ms, doubling up to every 5 s.
constexpr int kFirstRetryMs = 100;
// Doubling from 100 ms gives delays of 100, 200, 400, 800, 1600 and 3200 ms, then 5000 ms for
// every later try.
constexpr int kLongestRetryMs = 5000;

// The last error message is appended in parentheses only when there is one.
QString NoBusReason(const QDBusConnection &bus) {
    const QString detail = bus.lastError().message();
    return QStringLiteral("no session D-Bus") +
           (detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail));
}

QDBusConnection ConnectToSessionBus() {
    // A connection of that name that is still known is the lost one.
    QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(kConnectionName));
}

// The bus library tells its own connection, and whoever listens, that the bus is gone.
bool WatchForLoss(QDBusConnection &bus, QObject *receiver, bool watch) {
    const QString path = QStringLiteral("/org/freedesktop/DBus/Local");
    const QString interface = QStringLiteral("org.freedesktop.DBus.Local");
    const QString name = QStringLiteral("Disconnected");
    // An empty service matches the signal from any sender; unwatching must pass the same arguments
    // as watching, or the match stays.
    return watch ? bus.connect(QString(), path, interface, name, receiver, SLOT(onBusLost()))
                 : bus.disconnect(QString(), path, interface, name, receiver, SLOT(onBusLost()));
}

void Say(const QString &line) {
    std::fprintf(stderr, "pipetto: %s\n", qPrintable(line));
}

} // namespace

// m_bus starts with an empty connection name, which is not connected, so the destructor
// unregisters nothing when serve never ran.
CopyService::CopyService(std::function<bool()> copy, QObject *parent)
    : QObject(parent), m_copy(std::move(copy)), m_bus(QString()), m_retry(new QTimer(this)) {
    // Single-shot, so onBusLost and each failed reconnect schedule the next try themselves, which
    // lets the delay grow.
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &CopyService::reconnect);
}

CopyService::~CopyService() {
    // Unregistering needs a live connection; a lost one is only dropped by the disconnect below.
    if (m_bus.isConnected()) {
        WatchForLoss(m_bus, this, false);
        m_bus.unregisterService(QLatin1String(kCopyServiceName));
        m_bus.unregisterObject(QLatin1String(kCopyObjectPath));
    }
    // Runs whether or not the connection is up, so a lost named connection is still removed.
    QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
}

bool CopyService::serve(QString &error) {
    m_bus = ConnectToSessionBus();
    if (!m_bus.isConnected()) {
        error = NoBusReason(m_bus) + QStringLiteral(": \"pipetto --copy\" will not reach this program");
        return false;
    }
    // The watch starts before publish, so a later loss leads to a new attempt even when this
    // publish fails.
    WatchForLoss(m_bus, this, true);
    return publish(error);
}

bool CopyService::publish(QString &error) {
    const QString unreachable = QStringLiteral(": \"pipetto --copy\" will not reach this program");
    // The object first, so that whoever sees the name also finds the method.
    if (!m_bus.registerObject(QLatin1String(kCopyObjectPath), this, QDBusConnection::ExportScriptableSlots)) {
        error = QStringLiteral("cannot serve %1 on the session D-Bus").arg(QLatin1String(kCopyObjectPath)) +
                unreachable;
        return false;
    }
    // In the queue, the bus hands the name over when its owner lets it go.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(QLatin1String(kCopyServiceName),
                                           QDBusConnectionInterface::QueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    // A valid reply of ServiceNotRegistered means the bus refused; the object is withdrawn again
    // so nothing answers Copy without the name.
    if (!reply.isValid() || reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
        m_bus.unregisterObject(QLatin1String(kCopyObjectPath));
        error = QStringLiteral("cannot own %1 on the session D-Bus (%2)")
                    .arg(QLatin1String(kCopyServiceName),
                         reply.isValid() ? QStringLiteral("refused") : reply.error().message()) +
                unreachable;
        return false;
    }
    // Queued counts as a failure for the caller, but the queue entry stays, and the name later
    // comes to this connection without another call.
    if (reply.value() == QDBusConnectionInterface::ServiceQueued) {
        // The owner may be any program; it need not be a Pipetto.
        error = QStringLiteral("another program already answers \"pipetto --copy\" (it owns %1); "
                               "this one takes over when it lets the name go")
                    .arg(QLatin1String(kCopyServiceName));
        return false;
    }
    // Only ServiceRegistered gets here: the name is owned now.
    return true;
}

void CopyService::onBusLost() {
    // A pending retry means this loss is already handled; a second Disconnected must not reset the
    // delay or restart the timer.
    if (m_retry->isActive())
        return;
    // Drops the watch on the dead connection; reconnect installs it on the new one.
    WatchForLoss(m_bus, this, false);
    Say(QStringLiteral("lost the session D-Bus; \"pipetto --copy\" reaches this program again once the bus "
                       "is back"));
    m_retryMs = kFirstRetryMs;
    m_retry->start(m_retryMs);
}

void CopyService::reconnect() {
    // m_bus is reassigned only when the new connection is up.
    QDBusConnection bus = ConnectToSessionBus();
    if (!bus.isConnected()) {
        m_retryMs = std::min(2 * m_retryMs, kLongestRetryMs);
        m_retry->start(m_retryMs);
        return;
    }
    m_bus = bus;
    WatchForLoss(m_bus, this, true);
    QString error;
    // A failed publish, a queued name included, is only reported; no retry follows unless the bus
    // is lost again.
    if (publish(error))
        Say(QStringLiteral("the session D-Bus is back; \"pipetto --copy\" reaches this program again"));
    else
        Say(error);
}

void CopyService::Copy() {
    // The error reply goes out only for calls that came over the bus; a direct call just loses the
    // false.
    if (!m_copy() && calledFromDBus())
        sendErrorReply(QDBusError::Failed,
                       QStringLiteral("no colour text to copy (the colour cannot be read), "
                                      "or the clipboard could not be taken"));
}

bool RequestCopy(const QDBusConnection &bus, QString &error) {
    if (!bus.isConnected()) {
        error = NoBusReason(bus);
        return false;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kCopyServiceName), QLatin1String(kCopyObjectPath),
                                       QLatin1String(kCopyServiceName), QStringLiteral("Copy"));
    // Blocks the calling thread for up to the timeout; a timeout comes back as an error message,
    // not a ReplyMessage.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCopyReplyTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // ServiceUnknown means no connection owns the name; any other error, a Copy whose callback
    // returned false included, shows the error's message.
    error = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                ? QStringLiteral("no running Pipetto to copy from")
                : QStringLiteral("nothing was copied: %1").arg(reply.errorMessage());
    return false;
}
