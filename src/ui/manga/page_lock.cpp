#include "ui/manga/page_lock.h"

#include "ui/manga/page_store.h"

#include <map>

namespace tolvi {

namespace {

// Entries hold the mutex weakly: a page nobody holds costs one map node until the next lookup
// of that key finds it expired and replaces it.
std::mutex g_registryMutex;
std::map<std::string, std::weak_ptr<std::mutex>> g_registry;

std::shared_ptr<std::mutex> MutexOf(const std::string& page)
{
    const std::string key = PageStoreKey(page);
    std::lock_guard lock(g_registryMutex);
    std::weak_ptr<std::mutex>& slot = g_registry[key];
    std::shared_ptr<std::mutex> mutex = slot.lock();
    if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        slot = mutex;
    }
    // Drop expired neighbours now and then so the map does not grow with every page ever seen.
    if (g_registry.size() > 256) {
        for (auto it = g_registry.begin(); it != g_registry.end();) {
            it = it->second.expired() ? g_registry.erase(it) : std::next(it);
        }
    }
    return mutex;
}

} // namespace

PageLock LockPage(const std::string& page)
{
    PageLock out;
    out.m_mutex = MutexOf(page);
    out.m_lock = std::unique_lock<std::mutex>(*out.m_mutex);
    return out;
}

PageLock TryLockPage(const std::string& page)
{
    PageLock out;
    out.m_mutex = MutexOf(page);
    out.m_lock = std::unique_lock<std::mutex>(*out.m_mutex, std::try_to_lock);
    return out;
}

} // namespace tolvi
