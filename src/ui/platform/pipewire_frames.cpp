/*
 * Turns the screen-cast streams of a PipeWire remote into pictures that callers on other threads
 * can fetch or wait for. Open builds the loop, the context, the connection and a slot for each
 * stream; from then on the callbacks on PipeWire's loop thread agree a format, ask for buffers and
 * copy the newest one into the slot. One mutex guards the latest frames and the reason for
 * stopping, and one condition variable, shared by the streams, wakes waiters for either. The loop
 * lock is a separate one: it guards the PipeWire objects while Open and the destructor work on
 * them.
 */
#include "ui/platform/pipewire_frames.h"

#include "core/logger/logger.h"

#include <condition_variable>
#include <mutex>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace tolvi {

namespace {

constexpr const char* kStreamEnded = kScreenCastStopped;
constexpr int kBuffers = 4;

QImage::Format QtFormatOf(uint32_t format)
{
    // SPA names the bytes in memory order, so BGRx is Qt's RGB32 on a little-endian machine (blue
    // in the lowest byte), while Qt's 8888 formats are in byte order themselves.
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
        return QImage::Format_RGB32;
    case SPA_VIDEO_FORMAT_BGRA:
        return QImage::Format_ARGB32;
    case SPA_VIDEO_FORMAT_RGBx:
        return QImage::Format_RGBX8888;
    case SPA_VIDEO_FORMAT_RGBA:
        return QImage::Format_RGBA8888;
    default:
        return QImage::Format_Invalid;
    }
}

} // namespace

// Its address is the callbacks' data and its Listener is linked into the stream's list, so a slot
// must not move: the owner holds it by pointer. Format and Streaming are touched only in the
// callbacks and need no mutex.
struct StreamSlot {
    PipeWireFrames::Impl* Owner = nullptr;
    size_t Index = 0;
    pw_stream* Stream = nullptr;
    spa_hook Listener{};
    spa_video_info_raw Format{};
    bool Streaming = false;
    // Under the owner's mutex.
    PipeWireFrames::Frame Latest;
};

struct PipeWireFrames::Impl {
    pw_thread_loop* Loop = nullptr;
    pw_context* Context = nullptr;
    pw_core* Core = nullptr;
    spa_hook CoreListener{};
    std::vector<std::unique_ptr<StreamSlot>> Slots;

    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    // Doubles as the flag: not empty means stopped, for all the streams together.
    std::string StoppedWhy;

    // The first reason stays, so a stream's end followed by the remote's error reports once.
    // Waiters are notified after the lock is released, so that they don't wake only to block on
    // it.
    void MarkStopped(const std::string& why)
    {
        {
            std::lock_guard lock(Mutex);
            if (!StoppedWhy.empty()) {
                return;
            }
            StoppedWhy = why;
        }
        Changed.notify_all();
    }
};

namespace {

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* slot = static_cast<StreamSlot*>(data);
    if (state == PW_STREAM_STATE_STREAMING) {
        // From here on a disconnect counts as the stream's end; before the first streaming state
        // it is passed over.
        slot->Streaming = true;
    } else if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && slot->Streaming)) {
        LogInfo("screen cast stream ended", {{"error", error != nullptr ? error : ""}});
        slot->Owner->MarkStopped(kStreamEnded);
    } else if (state == PW_STREAM_STATE_PAUSED && slot->Streaming) {
        // The compositor pauses a stream whose monitor went away.
        slot->Streaming = false;
    }
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    auto* slot = static_cast<StreamSlot*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) {
        return;
    }
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
        return;
    }
    // Kept in the slot because the buffers carry no format: OnProcess reads the size and the pixel
    // layout from here.
    spa_format_video_raw_parse(param, &slot->Format);
    // Frames in shared memory, which the stream maps: a picture of GPU memory would need EGL. A
    // few buffers more than the two the wlroots portal asks for: it drops the frame of a change
    // it has no free buffer for, and sends none until the screen changes again, so that a picture
    // copied here meanwhile left the stream behind the screen.
    uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1];
    // The data type is a mask with a bit for each kind accepted: MemPtr is 1 and MemFd 2, so 2 | 4
    // = 6. The pod lies in the array on the stack, which has to live until the update call below.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBuffers, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(slot->Stream, params, 1);
}

