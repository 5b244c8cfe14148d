#include "CopyService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace {

// Long enough for a busy machine, short enough for a key binding that must not hang.
constexpr int kCopyReplyTimeoutMs = 5000;

QString NoBusReason(const QDBusConnection &bus) {
    const QString detail = bus.lastError().message();
    return QStringLiteral("no session D-Bus") +
           (detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail));
}

} // namespace

CopyService::CopyService(std::function<bool()> copy, QObject *parent)
    : QObject(parent), m_copy(std::move(copy)), m_bus(QString()) {}

CopyService::~CopyService() {
    if (!m_bus.isConnected())
        return;
    m_bus.unregisterService(QLatin1String(kCopyServiceName));
    m_bus.unregisterObject(QLatin1String(kCopyObjectPath));
}

bool CopyService::publish(const QDBusConnection &bus, QString &error) {
    const QString unreachable = QStringLiteral(": \"pipetto --copy\" will not reach this program");
    if (!bus.isConnected()) {
        error = NoBusReason(bus) + unreachable;
        return false;
    }
    QDBusConnection connection = bus;
    // The object first, so that whoever sees the name also finds the method.
    if (!connection.registerObject(QLatin1String(kCopyObjectPath), this,
                                   QDBusConnection::ExportScriptableSlots)) {
        error = QStringLiteral("cannot serve %1 on the session D-Bus").arg(QLatin1String(kCopyObjectPath)) +
                unreachable;
        return false;
    }
    // In the queue, the bus hands the name over when its owner lets it go.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection.interface()->registerService(QLatin1String(kCopyServiceName),
                                                QDBusConnectionInterface::QueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
        connection.unregisterObject(QLatin1String(kCopyObjectPath));
        error = QStringLiteral("cannot own %1 on the session D-Bus (%2)")
                    .arg(QLatin1String(kCopyServiceName),
                         reply.isValid() ? QStringLiteral("refused") : reply.error().message()) +
                unreachable;
        return false;
    }
    m_bus = connection;
    if (reply.value() == QDBusConnectionInterface::ServiceQueued) {
        // The owner may be any program; it need not be a Pipetto.
        error = QStringLiteral("another program already answers \"pipetto --copy\" (it owns %1); "
                               "this one takes over when it lets the name go")
                    .arg(QLatin1String(kCopyServiceName));
        return false;
    }
    return true;
}

void CopyService::Copy() {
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
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCopyReplyTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    error = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                ? QStringLiteral("no running Pipetto to copy from")
                : QStringLiteral("nothing was copied: %1").arg(reply.errorMessage());
    return false;
}
