#include "core/background.h"

#include "core/logger/logger.h"

#include <pthread.h>

#include <exception>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace tolvi {

namespace {

void RunGuarded(const std::function<void()>& task, const std::string& name)
{
    try {
        task();
    } catch (const std::exception& e) {
        LogError(std::string("后台任务异常退出: ") + name + ": " + e.what());
    } catch (...) {
        LogError(std::string("后台任务异常退出: ") + name);
    }
}

// The threads of RunOnSpareThread. A task is handed straight to one idle thread and wakes only
// that one: a real-time cycle starts a task per engine at once, and threads that all woke on one
// shared queue would fight over its lock while the later engines wait to start.
// Never destroyed: its threads wait on it while the process ends.
class SpareThreads {
public:
    static SpareThreads& Get()
    {
        static SpareThreads* threads = new SpareThreads;
        return *threads;
    }

    void Run(std::function<void()> task, std::string name)
    {
        Worker* idle = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                idle = m_idle.back();
                m_idle.pop_back();
            }
        }
        if (idle == nullptr) {
            RunBackground([this, task = std::move(task), name]() mutable { Loop(std::move(task), name); },
                          name);
            return;
        }
        idle->task = std::move(task);
        idle->name = std::move(name);
        idle->wake.release();
    }

private:
    // One thread's mailbox: the task is written before the release and read after the acquire.
    struct Worker {
        std::binary_semaphore wake{0};
        std::function<void()> task;
        std::string name;
    };

    void Loop(std::function<void()> task, std::string name)
    {
        Worker self;
        for (;;) {
            RunGuarded(task, name);
            // What the task holds goes before the thread is offered again.
            task = nullptr;
            {
                std::lock_guard lock(m_mutex);
                // The thread that finished last is the likeliest to be warm.
                m_idle.push_back(&self);
            }
            self.wake.acquire();
            task = std::move(self.task);
            // A failure is reported under the name of the task that failed.
            name = std::move(self.name);
        }
    }

    std::mutex m_mutex;
    std::vector<Worker*> m_idle;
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
        RunGuarded(task, name);
    });
    worker.detach();
}

} // namespace tolvi