void OnProcess(void* data)
{
    auto* slot = static_cast<StreamSlot*>(data);
    // Only the newest counts: older ones queued meanwhile go straight back.
    pw_buffer* newest = nullptr;
    // With A, B and C queued, A and B go back as their successors arrive and C is left. Each
    // buffer taken out must be queued again once, or the stream runs short of them.
    while (pw_buffer* next = pw_stream_dequeue_buffer(slot->Stream)) {
        if (newest != nullptr) {
            pw_stream_queue_buffer(slot->Stream, newest);
        }
        newest = next;
    }
    if (newest == nullptr) {
        return;
    }
    const spa_buffer* buffer = newest->buffer;
    const QImage::Format format = QtFormatOf(slot->Format.format);
    QImage picture;
    if (buffer->n_datas > 0 && buffer->datas[0].data != nullptr && buffer->datas[0].chunk != nullptr &&
        buffer->datas[0].chunk->size > 0 && (buffer->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0 &&
        format != QImage::Format_Invalid) {
        const spa_data& d = buffer->datas[0];
        const int width = static_cast<int>(slot->Format.size.width);
        const int height = static_cast<int>(slot->Format.size.height);
        // All the formats accepted have four bytes a pixel, so a row without a stated stride is
        // width * 4: 7680 bytes for 1920 pixels.
        const int stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
        // The rows must fit in the mapped memory after the offset: 1920x1080 at a stride of 7680
        // needs 8294400 bytes. Counted in 64 bits, as a padded stride could overflow an int; a
        // picture that doesn't fit is left null.
        if (static_cast<int64_t>(stride) * height <= static_cast<int64_t>(d.maxsize) - d.chunk->offset) {
            const QImage view(static_cast<const uchar*>(d.data) + d.chunk->offset, width, height, stride,
                              format);
            // A copy: the buffer goes back to the compositor right after.
            picture = view.convertToFormat(QImage::Format_RGB32);
            // For a BGRx stream the conversion has nothing to do and returns an image sharing the
            // buffer's memory; only a deep copy outlives the buffer's return.
            if (picture.constBits() == view.constBits()) {
                picture = view.copy();
            }
        }
    }
    pw_stream_queue_buffer(slot->Stream, newest);
    if (picture.isNull()) {
        // A buffer without a picture (only the pointer moved): the screen is unchanged.
        return;
    }
    {
        // The pixels were copied before the lock was taken, so readers wait only for the swap. The
        // first frame makes Sequence 1, which leaves 0 for none yet.
        std::lock_guard lock(slot->Owner->Mutex);
        slot->Latest.Picture = std::move(picture);
        ++slot->Latest.Sequence;
        slot->Latest.At = PipeWireFrames::Clock::now();
    }
    slot->Owner->Changed.notify_all();
}

// The listener keeps a pointer to this table, not a copy, so it has to outlive the streams.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = OnStateChanged;
    events.param_changed = OnParamChanged;
    events.process = OnProcess;
    return events;
}();

void OnCoreError(void* data, uint32_t id, int, int res, const char* message)
{
    auto* impl = static_cast<PipeWireFrames::Impl*>(data);
    // Only an error on the core itself means the connection is lost; a stream's own failure
    // arrives in OnStateChanged.
    if (id == PW_ID_CORE) {
        LogInfo("screen cast remote failed",
                {{"error", message != nullptr ? message : ""}, {"code", std::to_string(res)}});
        impl->MarkStopped(kStreamEnded);
    }
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = OnCoreError;
    return events;
}();

} // namespace

PipeWireFrames::PipeWireFrames() : m_impl(std::make_unique<Impl>()) {}

