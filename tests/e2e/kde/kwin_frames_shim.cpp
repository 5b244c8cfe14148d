// Preloaded into KWin 5.27 for the KDE test session: makes its virtual
// output send whole pictures to screen casts.
//
// KWin records a monitor's cast frame only when Output::outputChange fires,
// which the DRM and nested backends do and the virtual backend never does:
// there every cast buffer carries only the pointer. After each composited
// frame this fires it for every output, whole, with the framebuffer the
// frame was drawn into current: the virtual backend copies the cast's
// picture from the current framebuffer, and KWin crashes when there is none.
// A frame that comes sooner than the cast's frame rate allows is recorded
// later from a timer, outside any frame: that copy reads the last frame's
// framebuffer. Tied to libkwin 5.27's exported symbols.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRegion>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <vector>

namespace {

std::vector<QPointer<QObject>> outputs;
bool awaitingTarget = false;     // between the start of a frame and its first render target
void *frameBuffer = nullptr;     // the framebuffer the current frame is drawn into
void *lastFrameBuffer = nullptr; // the output's, as last drawn into (kept while its size is)

template <typename Function> Function next(const char *symbol) {
    void *address = dlsym(RTLD_NEXT, symbol);
    if (!address) {
        std::fprintf(stderr, "kwin frames shim: KWin has no %s\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(address);
}

using Constructor = void (*)(void *self, void *argument);
using Member = void (*)(void *self);

void outputConstructed(void *output) {
    outputs.emplace_back(static_cast<QObject *>(output));
}

void renderTargetConstructed(void *framebuffer) {
    if (awaitingTarget) {
        frameBuffer = framebuffer;
        awaitingTarget = false;
    }
}

} // namespace

// Each hook takes the mangled name of the function it stands in for.
#define HOOK(name, mangled, ...)                                                                             \
    extern "C" void name(__VA_ARGS__) __asm__(mangled);                                                      \
    extern "C" void name(__VA_ARGS__)

HOOK(outputC1, "_ZN4KWin6OutputC1EP7QObject", void *self, void *parent) {
    static const auto real = next<Constructor>("_ZN4KWin6OutputC1EP7QObject");
    real(self, parent);
    outputConstructed(self);
}

HOOK(outputC2, "_ZN4KWin6OutputC2EP7QObject", void *self, void *parent) {
    static const auto real = next<Constructor>("_ZN4KWin6OutputC2EP7QObject");
    real(self, parent);
    outputConstructed(self);
}

HOOK(renderTargetC1, "_ZN4KWin12RenderTargetC1EPNS_13GLFramebufferE", void *self, void *framebuffer) {
    static const auto real = next<Constructor>("_ZN4KWin12RenderTargetC1EPNS_13GLFramebufferE");
    real(self, framebuffer);
    renderTargetConstructed(framebuffer);
}

HOOK(renderTargetC2, "_ZN4KWin12RenderTargetC2EPNS_13GLFramebufferE", void *self, void *framebuffer) {
    static const auto real = next<Constructor>("_ZN4KWin12RenderTargetC2EPNS_13GLFramebufferE");
    real(self, framebuffer);
    renderTargetConstructed(framebuffer);
}

HOOK(renderLoopBeginFrame, "_ZN4KWin10RenderLoop10beginFrameEv", void *self) {
    static const auto real = next<Member>("_ZN4KWin10RenderLoop10beginFrameEv");
    frameBuffer = nullptr;
    awaitingTarget = true;
    real(self);
}

HOOK(renderLoopEndFrame, "_ZN4KWin10RenderLoop8endFrameEv", void *self) {
    static const auto real = next<Member>("_ZN4KWin10RenderLoop8endFrameEv");
    static const auto geometry = next<QRect (*)(const void *)>("_ZNK4KWin6Output8geometryEv");
    static const auto outputChange =
        next<void (*)(void *, const QRegion &)>("_ZN4KWin6Output12outputChangeERK7QRegion");
    static const auto push = next<void (*)(void *)>("_ZN4KWin13GLFramebuffer15pushFramebufferEPS0_");
    static const auto pop = next<void *(*)()>("_ZN4KWin13GLFramebuffer14popFramebufferEv");
    real(self);
    awaitingTarget = false;
    if (!frameBuffer) // nothing drawn with OpenGL
        return;
    lastFrameBuffer = frameBuffer;
    push(frameBuffer);
    for (const QPointer<QObject> &output : outputs)
        if (output)
            if (const QRect area = geometry(output.data()); !area.isEmpty())
                outputChange(output.data(), QRegion(QRect(QPoint(0, 0), area.size())));
    pop();
    frameBuffer = nullptr;
}

HOOK(blitFromFramebuffer, "_ZN4KWin13GLFramebuffer19blitFromFramebufferERK5QRectS3_j", void *self,
     const QRect &source, const QRect &destination, unsigned filter) {
    static const auto real = next<void (*)(void *, const QRect &, const QRect &, unsigned)>(
        "_ZN4KWin13GLFramebuffer19blitFromFramebufferERK5QRectS3_j");
    static const auto current = next<void *(*)()>("_ZN4KWin13GLFramebuffer18currentFramebufferEv");
    static const auto push = next<void (*)(void *)>("_ZN4KWin13GLFramebuffer15pushFramebufferEPS0_");
    static const auto pop = next<void *(*)()>("_ZN4KWin13GLFramebuffer14popFramebufferEv");
    if (current() || !lastFrameBuffer) {
        real(self, source, destination, filter);
        return;
    }
    push(lastFrameBuffer);
    real(self, source, destination, filter);
    pop();
}
