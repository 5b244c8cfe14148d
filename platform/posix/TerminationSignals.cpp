#include "TerminationSignals.h"

#include "Platform.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// The pipe's write end for the handler; only async-signal-safe calls below.
volatile std::sig_atomic_t g_writeEnd = -1;
// The last signal that arrived, for handing it back to the system.
volatile std::sig_atomic_t g_lastSignal = 0;

// Never destroyed: what is held stays held while the process ends.
TerminationSignals *g_held = nullptr;

extern "C" void noteSignal(int number) {
    const int savedErrno = errno;
    g_lastSignal = number;
    const char byte = 1;
    // A full pipe already says enough.
    [[maybe_unused]] const ssize_t written = write(g_writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    g_writeEnd = m_writeEnd;

    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (sigaction(kSignals[i], nullptr, &m_previous[i]) != 0 || m_previous[i].sa_handler == SIG_IGN)
            continue;
        m_installed[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (m_installed[i])
            sigaction(kSignals[i], &m_previous[i], nullptr);
    if (m_readEnd < 0)
        return;
    g_writeEnd = -1;
    close(m_readEnd);
    close(m_writeEnd);
}

bool TerminationSignals::takeArrived() {
    if (m_readEnd < 0)
        return false;
    bool arrived = false;
    char bytes[64];
    while (read(m_readEnd, bytes, sizeof bytes) > 0)
        arrived = true;
    return arrived;
}

TerminationSignals *TerminationSignals::held() {
    return g_held;
}

void holdEndRequests() {
    if (!g_held)
        g_held = new TerminationSignals;
}

void releaseEndRequests() {
    if (!g_held)
        return;
    const bool arrived = g_held->takeArrived();
    delete g_held;
    g_held = nullptr;
    if (arrived)
        std::raise(g_lastSignal);
}

} // namespace platform
