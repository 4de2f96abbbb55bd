// Global hotkeys on X11: passive key grabs on the root window, made and released by one thread
// that owns its own display connection (Xlib connections are not shared between threads). Other
// threads hand their requests over through a queue and wake the thread with a self-pipe that it
// polls next to the connection.

#include "core/logger/logger.h"
#include "ui/platform/global_hotkeys.h"
#include "ui/platform/x_error_trap.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tolvi {

namespace {

unsigned XModifiers(unsigned modifiers)
{
    unsigned out = 0;
    if (modifiers & kHotkeyAlt) {
        out |= Mod1Mask;
    }
    if (modifiers & kHotkeyControl) {
        out |= ControlMask;
    }
    if (modifiers & kHotkeyShift) {
        out |= ShiftMask;
    }
    if (modifiers & kHotkeyWin) {
        out |= Mod4Mask;
    }
    return out;
}

// The modifier bit that Num Lock sets on this keyboard (Mod2 on most).
unsigned NumLockMask(Display* display)
{
    unsigned mask = 0;
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        for (int m = 0; m < 8 && numLock != 0; ++m) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[m * map->max_keypermod + k] == numLock) {
                    mask = 1u << m;
                }
            }
        }
        XFreeModifiermap(map);
    }
    return mask != 0 ? mask : Mod2Mask;
}

