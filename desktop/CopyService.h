#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

// `pipetto --copy` reaches the running program through the session bus: the
// program owns this name and serves Copy on this object. The session bus is
// the user's own, so only the user's processes can call it.
inline constexpr char kCopyServiceName[] = "example.pipetto.Pipetto";
inline constexpr char kCopyObjectPath[] = "/example/pipetto/Pipetto";

class CopyService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "example.pipetto.Pipetto")
public:
    explicit CopyService(std::function<void()> copy, QObject *parent = nullptr);
    ~CopyService() override;

    // Takes the name unless another process owns it (never replacing it, so a
    // second copy of the program leaves the first one in charge). False with a
    // one-line reason in `error` when the name is not ours.
    bool publish(const QDBusConnection &bus, QString &error);

public slots:
    Q_SCRIPTABLE void Copy();

private:
    std::function<void()> m_copy;
    QDBusConnection m_bus;
};

// Asks the program that owns the name to copy; false with a one-line reason
// when no such program answers.
bool RequestCopy(const QDBusConnection &bus, QString &error);
