#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>

#include <functional>

class QTimer;

// `pipetto --copy` reaches the running program through the session bus: the
// program owns this name and serves Copy on this object. The session bus is
// the user's own, so only the user's processes can call it.
inline constexpr char kCopyServiceName[] = "example.pipetto.Pipetto";
inline constexpr char kCopyObjectPath[] = "/example/pipetto/Pipetto";

class CopyService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "example.pipetto.Pipetto")
public:
    // `copy` tells whether it copied; Copy answers with an error when not.
    explicit CopyService(std::function<bool()> copy, QObject *parent = nullptr);
    ~CopyService() override;

    // Connects to the session bus and asks for the name without taking it
    // from another process (so a second copy of the program leaves the first
    // one in charge), and takes it as soon as that one lets it go. False with
    // a one-line reason in `error` when the name is not ours yet, or cannot
    // be asked for. A bus that goes away later (restarted) is connected to
    // again once it is back, and the name asked for again; each turn is said
    // in one line on stderr.
    bool serve(QString &error);

public slots:
    Q_SCRIPTABLE void Copy();

private slots:
    void onBusLost();

private:
    bool publish(QString &error);
    void reconnect();

    std::function<bool()> m_copy;
    QDBusConnection m_bus;
    QTimer *m_retry = nullptr;
    int m_retryMs = 0;
};

// Asks the program that owns the name to copy; false with a one-line reason
// when no such program answers.
bool RequestCopy(const QDBusConnection &bus, QString &error);