class X11HotkeyService final : public GlobalHotkeyService {
public:
    explicit X11HotkeyService(const char* displayName) : m_display(XOpenDisplay(displayName))
    {
        if (m_display == nullptr) {
            LogError("global hotkeys: the X display cannot be opened");
            return;
        }
        if (pipe2(m_wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
            LogError("global hotkeys: no wake pipe");
            XCloseDisplay(m_display);
            m_display = nullptr;
            return;
        }
        m_root = DefaultRootWindow(m_display);
        m_numLockMask = NumLockMask(m_display);
        m_thread = std::thread([this] { Loop(); });
    }

    ~X11HotkeyService() override
    {
        if (m_display == nullptr) {
            return;
        }
        {
            std::lock_guard lock(m_queueMutex);
            m_stopping = true;
        }
        Wake();
        if (std::this_thread::get_id() == m_thread.get_id()) {
            // The program ends from the hotkey thread itself (a lost X connection): nothing to wait for.
            m_thread.detach();
            return;
        }
        m_thread.join();
        ReleaseAll();
        XCloseDisplay(m_display);
        close(m_wake[0]);
        close(m_wake[1]);
    }

    Result<int> Register(unsigned modifiers, unsigned long keysym, const std::string& /*action*/,
                         std::function<void()> callback) override
    {
        Result<int> out{Error("无法连接到X显示服务")};
        RunOnThread([&] { out = DoRegister(modifiers, keysym, std::move(callback)); });
        return out;
    }

    void Unregister(int id) override
    {
        RunOnThread([&] { DoUnregister(id); });
    }

private:
    using Combination = std::pair<unsigned, KeyCode>; // X modifier mask, key code

    struct Grab {
        std::map<int, std::function<void()>> callbacks; // by id, in registration order
    };

    // Runs `work` on the hotkey thread and waits for it; inline when called there (a callback
    // that registers), skipped when there is no display.
    void RunOnThread(const std::function<void()>& work)
    {
        if (m_display == nullptr) {
            return;
        }
        if (std::this_thread::get_id() == m_thread.get_id()) {
            work();
            return;
        }
        std::packaged_task<void()> task(work);
        std::future<void> done = task.get_future();
        {
            std::lock_guard lock(m_queueMutex);
            if (m_stopping) {
                return;
            }
            m_queue.push_back(std::move(task));
        }
        Wake();
        done.wait();
    }

    void Wake()
    {
        const char byte = 1;
        while (write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }

    std::vector<unsigned> LockVariants() const
    {
        return {0u, static_cast<unsigned>(LockMask), m_numLockMask, LockMask | m_numLockMask};
    }

    Result<int> DoRegister(unsigned modifiers, unsigned long keysym, std::function<void()> callback)
    {
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        if (code == 0) {
            return Error("键盘上没有这个键", ErrorKind::Invalid);
        }
        const Combination combination{XModifiers(modifiers), code};
        const int id = m_nextId++;
        if (auto it = m_grabs.find(combination); it != m_grabs.end()) {
            // One X grab per combination: a second name for it ("d" and "D") shares the grab.
            it->second.callbacks.emplace(id, std::move(callback));
            m_ids.emplace(id, combination);
            return id;
        }
        XErrorTrap trap(m_display);
        for (unsigned variant : LockVariants()) {
            XGrabKey(m_display, code, combination.first | variant, m_root, False, GrabModeAsync,
                     GrabModeAsync);
        }
        XSync(m_display, False);
        if (trap.Failed()) {
            const std::string reason = trap.Text();
            Ungrab(combination);
            return Error(reason, ErrorKind::Refused);
        }
        m_grabs[combination].callbacks.emplace(id, std::move(callback));
        m_ids.emplace(id, combination);
        return id;
    }

    void DoUnregister(int id)
    {
        const auto it = m_ids.find(id);
        if (it == m_ids.end()) {
            return;
        }
        const Combination combination = it->second;
        m_ids.erase(it);
        auto grab = m_grabs.find(combination);
        grab->second.callbacks.erase(id);
        if (grab->second.callbacks.empty()) {
            m_grabs.erase(grab);
            Ungrab(combination);
        }
    }

    // Releases this client's grabs of a combination (a variant held by another client stays).
    void Ungrab(const Combination& combination)
    {
        XErrorTrap trap(m_display);
        for (unsigned variant : LockVariants()) {
            XUngrabKey(m_display, combination.second, combination.first | variant, m_root);
        }
        XSync(m_display, False);
    }

    void ReleaseAll()
    {
        for (const auto& [combination, grab] : m_grabs) {
            Ungrab(combination);
        }
        m_grabs.clear();
        m_ids.clear();
    }

    void OnKeyPress(const XKeyEvent& event)
    {
        const unsigned state = event.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        const auto it = m_grabs.find({state, static_cast<KeyCode>(event.keycode)});
        if (it == m_grabs.end()) {
            return;
        }
        std::vector<std::function<void()>> callbacks;
        for (const auto& [id, callback] : it->second.callbacks) {
            callbacks.push_back(callback);
        }
        for (const auto& callback : callbacks) {
            try {
                if (callback) {
                    callback();
                }
            } catch (const std::exception& e) {
                LogError(std::string("global hotkey callback failed: ") + e.what());
            }
        }
    }

    void Loop()
    {
        const int xfd = ConnectionNumber(m_display);
        for (;;) {
            // Events may already sit in Xlib's buffer (read during an XSync): handle them before
            // waiting on the socket.
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == KeyPress) {
                    OnKeyPress(event.xkey);
                }
            }
            std::array<pollfd, 2> fds{pollfd{xfd, POLLIN, 0}, pollfd{m_wake[0], POLLIN, 0}};
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                LogError("global hotkeys: poll failed");
                return;
            }
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                while (read(m_wake[0], buffer, sizeof buffer) > 0) {
                }
            }
            std::deque<std::packaged_task<void()>> work;
            bool stopping = false;
            {
                std::lock_guard lock(m_queueMutex);
                work.swap(m_queue);
                stopping = m_stopping;
            }
            for (auto& task : work) {
                task();
            }
            if (stopping) {
                return;
            }
        }
    }

    Display* m_display;
    Window m_root = 0;
    unsigned m_numLockMask = Mod2Mask;
    std::array<int, 2> m_wake{-1, -1};
    std::thread m_thread;

    std::mutex m_queueMutex;
    std::deque<std::packaged_task<void()>> m_queue;
    bool m_stopping = false;

    // Owned by the hotkey thread.
    std::map<Combination, Grab> m_grabs;
    std::map<int, Combination> m_ids;
    int m_nextId = 1;
};

} // namespace

std::shared_ptr<GlobalHotkeyService> MakeX11HotkeyService(const char* displayName)
{
    return std::make_shared<X11HotkeyService>(displayName);
}

} // namespace tolvi
