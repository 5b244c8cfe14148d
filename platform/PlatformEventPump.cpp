#include "PlatformEventPump.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

namespace platform {

PlatformEventPump::PlatformEventPump(Platform &platform, QObject *parent)
    : QObject(parent), m_platform(platform) {
    // Thread messages need no watching: Qt's loop dispatches them to the backend's window.
    if (const EventSource source = m_platform.eventSource(); source.kind == EventSource::Kind::Descriptor) {
        m_notifier = new QSocketNotifier(source.descriptor, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &PlatformEventPump::pump);
    }
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock, this,
            &PlatformEventPump::pump);
}

void PlatformEventPump::pump() {
    m_platform.processEvents();
    // A lost connection leaves its descriptor readable for good; watching it would spin.
    if (m_notifier && m_notifier->isEnabled() &&
        m_platform.eventSource().kind != EventSource::Kind::Descriptor)
        m_notifier->setEnabled(false);
}

} // namespace platform
