#include "Registration.h"

#include "PortalRequest.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace portal {

namespace {

const QString kRegistry = QStringLiteral("org.freedesktop.host.portal.Registry");

// Answers that mean the portal has no registry, or no portal answers at all:
// the calls that follow say what is missing where it matters.
bool meansNoRegistry(const QString &errorName) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown");
}

class Registration : public QObject {
public:
    explicit Registration(const QDBusConnection &bus) : m_bus(bus) {
        // Another portal than the one that answered knows nothing of this
        // connection: one that started afresh, or one where there was none.
        auto *watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &, const QString &newOwner) {
                    if (m_state == State::Answered && newOwner != m_answeredBy)
                        m_state = State::NotAsked;
                });
    }

    void whenRegistered(QObject *context, std::function<void()> then) {
        if (m_state == State::Answered) {
            then();
            return;
        }
        m_waiting.push_back({context, std::move(then)});
        if (m_state == State::NotAsked)
            ask();
    }

private:
    enum class State { NotAsked, Asking, Answered };
    struct Waiting {
        QPointer<QObject> context;
        std::function<void()> then;
    };

    void ask() {
        m_state = State::Asking;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kRegistry, QStringLiteral("Register"));
        call << kAppId << QVariantMap();
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *reply) {
            reply->deleteLater();
            // The portal's own unique name, unless the bus answered for a portal that is not there.
            const QString sender = reply->reply().service();
            m_answeredBy = sender.startsWith(QLatin1Char(':')) ? sender : QString();
            if (reply->isError() && !meansNoRegistry(reply->error().name()))
                std::fprintf(stderr,
                             "pipetto: the desktop portal does not know the program as %s (%s); "
                             "without its name the desktop may refuse it the global shortcut\n",
                             qPrintable(kAppId), qPrintable(reply->error().message()));
            m_state = State::Answered;
            std::vector<Waiting> waiting;
            waiting.swap(m_waiting);
            for (const Waiting &entry : waiting)
                if (entry.context)
                    entry.then();
        });
    }

    QDBusConnection m_bus;
    State m_state = State::NotAsked;
    QString m_answeredBy;
    std::vector<Waiting> m_waiting;
};

} // namespace

void whenRegistered(const QDBusConnection &bus, QObject *context, std::function<void()> then) {
    // One for each connection: the portal knows each by itself. They live as
    // long as the program, as the connections do.
    static std::vector<std::pair<QString, Registration *>> registrations;
    auto found = std::find_if(registrations.begin(), registrations.end(),
                              [&](const auto &entry) { return entry.first == bus.name(); });
    if (found == registrations.end()) {
        registrations.emplace_back(bus.name(), new Registration(bus));
        found = registrations.end() - 1;
    }
    found->second->whenRegistered(context, std::move(then));
}

} // namespace portal
