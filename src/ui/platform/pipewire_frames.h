#pragma once

// The frames of screen-cast streams, read from a PipeWire remote (the descriptor the desktop
// portal hands out) on a thread of PipeWire's own. Each stream keeps its latest frame, counted,
// with the time it came; a caller waits for a frame that came after a moment it names. The
// compositor sends a frame only when what the stream shows changed.
//
//   Result<std::shared_ptr<PipeWireFrames>> frames = PipeWireFrames::Open(fd, {node});
//   const uint64_t before = frames.value->Sequence(0);
//   frames.value->WaitNewer(0, before, deadline);
//   QImage picture = frames.value->Latest(0).Picture;

#include "core/result.h"

#include <QImage>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolvi {

// What a grab says once the streams stopped.
inline constexpr const char* kScreenCastStopped =
    "截图失败: 屏幕共享已停止 (在桌面顶栏结束了共享, 或显示器已拔出). 再按 ▶ 时会重新请求共享屏幕";

class PipeWireFrames {
public:
    using Clock = std::chrono::steady_clock;
    struct Frame {
        QImage Picture; // RGB32, the stream's pixel size
        uint64_t Sequence = 0;
        Clock::time_point At;
    };

    // Connects to the remote `fd` (taken over) and reads the streams of `nodes`.
    static Result<std::shared_ptr<PipeWireFrames>> Open(int fd, const std::vector<uint32_t>& nodes);
    ~PipeWireFrames();
    PipeWireFrames(const PipeWireFrames&) = delete;
    PipeWireFrames& operator=(const PipeWireFrames&) = delete;

    size_t Count() const;
    Frame Latest(size_t stream) const;
    // The count of frames stream `stream` has had (0 before its first).
    uint64_t Sequence(size_t stream) const;
    // Waits until stream `stream` has had a frame after the `after`th, or the stream stopped, or
    // `until`; whether such a frame came.
    bool WaitNewer(size_t stream, uint64_t after, Clock::time_point until) const;
    // Why the streams stopped (the remote went, a stream ended): empty while they run.
    std::string Stopped() const;
    // Marks them stopped, for the desktop's side saying so; waiters return.
    void Stop(const std::string& why);

    struct Impl;

private:
    PipeWireFrames();
    std::unique_ptr<Impl> m_impl;
};

} // namespace tolvi
