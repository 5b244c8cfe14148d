// Prints what the calls of a frame cost against a private Xvfb: the readout's
// pixel read, the magnifier's cursor read and its 173 x 109 screen copy.

#include "Platform.h"
#include "XvfbServer.h"

#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Runs `call` back to back `runs` times under one timer and prints the mean in microseconds:
// elapsed nanoseconds / 1000 / runs, so 4,000,000 ns over 2000 calls prints 2.0.
void measure(const char *what, int runs, const std::function<void()> &call) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < runs; ++i)
        call();
    std::printf("%-36s %8.1f us per call (%d calls)\n", what, double(timer.nsecsElapsed()) / 1000.0 / runs,
                runs);
}

} // namespace

int main() {
    XvfbServer server;
    if (!server.start(24, 1920, 1080)) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::string error;
    const auto platform = platform::createPlatform(server.display().toUtf8().constData(), error);
    if (!platform) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Each buffer holds width x height 32-bit pixels, matching the size passed with it to
    // copyScreen: 173 x 109 = 18,857 for the magnifier.
    std::vector<std::uint32_t> magnifier(173 * 109);
    std::vector<std::uint32_t> fullScreen(1920 * 1080);
    measure("cursorPos", 2000, [&] { platform->cursorPos(); });
    measure("pixelAt", 2000, [&] { platform->pixelAt({960, 540}); });
    measure("copyScreen 173 x 109", 2000, [&] {
        platform->copyScreen({874, 486, 1047, 595}, magnifier.data(), 173, 109);
    });
    // Left -86 and top -54 put the root's corner inside the 173 x 109 rectangle (-86 + 173 = 87,
    // -54 + 109 = 55), so only 87 x 55 pixels are on screen and the copy has to clip.
    measure("copyScreen 173 x 109 across a corner", 2000, [&] {
        platform->copyScreen({-86, -54, 87, 55}, magnifier.data(), 173, 109);
    });
    // Only 50 runs, as each call copies 2,073,600 pixels.
    measure("copyScreen 1920 x 1080", 50, [&] {
        platform->copyScreen({0, 0, 1920, 1080}, fullScreen.data(), 1920, 1080);
    });
    return 0;
}
