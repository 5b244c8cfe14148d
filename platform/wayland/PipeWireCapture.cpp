/*
 * Reads the monitors through PipeWire screen-cast streams, one per monitor, on a loop that a Qt
 * socket notifier iterates. The stream callbacks record the negotiated picture size, keep each
 * stream's newest buffer that holds a whole picture as its frame, and report pointer positions
 * from cursor metadata. Each new size makes placeMonitors work out again where every picture lies
 * in physical pixels, and onPicture reports streaming once every monitor has given a picture.
 * pixelAt and copyScreen read the held frames until onEnded, reached from a stream error, a
 * removed node or a lost core connection, marks the capture as ended.
 */
#include "PipeWireCapture.h"

#include <QSocketNotifier>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform::wayland {

namespace {

// The readout and the magnifier look every 50 ms: more pictures than that
// would only cost the compositor time to render them.
constexpr int kFramesPerSecond = 20;

// The benchmark compares the compositor's cost at other rates.
int framesPerSecond() {
    const char *rate = std::getenv("PIPETTO_CAPTURE_FPS");
    const int asked = rate ? std::atoi(rate) : 0;
    // Values outside 1 to 240, and text that is not a number (atoi gives 0), fall back to 20.
    return asked > 0 && asked <= 240 ? asked : kFramesPerSecond;
}

// The pointer metadata with room for a cursor bitmap of w x h pixels. GNOME
// sends 384 x 384 bitmaps and no metadata at all when they do not fit.
constexpr int cursorMetaSize(int w, int h) {
    // Four bytes per cursor pixel: 64 x 64 needs the two headers plus 16384 bytes.
    return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + w * h * 4;
}

} // namespace

// One per monitor, owned by m_streams; `owner` lets the C callbacks, which get only this struct,
// reach the capture.
struct PipeWireCapture::Stream {
    PipeWireCapture *owner = nullptr;
    MonitorStream monitor;
    pw_stream *stream = nullptr;
    spa_hook listener{};
    int width = 0; // of the negotiated picture
    int height = 0;
    ScreenRect area;           // where the picture lies on the screen, in physical pixels
    pw_buffer *held = nullptr; // the newest buffer with a whole picture
    FrameView frame;
};

struct PipeWireCapture::CoreListener {
    spa_hook hook{};
    pw_registry *registry = nullptr;
    spa_hook registryHook{};
};

namespace {

void onParamChanged(void *data, std::uint32_t id, const spa_pod *param) {
    auto &stream = *static_cast<PipeWireCapture::Stream *>(data);
    // Only a newly fixed format matters here; a null param clears the format and is ignored.
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    stream.width = int(info.size.width);
    stream.height = int(info.size.height);
    // Areas are worked out again because a monitor without a size from the portal takes its
    // picture's size.
    stream.owner->placeMonitors();

    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[2];
    // Buffers we can map and read; no GPU memory.
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Cursor metadata between 1 x 1 and 384 x 384 pixels, 64 x 64 preferred, so that the largest
    // bitmaps still fit.
    params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64, 64), cursorMetaSize(1, 1), cursorMetaSize(384, 384))));
    // Answers the fixed format with these buffer and metadata requirements.
    pw_stream_update_params(stream.stream, params, 2);
}

