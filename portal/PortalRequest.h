#pragma once

// The desktop portals answer most calls later: the method returns the path of
// a Request object at once, and the answer comes as that object's Response
// signal. One such call, from sending it to its answer.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class QDBusError;

namespace portal {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Response codes: 0 granted, 1 the user cancelled, 2 ended otherwise.
inline constexpr uint kResponseSuccess = 0;
inline constexpr uint kResponseCancelled = 1;

// A handle token (of a request or a session) not used before by this program.
// It names what it is for ("request", "screencast"...), so that a session
// can be told apart from outside (the portal's object paths end in it).
QString newToken(const QString &purpose);

// Calls `method` of the portal's `interface`. The last of `arguments` is the
// call's options, to which the request's handle token is added. Exactly one
// of `answered` (the Response) and `refused` (the call itself failed) follows,
// unless `context` is destroyed first.
void callWithResponse(QDBusConnection bus, const QString &interface, const QString &method,
                      QList<QVariant> arguments, QObject *context,
                      std::function<void(uint response, const QVariantMap &results)> answered,
                      std::function<void(const QDBusError &error)> refused);

} // namespace portal