Result<std::shared_ptr<PipeWireFrames>> PipeWireFrames::Open(int fd, const std::vector<uint32_t>& nodes)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    // On each early return below, dropping this pointer runs the destructor, which takes down
    // whatever was built so far. The descriptor is closed by hand until pw_context_connect_fd
    // takes it over.
    std::shared_ptr<PipeWireFrames> frames(new PipeWireFrames);
    Impl& impl = *frames->m_impl;
    impl.Loop = pw_thread_loop_new("tolvi-screen-cast", nullptr);
    if (impl.Loop == nullptr) {
        ::close(fd);
        return Error("截图失败: 无法启动 PipeWire 读取线程");
    }
    impl.Context = pw_context_new(pw_thread_loop_get_loop(impl.Loop), nullptr, 0);
    if (impl.Context == nullptr || pw_thread_loop_start(impl.Loop) != 0) {
        ::close(fd);
        return Error("截图失败: 无法启动 PipeWire 读取线程");
    }
    // The thread already runs: without the lock a callback could come in while a slot is half set
    // up.
    pw_thread_loop_lock(impl.Loop);
    impl.Core = pw_context_connect_fd(impl.Context, fd, nullptr, 0);
    if (impl.Core == nullptr) {
        // Released before returning, as the destructor then joins the thread, which may itself be
        // waiting for this lock.
        pw_thread_loop_unlock(impl.Loop);
        return Error("截图失败: 无法连接桌面交出的 PipeWire 屏幕流. 请确认 pipewire 和 wireplumber 正在运行");
    }
    pw_core_add_listener(impl.Core, &impl.CoreListener, &kCoreEvents, &impl);
    for (size_t i = 0; i < nodes.size(); ++i) {
        auto slot = std::make_unique<StreamSlot>();
        slot->Owner = &impl;
        slot->Index = i;
        slot->Stream = pw_stream_new(impl.Core, "tolvi-screen",
                                     pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                       "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (slot->Stream == nullptr) {
            continue;
        }
        pw_stream_add_listener(slot->Stream, &slot->Listener, &kStreamEvents, slot.get());
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_rectangle sizeDefault{1920, 1080};
        spa_rectangle sizeMin{1, 1};
        spa_rectangle sizeMax{16384, 16384};
        spa_fraction rateDefault{30, 1};
        // A minimum rate of 0/1 admits sources without a fixed rate, which send a frame only on a
        // change.
        spa_fraction rateMin{0, 1};
        spa_fraction rateMax{1000, 1};
        const spa_pod* params[1];
        // The first value of an enum choice is its default, so BGRx stands twice and the count is
        // 5 for four formats. A format added here needs its case in QtFormatOf, or its frames are
        // dropped.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&sizeDefault, &sizeMin, &sizeMax),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rateDefault, &rateMin, &rateMax)));
        // Without the realtime flag OnProcess runs on the loop thread, where it may allocate and
        // take a mutex. MAP_BUFFERS is what fills in the data pointer it reads.
        pw_stream_connect(
            slot->Stream, PW_DIRECTION_INPUT, nodes[i],
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        impl.Slots.push_back(std::move(slot));
    }
    pw_thread_loop_unlock(impl.Loop);
    return frames;
}

// The order matters: listeners go before their streams, so that the teardown isn't taken for a
// stream's end, and streams before the core. The thread is joined only with the lock released, and
// the context goes before the loop it runs on.
PipeWireFrames::~PipeWireFrames()
{
    Impl& impl = *m_impl;
    if (impl.Loop == nullptr) {
        return;
    }
    pw_thread_loop_lock(impl.Loop);
    for (auto& slot : impl.Slots) {
        if (slot->Stream != nullptr) {
            spa_hook_remove(&slot->Listener);
            pw_stream_destroy(slot->Stream);
        }
    }
    if (impl.Core != nullptr) {
        spa_hook_remove(&impl.CoreListener);
        pw_core_disconnect(impl.Core);
    }
    pw_thread_loop_unlock(impl.Loop);
    pw_thread_loop_stop(impl.Loop);
    if (impl.Context != nullptr) {
        pw_context_destroy(impl.Context);
    }
    pw_thread_loop_destroy(impl.Loop);
}

size_t PipeWireFrames::Count() const
{
    // Needs no lock: the slots are filled inside Open and stay the same until destruction.
    return m_impl->Slots.size();
}

PipeWireFrames::Frame PipeWireFrames::Latest(size_t stream) const
{
    std::lock_guard lock(m_impl->Mutex);
    // The picture is shared, not copied, and the next frame replaces the slot's reference, so a
    // caller's picture never changes under it. An unknown stream looks like one without frames.
    return stream < m_impl->Slots.size() ? m_impl->Slots[stream]->Latest : Frame{};
}

uint64_t PipeWireFrames::Sequence(size_t stream) const
{
    std::lock_guard lock(m_impl->Mutex);
    return stream < m_impl->Slots.size() ? m_impl->Slots[stream]->Latest.Sequence : 0;
}

bool PipeWireFrames::WaitNewer(size_t stream, uint64_t after, Clock::time_point until) const
{
    std::unique_lock lock(m_impl->Mutex);
    if (stream >= m_impl->Slots.size()) {
        return false;
    }
    const StreamSlot& slot = *m_impl->Slots[stream];
    // A frame of another stream wakes this too, hence the predicate. The check after it tells a
    // frame from a stop: with `after` 4, a stop at Sequence 4 gives false at once, while frame 5
    // gives true even if the streams have stopped since.
    return m_impl->Changed.wait_until(lock, until, [&] {
        return slot.Latest.Sequence > after || !m_impl->StoppedWhy.empty();
    }) && slot.Latest.Sequence > after;
}

std::string PipeWireFrames::Stopped() const
{
    std::lock_guard lock(m_impl->Mutex);
    return m_impl->StoppedWhy;
}

void PipeWireFrames::Stop(const std::string& why)
{
    // Only records the reason and wakes the waiters; the streams stay connected until destruction,
    // and frames that still come are counted.
    m_impl->MarkStopped(why);
}

} // namespace tolvi