// The pointer as this buffer reports it, if it does. A cursor of id 0 is a
// pointer that is hidden (a video player hides it) or over another monitor:
// either way it is still where it was last seen, or where that monitor's
// stream says.
std::optional<ScreenPoint> pointerOf(const PipeWireCapture::Stream &stream, const spa_buffer &buffer) {
    const auto *cursor = static_cast<const spa_meta_cursor *>(
        spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    // Without valid cursor metadata the last reported position stands.
    if (!cursor || !spa_meta_cursor_is_valid(cursor))
        return std::nullopt;
    return cursorOnScreen(stream.area, cursor->position.x, cursor->position.y);
}

void onProcess(void *data) {
    auto &stream = *static_cast<PipeWireCapture::Stream *>(data);
    pw_buffer *newest = nullptr;
    int newestStride = 0;
    // Every queued buffer is drained in one pass: each may carry a pointer position, reported in
    // order, but only the newest whole picture is kept.
    while (pw_buffer *buffer = pw_stream_dequeue_buffer(stream.stream)) {
        if (const auto pointer = pointerOf(stream, *buffer->buffer))
            stream.owner->onPointer(*pointer);
        const spa_data &plane = buffer->buffer->datas[0];
        int stride = 0;
        if (buffer->buffer->n_datas > 0 && plane.data && plane.chunk) {
            const ChunkInfo chunk{plane.chunk->offset, plane.chunk->size, plane.chunk->stride,
                                  (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0};
            // A stride of 0 means the chunk does not hold a whole picture of the negotiated size.
            stride = wholePictureStride(chunk, plane.maxsize, stream.width, stream.height);
        }
        // A buffer without a whole picture (only the pointer moved) keeps the last one.
        if (stride == 0) {
            pw_stream_queue_buffer(stream.stream, buffer);
            continue;
        }
        // An older whole picture goes back to the stream as soon as a newer one is found, so this
        // pass keeps at most one buffer.
        if (newest)
            pw_stream_queue_buffer(stream.stream, newest);
        newest = buffer;
        newestStride = stride;
    }
    if (!newest)
        return;
    // The previously held buffer is given back only once it is replaced, so the frame never points
    // into a buffer the stream may refill.
    if (stream.held)
        pw_stream_queue_buffer(stream.stream, stream.held);
    stream.held = newest;
    const spa_data &plane = newest->buffer->datas[0];
    // The picture starts at the chunk's offset within the mapped plane; its rows are newestStride
    // bytes apart.
    stream.frame = {static_cast<const std::uint8_t *>(plane.data) + plane.chunk->offset, stream.width,
                    stream.height, newestStride, stream.area};
    stream.owner->onPicture();
}

// Buffers go when the format is negotiated again (a monitor's new size):
// never read one that is gone.
void onRemoveBuffer(void *data, pw_buffer *buffer) {
    auto &stream = *static_cast<PipeWireCapture::Stream *>(data);
    // The frame is emptied along with the buffer, so nothing reads the monitor until the next
    // whole picture arrives.
    if (stream.held == buffer) {
        stream.held = nullptr;
        stream.frame = {};
    }
}

void onStateChanged(void *data, pw_stream_state, pw_stream_state state, const char *error) {
    auto &stream = *static_cast<PipeWireCapture::Stream *>(data);
    // Only ERROR and UNCONNECTED end the capture; other states, such as paused, are ignored here.
    if (state == PW_STREAM_STATE_ERROR)
        stream.owner->onEnded(
            std::string("the screen-cast stream failed: ") + (error ? error : "no reason given"), false);
    else if (state == PW_STREAM_STATE_UNCONNECTED)
        stream.owner->onEnded("the screen-cast stream ended", false);
}

// A stream whose source is gone only pauses, waiting for another: the
// registry tells that the monitor's node went away.
void onGlobalRemoved(void *data, std::uint32_t id) {
    static_cast<PipeWireCapture *>(data)->onNodeRemoved(id);
}

// Only global_remove is set; the other handlers stay null.
const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = onGlobalRemoved;
    return events;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    events.remove_buffer = onRemoveBuffer;
    return events;
}();

void onCoreError(void *data, std::uint32_t id, int, int result, const char *message) {
    // Only a broken pipe on the core object counts as losing PipeWire; other errors are ignored.
    if (id == PW_ID_CORE && result == -EPIPE)
        static_cast<PipeWireCapture *>(data)->onEnded(
            std::string("the connection to PipeWire was lost: ") + (message ? message : ""), true);
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

} // namespace

PipeWireCapture::PipeWireCapture(Handlers handlers) : m_handlers(std::move(handlers)) {
    // Paired with pw_deinit at the end of the destructor.
    pw_init(nullptr, nullptr);
}

PipeWireCapture::~PipeWireCapture() {
    // The notifier goes first so that no loop iteration runs callbacks into a capture being torn
    // down.
    m_notifier.reset();
    for (auto &stream : m_streams) {
        stream->held = nullptr; // given back with the stream
        // The listener is removed before the stream is destroyed, so destroying it does not call
        // back into this Stream.
        spa_hook_remove(&stream->listener);
        pw_stream_destroy(stream->stream);
    }
    m_streams.clear();
    if (m_coreListener) {
        spa_hook_remove(&m_coreListener->hook);
        if (m_coreListener->registry) {
            spa_hook_remove(&m_coreListener->registryHook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy *>(m_coreListener->registry));
        }
    }
    if (m_core)
        pw_core_disconnect(m_core);
    if (m_context)
        pw_context_destroy(m_context);
    // Leaves the loop entered in connect before destroying it.
    if (m_loop) {
        pw_loop_leave(m_loop);
        pw_loop_destroy(m_loop);
    }
    pw_deinit();
}

// On any failure after the loop is made it returns false with error set and leaves what was made
// for the destructor to free.
bool PipeWireCapture::connect(int fd, const std::vector<MonitorStream> &monitors, std::string &error) {
    m_loop = pw_loop_new(nullptr);
    m_context = m_loop ? pw_context_new(m_loop, nullptr, 0) : nullptr;
    if (!m_context) {
        close(fd);
        error = std::string("cannot start PipeWire: ") + std::strerror(errno);
        return false;
    }
    pw_loop_enter(m_loop);
    m_core = pw_context_connect_fd(m_context, fd, nullptr, 0);
    if (!m_core) {
        error = std::string("cannot connect to PipeWire: ") + std::strerror(errno);
        return false;
    }
    m_coreListener = std::make_unique<CoreListener>();
    pw_core_add_listener(m_core, &m_coreListener->hook, &kCoreEvents, this);
    // Without a registry, node removal goes unseen and only stream states can end the capture.
    m_coreListener->registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
    if (m_coreListener->registry)
        pw_registry_add_listener(m_coreListener->registry, &m_coreListener->registryHook, &kRegistryEvents,
                                 this);

    for (const MonitorStream &monitor : monitors) {
        auto stream = std::make_unique<Stream>();
        stream->owner = this;
        stream->monitor = monitor;
        stream->stream = pw_stream_new(m_core, "pipetto",
                                       pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                         "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream->stream) {
            error = std::string("cannot create a PipeWire stream: ") + std::strerror(errno);
            return false;
        }
        pw_stream_add_listener(stream->stream, &stream->listener, &kStreamEvents, stream.get());

        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // The offer: BGRx preferred, else BGRA, any size from 1 x 1 to 16384 x 16384 (1280 x 800
        // preferred), and a maximum frame rate between 1 and framesPerSecond(), 20 by default.
        const spa_rectangle defaultSize{1280, 800};
        const spa_rectangle minSize{1, 1};
        const spa_rectangle maxSize{16384, 16384};
        const spa_fraction anyRate{0, 1};
        const spa_fraction minRate{1, 1};
        const spa_fraction maxRate{std::uint32_t(framesPerSecond()), 1};
        const spa_pod *format = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&anyRate), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
        // MAP_BUFFERS has PipeWire map each buffer so that onProcess can read plane.data directly.
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
        if (pw_stream_connect(stream->stream, PW_DIRECTION_INPUT, monitor.node, flags, &format, 1) < 0) {
            error = std::string("cannot connect to the screen-cast stream: ") + std::strerror(errno);
            return false;
        }
        // A stream joins m_streams only once it is connected to its node.
        m_streams.push_back(std::move(stream));
    }
    // Before negotiation widths are 0, so monitors without a portal size get empty areas until
    // their format arrives.
    placeMonitors();

    m_notifier = std::make_unique<QSocketNotifier>(pw_loop_get_fd(m_loop), QSocketNotifier::Read);
    // A timeout of 0: the iteration runs what is ready and returns, so every stream and core
    // callback runs on the Qt thread inside this lambda.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { pw_loop_iterate(m_loop, 0); });
    return true;
}

