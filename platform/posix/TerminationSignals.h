#pragma once

#include <csignal>
#include <iterator>
#include <memory>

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

    // An instance for the process made at once (holdEndRequests), so that no
    // signal is lost while the program starts; the first watcher takes it
    // over with what arrived meanwhile. Nothing once taken or never made.
    static std::unique_ptr<TerminationSignals> takeHeld();

private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

    int m_readEnd = -1;
    int m_writeEnd = -1;
    struct sigaction m_previous[std::size(kSignals)] = {};
    bool m_installed[std::size(kSignals)] = {};
};

} // namespace platform
