#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A private X server for one test run, on a display number it picks itself.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // False, with errorString(), when Xvfb is missing or does not come up.
    bool start(int depth = 24, int width = 640, int height = 480, const QStringList &extraArguments = {});
    // A server whose screen can be resized (resize()), as a monitor change
    // resizes a real one: Xephyr, in a window on `host`.
    bool startResizable(const XvfbServer &host, int width, int height);
    // Resizes the screen of a server from startResizable(); the server tells
    // its clients as RandR does.
    bool resize(int width, int height);
    // Ends the server; its clients lose their connections.
    void stop();
    QString display() const { return m_display; }
    QString errorString() const { return m_error; }

    // Runs an X client on this display to its end: its exit code, or -1 when
    // it could not run or crashed.
    int run(const QString &program, const QStringList &arguments) const;

private:
    bool startServer(const QString &program, const QStringList &arguments, const QString &hostDisplay);

    QProcess m_process;
    QString m_hostDisplay; // where Xephyr shows its window
    QString m_display;
    QString m_error;
};
