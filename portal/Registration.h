#pragma once

// A program outside a sandbox tells the desktop portal which installed
// program it is (the name of its .desktop file), so that the desktop can
// name it in its dialogs and keep its permissions apart from other
// programs'. The portal takes that only before any other call on the
// connection, so every conversation with the portal starts here.

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace portal {

// The name the program is installed under; its desktop file is kAppId.desktop.
inline const QString kAppId = QStringLiteral(PIPETTO_APP_ID);

// Runs `then` once the portal on `bus` knows this program by kAppId, or has
// said that it cannot (portals before 1.19 have no such call, and go on with
// no name). The first call asks; calls made meanwhile wait for its answer;
// later ones run at once, until the portal itself is replaced. Nothing runs
// once `context` is destroyed.
void whenRegistered(const QDBusConnection &bus, QObject *context, std::function<void()> then);

} // namespace portal
