#include "core/background.h"

#include "core/logger/logger.h"

#include <pthread.h>

#include <exception>
#include <thread>

namespace tolvi {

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
