// The GlobalShortcuts portal client against a fake portal (fake_portal.py) on
// the private session bus that dbus-run-session gives this test.

#include "GlobalShortcutsPortal.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

// The fake claims this bus name; cleanup waits until it is released again.
const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");

} // namespace

class GlobalShortcutsTest : public QObject {
    Q_OBJECT

    QProcess *fake = nullptr;

    // Starts the fake portal in `mode`, taking programs' names as `registry`
    // says, and waits until it owns the portal's name.
    void startFake(const QString &mode, const QString &registry = QStringLiteral("none")) {
        // The test object is the parent, and cleanup kills and deletes the process before the next
        // test starts another.
        fake = new QProcess(this);
        // The fake's stderr reaches the test log, while its stdout stays readable for the "ready"
        // line.
        fake->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fake->start(QStringLiteral(PIPETTO_PYTHON), {QStringLiteral(FAKE_PORTAL), QStringLiteral("--mode"), mode,
                                                     QStringLiteral("--registry"), registry});
        QVERIFY2(fake->waitForStarted(10000), qPrintable(fake->errorString()));
        // Also stops waiting if the process exits, so a fake that dies at start fails the next
        // comparison at once rather than after the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(fake->canReadLine() || fake->state() != QProcess::Running, 10000);
        QCOMPARE(fake->readLine().trimmed(), QByteArray("ready"));
    }

