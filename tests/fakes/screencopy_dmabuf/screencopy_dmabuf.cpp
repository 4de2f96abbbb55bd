// Loaded into xdg-desktop-portal-wlr of the headless sway's session (LD_PRELOAD). The portal (0.7)
// starts a cast only when the compositor's wlr-screencopy names a DMA-BUF format for its frames
// besides the shared-memory one, which sway does only where it renders on a GPU: the headless sway
// renders in software, and every Start failed ("unable to receive a valid format from
// wlr_screencopy"). Here each frame's shared-memory format is named as its DMA-BUF format too. The
// portal has no DMA-BUF device to allocate such buffers on, so it offers its streams in shared
// memory alone, which is what sway then copies into: nothing else of the cast changes.

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

extern "C" {
struct wl_proxy;
const char* wl_proxy_get_class(struct wl_proxy* proxy);
}

namespace {

// The events of a zwlr_screencopy_frame_v1 at version 3, in the protocol's order.
struct FrameListener {
    void (*Buffer)(void* data, wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t stride);
    void (*Flags)(void* data, wl_proxy* frame, uint32_t flags);
    void (*Ready)(void* data, wl_proxy* frame, uint32_t secHi, uint32_t secLo, uint32_t nsec);
    void (*Failed)(void* data, wl_proxy* frame);
    void (*Damage)(void* data, wl_proxy* frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    void (*LinuxDmabuf)(void* data, wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height);
    void (*BufferDone)(void* data, wl_proxy* frame);
};

// The portal's listener: one for all its frames, each frame with its own data.
FrameListener g_theirs{};

// wl_shm's two formats that differ from their DRM fourcc.
uint32_t DrmFormatOf(uint32_t shm)
{
    switch (shm) {
    case 0:
        return 0x34325241; // ARGB8888
    case 1:
        return 0x34325258; // XRGB8888
    default:
        return shm;
    }
}

void Buffer(void* data, wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height, uint32_t stride)
{
    g_theirs.Buffer(data, frame, format, width, height, stride);
    g_theirs.LinuxDmabuf(data, frame, DrmFormatOf(format), width, height);
}

void LinuxDmabuf(void*, wl_proxy*, uint32_t, uint32_t, uint32_t)
{
    // The compositor's own word is left out: the one above stands for it.
}

} // namespace

extern "C" int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data)
{
    using Real = int (*)(wl_proxy*, void (**)(void), void*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "wl_proxy_add_listener"));
    if (real == nullptr) {
        return -1;
    }
    if (std::strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0) {
        return real(proxy, implementation, data);
    }
    static FrameListener ours{};
    if (g_theirs.Buffer == nullptr) {
        std::memcpy(&g_theirs, implementation, sizeof g_theirs);
        ours = g_theirs;
        ours.Buffer = Buffer;
        ours.LinuxDmabuf = LinuxDmabuf;
    }
    return real(proxy, reinterpret_cast<void (**)(void)>(&ours), data);
}
