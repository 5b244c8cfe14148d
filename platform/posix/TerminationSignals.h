#pragma once

#include <csignal>
#include <iterator>

namespace platform {

// Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe, so that the event
// loop learns of them and the program can end in order instead of being
// killed. Signals ignored when the program started (nohup) stay ignored.
// One instance at a time; the old handlers come back when it goes.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // Readable when a signal has arrived; -1 when the pipe could not be made.
    int fd() const { return m_readEnd; }
    // Empties the pipe; true when a signal had arrived since the last call.
    bool takeArrived();

    // The instance holdEndRequests made for the whole process, so that no
    // signal is lost while the program starts or ends; watchers use it with
    // what arrived meanwhile. nullptr when none was made.
    static TerminationSignals *held();

private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

    int m_readEnd = -1;
    int m_writeEnd = -1;
    struct sigaction m_previous[std::size(kSignals)] = {};
    bool m_installed[std::size(kSignals)] = {};
};

} // namespace platform
