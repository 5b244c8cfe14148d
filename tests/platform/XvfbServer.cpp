/*
 * Runs an X server as a child process for tests. Xvfb runs on its own; Xephyr runs as a window on
 * another server so that it can be resized. Both go through startServer, which lets the server
 * pick a free display number and stores it as m_display. run() then starts clients on that
 * display. resize() needs the host display, so it works only for a server started with
 * startResizable(). stop() ends the server and is also used when startup fails.
 */
#include "XvfbServer.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

// The screen geometry is width x height x depth, for example 1024x768x24.
bool XvfbServer::start(int depth, int width, int height, const QStringList &extraArguments) {
    return startServer("Xvfb",
                       QStringList{"-screen", "0", QString("%1x%2x%3").arg(width).arg(height).arg(depth)} +
                           extraArguments,
                       QString());
}

// Xephyr takes no depth argument; its window opens on the host's display.
bool XvfbServer::startResizable(const XvfbServer &host, int width, int height) {
    return startServer("Xephyr", {"-resizeable", "-screen", QString("%1x%2").arg(width).arg(height)},
                       host.display());
}

bool XvfbServer::startServer(const QString &program, const QStringList &arguments,
                             const QString &hostDisplay) {
    // An empty host marks an Xvfb server. resize() relies on this to refuse.
    m_hostDisplay = hostDisplay;
    if (!hostDisplay.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", hostDisplay);
        m_process.setProcessEnvironment(environment);
    }
    // -displayfd: the server takes a free display number and writes it to stdout.
    m_process.start(program, QStringList{"-displayfd", "1", "-nolisten", "tcp", "-noreset"} + arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = "cannot start " + program + ": " + m_process.errorString();
        return false;
    }
    QByteArray number;
    const QDeadlineTimer deadline(20000);
    // The number may arrive in several pieces, so reading goes on until the newline.
    while (!number.contains('\n')) {
        // All reads share one 20-second deadline. Once it has passed, the wait gets no time left
        // and fails.
        if (!m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error =
                program + " did not come up: " + QString::fromLocal8Bit(m_process.readAllStandardError());
            // A server that never reported its display is ended rather than left running.
            stop();
            return false;
        }
        number += m_process.readAllStandardOutput();
    }
    // For example, "1\n" becomes ":1".
    m_display = ":" + QString::fromLatin1(number.trimmed());
    return true;
}

bool XvfbServer::resize(int width, int height) {
    if (m_hostDisplay.isEmpty())
        return false;
    // Xephyr follows its window's size. Its title names no display when it
    // picks one itself: the window is the host's only Xephyr window.
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", m_hostDisplay);
    xdotool.setProcessEnvironment(environment);
    // The first --sync waits for the Xephyr window to exist, and the second waits until the new
    // size is applied. %@ resizes every matching window.
    xdotool.start("xdotool", {"search", "--sync", "--class", "^Xephyr$", "windowsize", "--sync", "%@",
                              QString::number(width), QString::number(height)});
    // Succeeds only if xdotool ends normally with code 0 within 20 seconds.
    return xdotool.waitForFinished(20000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

void XvfbServer::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The server is asked to end first. It is killed only if it is still running after 5 seconds.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

int XvfbServer::run(const QString &program, const QStringList &arguments) const {
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", m_display);
    client.setProcessEnvironment(environment);
    client.start(program, arguments);
    // The client gets 20 seconds. A timeout or a crash gives −1; otherwise the client's own exit
    // code is returned.
    if (!client.waitForFinished(20000) || client.exitStatus() != QProcess::NormalExit)
        return -1;
    return client.exitCode();
}
