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

CopyService::CopyService(std::function<void()> copy, QObject *parent)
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
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection.interface()->registerService(QLatin1String(kCopyServiceName),
                                                QDBusConnectionInterface::DontQueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        connection.unregisterObject(QLatin1String(kCopyObjectPath));
        error = reply.isValid() ? QStringLiteral("another Pipetto already answers \"pipetto --copy\"")
                                : QStringLiteral("cannot own %1 on the session D-Bus (%2)")
                                          .arg(QLatin1String(kCopyServiceName), reply.error().message()) +
                                      unreachable;
        return false;
    }
    m_bus = connection;
    return true;
}

void CopyService::Copy() {
    m_copy();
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
                : QStringLiteral("the running Pipetto did not copy: %1").arg(reply.errorMessage());
    return false;
}
