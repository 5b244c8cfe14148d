#pragma once

#include "Platform.h"

#include <QObject>

class QSocketNotifier;

namespace platform {

// Runs Platform::processEvents() from Qt's event loop: when the platform's
// descriptor becomes readable, and each time the loop is about to wait, because
// a reply wait inside any platform call may already have read events off the
// descriptor, which then stays quiet. Needs the thread's event dispatcher, so
// create it after the application object.
class PlatformEventPump : public QObject {
    Q_OBJECT
public:
    explicit PlatformEventPump(Platform &platform, QObject *parent = nullptr);

private:
    void pump();

    Platform &m_platform;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
