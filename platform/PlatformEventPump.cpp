#include "PlatformEventPump.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

namespace platform {

PlatformEventPump::PlatformEventPump(Platform &platform, QObject *parent)
    : QObject(parent), m_platform(platform) {
    if (const int fd = m_platform.eventFd(); fd >= 0) {
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &PlatformEventPump::pump);
    }
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock, this,
            &PlatformEventPump::pump);
}

void PlatformEventPump::pump() {
    m_platform.processEvents();
    // A lost connection leaves its descriptor readable for good; watching it would spin.
    if (m_notifier && m_notifier->isEnabled() && m_platform.eventFd() < 0)
        m_notifier->setEnabled(false);
}

} // namespace platform
