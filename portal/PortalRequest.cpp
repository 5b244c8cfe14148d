/*
 * Sends one portal method call and hands its outcome to exactly one of two callbacks.
 * callWithResponse makes a PendingRequest that is a child of `context`. Its send adds a fresh
 * handle token to the call's options, subscribes to Response on the Request path the portal will
 * use, then makes the asynchronous call. A Response, or an error reply to the call itself, goes
 * through finish, which unsubscribes, schedules the object's deletion and runs at most one
 * callback. Destroying `context` destroys the request along with its watcher and subscription, so
 * neither callback runs.
 */
#include "PortalRequest.h"

#include <QDBusError>
#include <QDBusPendingCallWatcher>

namespace portal {

namespace {

// The lifetime of one call: it deletes itself once finished, or goes with `context`.
class PendingRequest : public QObject {
    Q_OBJECT
public:
    PendingRequest(QDBusConnection bus, QObject *context,
                   std::function<void(uint, const QVariantMap &)> answered,
                   std::function<void(const QDBusError &)> refused)
        : QObject(context), m_bus(std::move(bus)), m_answered(std::move(answered)),
          m_refused(std::move(refused)) {}

    void send(const QString &interface, const QString &method, QList<QVariant> arguments) {
        const QString token = newToken(QStringLiteral("request"));
        // The caller's options map is moved to the end again with the token in it. For example,
        // {"", {"modal": true}} becomes {"", {"modal": true, "handle_token": "pipetto_request3"}};
        // with no arguments, a map holding only the token is appended.
        QVariantMap options = arguments.isEmpty() ? QVariantMap() : arguments.takeLast().toMap();
        options.insert(QStringLiteral("handle_token"), token);
        arguments.append(options);
        // The portal names the Request after our connection and the token.
        // Listening before the call means no Response can slip past.
        const QString sender = m_bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        // For example, unique name ":1.42" gives sender "1_42" and the path
        // ".../request/1_42/pipetto_request3".
        m_path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        m_bus.connect(kService, m_path, QStringLiteral("org.freedesktop.portal.Request"),
                      QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
        call.setArguments(arguments);
        // The watcher is a child of the request, so it goes when the request goes.
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        // A successful reply only carries the Request path, which is already known and subscribed,
        // so only an error ends the request here.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *reply) {
            reply->deleteLater();
            if (reply->isError())
                finish([this, error = reply->error()] { m_refused(error); });
        });
    }

private slots:
    void onResponse(uint response, const QVariantMap &results) {
        // Capturing by reference is enough here: finish runs the lambda before onResponse returns.
        finish([&] { m_answered(response, results); });
    }

private:
    // Unsubscribing first stops any further Response. deleteLater only deletes on return to the
    // event loop, so the callback may still use the members. m_done keeps a second ending, such as
    // an error reply after the Response, from running a second callback.
    template <typename Call> void finish(Call call) {
        m_bus.disconnect(kService, m_path, QStringLiteral("org.freedesktop.portal.Request"),
                         QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
        deleteLater();
        if (!m_done) {
            m_done = true;
            call();
        }
    }

    QDBusConnection m_bus;
    std::function<void(uint, const QVariantMap &)> m_answered;
    std::function<void(const QDBusError &)> m_refused;
    QString m_path;
    bool m_done = false;
};

} // namespace

// A single counter serves every purpose, so "request" then "screencast" gives "pipetto_request1"
// and then "pipetto_screencast2".
QString newToken(const QString &purpose) {
    // Tokens need only be unique among this connection's requests and sessions.
    static unsigned counter = 0;
    return QStringLiteral("pipetto_%1%2").arg(purpose).arg(++counter);
}

void callWithResponse(QDBusConnection bus, const QString &interface, const QString &method,
                      QList<QVariant> arguments, QObject *context,
                      std::function<void(uint response, const QVariantMap &results)> answered,
                      std::function<void(const QDBusError &error)> refused) {
    // `context` owns the request as its parent; the request needs no other owner.
    auto *request = new PendingRequest(std::move(bus), context, std::move(answered), std::move(refused));
    request->send(interface, method, std::move(arguments));
}

} // namespace portal

#include "PortalRequest.moc"
