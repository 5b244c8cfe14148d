#pragma once

// The desktop's ScreenCast portal: asks for every monitor with the pointer
// as metadata, remembering the permission, and hands over the PipeWire
// connection and its streams. Each step answers through a Request object's
// Response signal, so the whole handshake runs on the event loop.

#include "Platform.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <string>
#include <vector>

namespace platform::wayland {

struct MonitorStream {
    std::uint32_t node = 0;
    ScreenRect area; // empty when the portal gave no size: the picture's own then
};

class ScreenCastPortal final : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        // The PipeWire connection (ours to close) and the monitors' streams.
        std::function<void(int pipewireFd, std::vector<MonitorStream> streams)> started;
        // A token that grants the same sources at the next start without asking.
        std::function<void(const std::string &token)> tokenReceived;
        // The portal refused the stored token; the handshake goes on without it.
        std::function<void(const std::string &reason)> tokenRefused;
        // True while the desktop may be showing its dialog, false once answered.
        std::function<void(bool asking)> asking;
        // The portal failed before the capture ran; one line why, and whether
        // the user or the desktop answered no (rather than something broke).
        std::function<void(const std::string &reason, bool refused)> failed;
        // The desktop closed the running session.
        std::function<void()> closed;
    };

    ScreenCastPortal(Handlers handlers, QObject *parent = nullptr);
    ~ScreenCastPortal() override;

    // Starts the handshake; `restoreToken` (may be empty) skips the dialog
    // when still valid. `parentWindow` ("x11:<hex id>" or empty) is the window
    // the desktop's dialog belongs to.
    void start(const std::string &restoreToken, const QString &parentWindow);

private slots:
    void onSessionClosed();

private:
    enum class Step { Idle, CreateSession, SelectSources, Start, Running };

    void checkCursorModes();
    void request(Step step, const QString &method, QList<QVariant> arguments, QVariantMap options);
    void onResponse(Step step, uint response, const QVariantMap &results);
    void selectSources();
    void openPipeWireRemote(const QVariantMap &results);
    void fail(const std::string &reason, bool refused = false);

    Handlers m_handlers;
    QDBusConnection m_bus;
    std::string m_restoreToken;
    QString m_parentWindow;
    Step m_step = Step::Idle;
    QString m_sessionPath;
};

} // namespace platform::wayland