    // Calls a method of the fake's control interface.
    QDBusMessage control(const QString &method, const QVariantList &arguments = {}) {
        // A direct call on the fake's control interface at the portal's object path. It blocks
        // until a reply or an error comes back.
        QDBusMessage call =
            QDBusMessage::createMethodCall(kPortalName, QStringLiteral("/org/freedesktop/portal/desktop"),
                                           QStringLiteral("example.FakePortal"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call);
    }

    // Empty when the fake does not answer.
    QJsonArray bindings() {
        // On an error reply there are no arguments, so value(0) yields an empty string, fromJson
        // fails, and array() is empty.
        const QString json = control(QStringLiteral("Bindings")).arguments().value(0).toString();
        return QJsonDocument::fromJson(json.toUtf8()).array();
    }

    // Empty when the fake does not answer.
    QStringList openSessions() {
        // As with bindings, an error reply gives no first argument and so an empty list.
        return control(QStringLiteral("OpenSessions")).arguments().value(0).toStringList();
    }

    void expectAnswer(const QString &method, const QVariantList &arguments = {}) {
        const QDBusMessage reply = control(method, arguments);
        // Fails with the D-Bus error text when the fake answers with an error.
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    void activate(const QString &session, const QString &shortcut) {
        // The session is wrapped as a QDBusObjectPath so it travels as an object path, not as a
        // string.
        expectAnswer(QStringLiteral("Activate"), {QVariant::fromValue(QDBusObjectPath(session)), shortcut});
    }

private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session (ctest does)");
    }

    void cleanup() {
        if (!fake)
            return;
        // Killing the process ends it even if it hangs; waiting before the delete keeps QProcess
        // from being destroyed while the child still runs.
        fake->kill();
        fake->waitForFinished(10000);
        delete fake;
        fake = nullptr;
        // The next test's fake must be able to own the name.
        QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortalName),
                                 10000);
    }

    // Checks the single BindShortcuts call the fake recorded: the parent window, one shortcut with
    // id "copy", its preferred trigger and its German description. It then checks that two
    // activations each emit activated.
    void bindsTheCopyShortcutAndReportsItsActivation() {
        startFake(QStringLiteral("shortcuts"));
        GlobalShortcutsPortal portal(QDBusConnection::sessionBus());
        QSignalSpy bound(&portal, &GlobalShortcutsPortal::bound);
        QSignalSpy unavailable(&portal, &GlobalShortcutsPortal::unavailable);
        QSignalSpy activated(&portal, &GlobalShortcutsPortal::activated);
        // The window string is expected to reach the portal unchanged as parent_window.
        portal.bind(QStringLiteral("x11:4a0001f"));
        QTRY_COMPARE_WITH_TIMEOUT(bound.count(), 1, 10000);
        QCOMPARE(unavailable.count(), 0);

        const QJsonArray calls = bindings();
        QCOMPARE(calls.size(), 1);
        const QJsonObject call = calls.first().toObject();
        QCOMPARE(call.value(QStringLiteral("parent_window")).toString(), QStringLiteral("x11:4a0001f"));
        const QJsonArray shortcuts = call.value(QStringLiteral("shortcuts")).toArray();
        QCOMPARE(shortcuts.size(), 1);
        QCOMPARE(shortcuts[0][0].toString(), QStringLiteral("copy"));
        const QJsonObject properties = shortcuts[0][1].toObject();
        QCOMPARE(properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+a"));
        QCOMPARE(properties.value(QStringLiteral("description")).toString(),
                 QStringLiteral("Farbe unter dem Mauszeiger in die Zwischenablage kopieren"));

        // Exactly one session is open, and it is the one the bind call named.
        QCOMPARE(openSessions(), QStringList{call.value(QStringLiteral("session")).toString()});

        activate(call.value(QStringLiteral("session")).toString(), QStringLiteral("copy"));
        QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 10000);
        // The test expects an activation naming "/" as its session to be reported as well.
        activate(QStringLiteral("/"), QStringLiteral("copy"));
        QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 2, 10000);
    }

    // GNOME 48.0 binds and announces the shortcut, then answers "ended otherwise".
    void takesAnAnnouncedShortcutAsBound() {
        startFake(QStringLiteral("bound-but-other"));
        GlobalShortcutsPortal portal(QDBusConnection::sessionBus());
        QSignalSpy bound(&portal, &GlobalShortcutsPortal::bound);
        QSignalSpy unavailable(&portal, &GlobalShortcutsPortal::unavailable);
        QSignalSpy activated(&portal, &GlobalShortcutsPortal::activated);
        // An empty parent window is allowed; this test looks only at how the answer is taken.
        portal.bind(QString());
        QTRY_COMPARE_WITH_TIMEOUT(bound.count(), 1, 10000);
        QCOMPARE(unavailable.count(), 0);
        QCOMPARE(openSessions().size(), 1);
        activate(QStringLiteral("/"), QStringLiteral("copy"));
        QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 10000);
    }

    void saysWhenTheDesktopEndsTheShortcut() {
        startFake(QStringLiteral("shortcuts"));
        GlobalShortcutsPortal portal(QDBusConnection::sessionBus());
        QSignalSpy bound(&portal, &GlobalShortcutsPortal::bound);
        QSignalSpy unavailable(&portal, &GlobalShortcutsPortal::unavailable);
        portal.bind(QString());
        QTRY_COMPARE_WITH_TIMEOUT(bound.count(), 1, 10000);
        // The fake closes the portal's session as a desktop would, and the portal must turn that
        // into unavailable with the given reason.
        expectAnswer(QStringLiteral("CloseSession"));
        QTRY_COMPARE_WITH_TIMEOUT(unavailable.count(), 1, 10000);
        QCOMPARE(unavailable.first().first().toString(),
                 QStringLiteral("the desktop ended the global shortcut"));
    }

    void ignoresActivationsNotOfItsShortcut_data() {
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("shortcut");
        // Neither row may emit activated. The first names a different shortcut, and the second
        // names a session path other than the one bound.
        QTest::newRow("another shortcut") << QStringLiteral("/") << QStringLiteral("paste");
        QTest::newRow("another program's session")
            << QStringLiteral("/org/freedesktop/portal/desktop/session/1_99/other") << QStringLiteral("copy");
    }

    void ignoresActivationsNotOfItsShortcut() {
        QFETCH(QString, session);
        QFETCH(QString, shortcut);
        startFake(QStringLiteral("shortcuts"));
        GlobalShortcutsPortal portal(QDBusConnection::sessionBus());
        QSignalSpy bound(&portal, &GlobalShortcutsPortal::bound);
        QSignalSpy activated(&portal, &GlobalShortcutsPortal::activated);
        portal.bind(QString());
        QTRY_COMPARE_WITH_TIMEOUT(bound.count(), 1, 10000);

        activate(session, shortcut);
        // Signals from one sender arrive in order: once the second is seen,
        // the first would have been too.
        activate(QStringLiteral("/"), QStringLiteral("copy"));
        QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 10000);
        // Lets any queued signal be delivered, so an extra activated from the first call would
        // raise the count to 2.
        QTest::qWait(0);
        QCOMPARE(activated.count(), 1);
    }

    void saysWhyThereIsNoShortcut_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reason");
        // No fake is started, so nobody owns the portal name.
        QTest::newRow("no portal") << QString() << QStringLiteral("the desktop offers no global shortcuts");
        QTest::newRow("portal without the interface")
            << QStringLiteral("no-interface") << QStringLiteral("the desktop offers no global shortcuts");
        QTest::newRow("session refused")
            << QStringLiteral("deny-session") << QStringLiteral("the global shortcut was not allowed");
        QTest::newRow("shortcut refused by the user")
            << QStringLiteral("deny-bind") << QStringLiteral("the global shortcut was not allowed");
        // The reason is expected to carry the D-Bus error name's message from the failing
        // BindShortcuts call.
        QTest::newRow("binding fails")
            << QStringLiteral("fail-bind")
            << QStringLiteral("the desktop refused global shortcuts (BindShortcuts: binding refused)");
    }

    void saysWhyThereIsNoShortcut() {
        QFETCH(QString, mode);
        QFETCH(QString, reason);
        // In the "no portal" row no process runs, and cleanup returns early.
        if (!mode.isEmpty())
            startFake(mode);
        GlobalShortcutsPortal portal(QDBusConnection::sessionBus());
        QSignalSpy bound(&portal, &GlobalShortcutsPortal::bound);
        QSignalSpy unavailable(&portal, &GlobalShortcutsPortal::unavailable);
        portal.bind(QString());
        QTRY_COMPARE_WITH_TIMEOUT(unavailable.count(), 1, 10000);
        QCOMPARE(unavailable.first().first().toString(), reason);
        // A refusal must never also report bound.
        QCOMPARE(bound.count(), 0);
        // A session opened for the shortcut is closed with it.
        if (!mode.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(openSessions(), QStringList(), 10000);
    }

    void isKnownByItsAppIdWhereThePortalTakesIt_data() {
        QTest::addColumn<QString>("registry");
        QTest::addColumn<QString>("appId");
        // With "none" the fake offers no way to register the name, so the recorded app_id stays
        // empty.
        QTest::newRow("portal before 1.19") << QStringLiteral("none") << QString();
        QTest::newRow("portal takes the name") << QStringLiteral("accept") << QStringLiteral(PIPETTO_APP_ID);
        // Not installed, say: the shortcut is asked for all the same.
        QTest::newRow("portal refuses the name") << QStringLiteral("refuse") << QString();
    }

    // The fake, as the real portal, takes the name only before any other call.
    void isKnownByItsAppIdWhereThePortalTakesIt() {
        QFETCH(QString, registry);
        QFETCH(QString, appId);
        startFake(QStringLiteral("shortcuts"), registry);
        GlobalShortcutsPortal portal(QDBusConnection::sessionBus());
        QSignalSpy bound(&portal, &GlobalShortcutsPortal::bound);
        portal.bind(QString());
        QTRY_COMPARE_WITH_TIMEOUT(bound.count(), 1, 10000);
        const QJsonArray calls = bindings();
        QCOMPARE(calls.size(), 1);
        // The app_id recorded with the BindShortcuts call is empty whenever the name was not
        // registered.
        QCOMPARE(calls.first().toObject().value(QStringLiteral("app_id")).toString(), appId);
    }
};

// GUILESS: the portal client needs an event loop and D-Bus but no widgets.
QTEST_GUILESS_MAIN(GlobalShortcutsTest)
#include "tst_globalshortcuts.moc"