void PipeWireCapture::onPointer(ScreenPoint position) {
    // Repeated positions are dropped, so pointerMoved fires only on a real move.
    if (m_cursor == position)
        return;
    m_cursor = position;
    m_handlers.pointerMoved();
}

std::vector<MonitorLayout> PipeWireCapture::layouts() const {
    std::vector<MonitorLayout> layouts;
    for (const auto &stream : m_streams) {
        // No size from the portal: the picture's own.
        ScreenRect layout = stream->monitor.area;
        // A monitor the portal gave no size takes its picture's size at its origin: an empty area
        // at (0, 0) with a 1920 x 1080 picture becomes {0, 0, 1920, 1080}.
        if (layout.isEmpty())
            layout = {layout.left, layout.top, layout.left + stream->width, layout.top + stream->height};
        layouts.push_back({layout, stream->width, stream->height});
    }
    return layouts;
}

void PipeWireCapture::placeMonitors() {
    const std::vector<ScreenRect> areas = physicalAreas(layouts());
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        // areas[i] is taken as stream i's, the order of layouts().
        m_streams[i]->area = areas[i];
        // The held frame moves too, so it is read at the new place without waiting for another
        // picture.
        m_streams[i]->frame.area = areas[i];
    }
}

std::optional<PhysicalPoint> PipeWireCapture::toPhysical(ScreenPoint layoutPoint) const {
    return wayland::toPhysical(layouts(), layoutPoint);
}

void PipeWireCapture::onPicture() {
    // Streaming is reported only once.
    if (m_streaming)
        return;
    // Started once every monitor has given a picture: a stream that never
    // starts would leave its monitor unreadable without a word.
    if (!std::all_of(m_streams.begin(), m_streams.end(), [](const auto &stream) { return stream->held; }))
        return;
    m_streaming = true;
    m_handlers.streaming();
}

void PipeWireCapture::onNodeRemoved(std::uint32_t id) {
    // Several matching streams still report once, through onEnded's guard.
    for (const auto &stream : m_streams)
        if (stream->monitor.node == id)
            onEnded("the screen-cast stream ended", false);
}

void PipeWireCapture::onEnded(const std::string &reason, bool pipewireLost) {
    // The stream may stop before the connection's loss is known: that still counts.
    if (m_ended && (!pipewireLost || m_pipewireLost))
        return;
    m_ended = true;
    m_pipewireLost = pipewireLost;
    // The cursor is forgotten so that no stale position outlives the capture.
    m_cursor.reset();
    m_handlers.ended(reason, pipewireLost);
}

ColorRef PipeWireCapture::pixelAt(ScreenPoint p) const {
    if (m_ended)
        return CLR_INVALID;
    // The first stream whose frame covers the point answers, so where areas overlap the earlier
    // monitor wins.
    for (const auto &stream : m_streams)
        if (const ColorRef colour = wayland::pixelAt(stream->frame, p); colour != CLR_INVALID)
            return colour;
    return CLR_INVALID;
}

bool PipeWireCapture::copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) const {
    if (m_ended)
        return false;
    bool copied = false;
    for (const auto &stream : m_streams)
        copied = copyFrom(stream->frame, src, dest, width, height) || copied;
    return copied;
}

} // namespace platform::wayland
