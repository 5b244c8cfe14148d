#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

class QDBusMessage;
class QDBusPendingCallWatcher;

// The copy shortcut through the desktop's GlobalShortcuts portal, which on a
// Wayland session is the only way to see a key press that goes to another
// program. bind() checks that the portal offers the interface, opens a session
// and binds one shortcut; the desktop may ask the user to confirm it and lets
// the user pick another key.
class GlobalShortcutsPortal : public QObject {
    Q_OBJECT
public:
    explicit GlobalShortcutsPortal(const QDBusConnection &bus, QObject *parent = nullptr);

    // `parentWindow` names the window that the desktop's dialog belongs to
    // ("x11:<hex id>"), or is empty. Ends in bound() or unavailable().
    void bind(const QString &parentWindow);

signals:
    void bound();
    // One line saying why there is no shortcut, also when the desktop ends
    // one that was bound.
    void unavailable(const QString &reason);
    void activated();

private slots:
    void onActivated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong timestamp,
                     const QVariantMap &options);
    void onSessionClosed();
    void onShortcutsChanged(const QDBusMessage &message);

private:
    enum class Step { Idle, CheckingVersion, CreatingSession, Binding, Bound, Failed };

    void checkVersion();
    void onVersion(QDBusPendingCallWatcher *watcher);
    void createSession();
    void bindShortcuts();
    // Sends a portal call that answers through a Request object's Response signal.
    void callWithRequest(const QString &method, const QList<QVariant> &arguments);
    void onRequestResponse(uint response, const QVariantMap &results);
    // Stops following the session, closed by the desktop or by fail().
    void forgetSession();
    // Says why there is no shortcut, once, and closes the session if one is open.
    void fail(const QString &reason);

    QDBusConnection m_bus;
    QString m_parentWindow;
    Step m_step = Step::Idle;
    QDBusObjectPath m_session;
    // The desktop announced the copy shortcut as bound in our session.
    bool m_announced = false;
};
