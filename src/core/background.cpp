#include "core/background.h"

#include "core/logger/logger.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace tolvi {

namespace {

// The threads of RunOnSpareThread. Never destroyed: its threads wait on it while the process ends.
class SpareThreads {
public:
    static SpareThreads& Get()
    {
        static SpareThreads* threads = new SpareThreads;
        return *threads;
    }

    void Run(std::function<void()> task, std::string name)
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (m_idle < m_tasks.size()) {
            RunBackground([this] { Loop(); }, std::move(name));
        }
        m_wake.notify_one();
    }

private:
    void Loop()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                ++m_idle;
                m_wake.wait(lock, [&] { return !m_tasks.empty(); });
                --m_idle;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            try {
                task();
            } catch (const std::exception& e) {
                LogError(std::string("后台任务异常退出: ") + e.what());
            } catch (...) {
                LogError("后台任务异常退出");
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    size_t m_idle = 0;
};

} // namespace

void RunOnSpareThread(std::function<void()> task, std::string name)
{
    SpareThreads::Get().Run(std::move(task), std::move(name));
}

void RunBackground(std::function<void()> task, std::string name)
{
    std::thread worker([task = std::move(task), name = std::move(name)]() {
        if (!name.empty()) {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        }
        try {
            task();
        } catch (const std::exception& e) {
            LogError(std::string("后台任务异常退出: ") + name + ": " + e.what());
        } catch (...) {
            LogError(std::string("后台任务异常退出: ") + name);
        }
    });
    worker.detach();
}

} // namespace tolvi
