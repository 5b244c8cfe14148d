#include "XvfbServer.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

bool XvfbServer::start(int depth, int width, int height) {
    // -displayfd: the server takes a free display number and writes it to stdout.
    m_process.start("Xvfb",
                    {"-displayfd", "1", "-screen", "0", QString("%1x%2x%3").arg(width).arg(height).arg(depth),
                     "-nolisten", "tcp", "-noreset"});
    if (!m_process.waitForStarted(10000)) {
        m_error = "cannot start Xvfb: " + m_process.errorString();
        return false;
    }
    QByteArray number;
    const QDeadlineTimer deadline(20000);
    while (!number.contains('\n')) {
        if (!m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error = "Xvfb did not come up: " + QString::fromLocal8Bit(m_process.readAllStandardError());
            stop();
            return false;
        }
        number += m_process.readAllStandardOutput();
    }
    m_display = ":" + QString::fromLatin1(number.trimmed());
    return true;
}

void XvfbServer::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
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
    if (!client.waitForFinished(20000) || client.exitStatus() != QProcess::NormalExit)
        return -1;
    return client.exitCode();
}
