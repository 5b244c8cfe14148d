// The Qt event loop delivering the X11 backend's events through PlatformEventPump.

#include "Platform.h"
#include "PlatformEventPump.h"
#include "XvfbServer.h"

#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <poll.h>

using namespace platform;

namespace {

// Passes everything through and counts processEvents() calls.
class CountingPlatform final : public Platform {
public:
    // Keeps a reference only, so the wrapped platform must outlive this wrapper;
    // lostConnectionDoesNotSpin declares the platform first for that.
    explicit CountingPlatform(Platform &inner) : m_inner(inner) {}
    int processCalls = 0;

    std::optional<ScreenPoint> cursorPos() override { return m_inner.cursorPos(); }
    std::optional<ScreenPoint> windowOrigin(std::uintptr_t window) override {
        return m_inner.windowOrigin(window);
    }
    ColorRef pixelAt(ScreenPoint p) override { return m_inner.pixelAt(p); }
    bool copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) override {
        return m_inner.copyScreen(src, dest, width, height);
    }
    int screenBitsPerPixel() override { return m_inner.screenBitsPerPixel(); }
    DisplayMode displayMode() override { return m_inner.displayMode(); }
    bool canDrawWindows(std::string &reason) override { return m_inner.canDrawWindows(reason); }
    EventSource eventSource() const override { return m_inner.eventSource(); }
    // The one override that does more than forward: counting here shows how often
    // PlatformEventPump, holding this wrapper, asks for events.
    void processEvents() override {
        ++processCalls;
        m_inner.processEvents();
    }
    bool watchPointerMotion(std::function<void()> onMotion) override {
        return m_inner.watchPointerMotion(std::move(onMotion));
    }
    std::uint32_t hotkeyAtom(const std::string &name) override { return m_inner.hotkeyAtom(name); }
    bool registerHotkey(std::uint32_t id, unsigned modifiers, unsigned virtualKey,
                        std::function<void(std::uint32_t id)> onPressed) override {
        return m_inner.registerHotkey(id, modifiers, virtualKey, std::move(onPressed));
    }
    void unregisterHotkey(std::uint32_t id) override { m_inner.unregisterHotkey(id); }
    bool setClipboardText(const std::string &utf8) override { return m_inner.setClipboardText(utf8); }
    bool openUrl(const std::string &url) override { return m_inner.openUrl(url); }
    void watchEndRequests(std::uintptr_t window, std::function<void()> onEndRequested) override {
        m_inner.watchEndRequests(window, std::move(onEndRequested));
    }

private:
    Platform &m_inner;
};

// Logs the reason and returns null when the display cannot be reached; each caller then fails on
// QVERIFY(platform).
std::unique_ptr<Platform> connectTo(const XvfbServer &server) {
    std::string error;
    auto platform = createPlatform(server.display().toUtf8().constData(), error);
    if (!platform)
        qWarning("%s", error.c_str());
    return platform;
}

} // namespace

// Each test builds its own platform and pump; the shared server runs for the whole test case,
// while the lost-connection test starts and kills a server of its own.
class PlatformEventPumpTest : public QObject {
    Q_OBJECT

private:
    XvfbServer m_server;

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }
    void cleanupTestCase() { m_server.stop(); }

    void hotkeyReachesTheCallback_data() {
        QTest::addColumn<bool>("queuedByAReplyWait");
        QTest::newRow("descriptor readable") << false;
        QTest::newRow("already read into the queue") << true;
    }
    // In both rows xdotool presses Ctrl+A and the callback must run exactly once through the Qt
    // event loop alone; it quits the loop itself, so a pass does not wait the full 3 s.
    void hotkeyReachesTheCallback() {
        QFETCH(bool, queuedByAReplyWait);
        const auto platform = connectTo(m_server);
        QVERIFY(platform);
        PlatformEventPump pump(*platform);
        QEventLoop loop;
        int calls = 0;
        QVERIFY(
            platform->registerHotkey(platform->hotkeyAtom("Hotkey1"), ModControl, 'A', [&](std::uint32_t) {
                ++calls;
                loop.quit();
            }));

        QCOMPARE(m_server.run("xdotool", {"key", "ctrl+a"}), 0);
        // cursorPos() waits for a reply, and an event that reached the socket before that reply is
        // read into the connection's queue on the way, so the pump has to find an event that no
        // readable descriptor will signal.
        if (queuedByAReplyWait) {
            QThread::msleep(100); // the key press is on its way
            platform->cursorPos();
            pollfd descriptor{platform->eventSource().descriptor, POLLIN, 0};
            QCOMPARE(poll(&descriptor, 1, 0), 0); // nothing left for the descriptor to announce
        }
        // Ends the loop after 3 s when no call comes, so a missed hot key fails on the count
        // instead of hanging.
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(calls, 1);
    }

    // Once the server is gone the pump must call processEvents at least once, and fewer than 50
    // times in half a second, rather than polling the dead connection in a tight loop.
    void lostConnectionDoesNotSpin() {
        XvfbServer doomed;
        QVERIFY2(doomed.start(), qPrintable(doomed.errorString()));
        const auto platform = connectTo(doomed);
        QVERIFY(platform);
        CountingPlatform counting(*platform);
        PlatformEventPump pump(counting);

        doomed.stop();
        QEventLoop loop;
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec();
        QVERIFY(counting.processCalls > 0);
        QVERIFY2(counting.processCalls < 50,
                 qPrintable(QString::number(counting.processCalls) + " calls in 0.5 s"));
    }
};

QTEST_GUILESS_MAIN(PlatformEventPumpTest)
#include "tst_platformeventpump.moc"
