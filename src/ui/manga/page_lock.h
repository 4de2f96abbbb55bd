#pragma once

// One lock per comic page, shared by the batch pipeline, the page editor and the region tools.
// Whoever reads, changes and writes back a page's store or images holds the page's lock for that
// read-modify-write, so an edit never interleaves with a batch step of the same page:
//
//   {
//       PageLock lock = LockPage(page);
//       MangaJsonData store = ReadJsonData(page).value;
//       ...change it...
//       err = SaveJsonData(page, store);
//   }
//
// Pages that share one store (same folder and stem, see PageStoreKey) share one lock. The lock is
// not recursive: hold it around one read-modify-write, never across a network call that another
// task of the same page waits for.

#include <memory>
#include <mutex>
#include <string>

namespace tolvi {

class PageLock {
public:
    PageLock() = default;
    PageLock(PageLock&& other) noexcept = default;
    // Releases the lock held here before taking over the other one (the mutex must outlive it).
    PageLock& operator=(PageLock&& other) noexcept
    {
        if (this != &other) {
            Unlock();
            m_lock = std::move(other.m_lock);
            m_mutex = std::move(other.m_mutex);
        }
        return *this;
    }
    ~PageLock() { Unlock(); }
    PageLock(const PageLock&) = delete;
    PageLock& operator=(const PageLock&) = delete;

    bool OwnsLock() const { return m_lock.owns_lock(); }
    void Unlock()
    {
        if (m_lock.owns_lock()) {
            m_lock.unlock();
        }
    }

private:
    friend PageLock LockPage(const std::string& page);
    friend PageLock TryLockPage(const std::string& page);
    std::shared_ptr<std::mutex> m_mutex; // kept alive while held
    std::unique_lock<std::mutex> m_lock;
};

// Blocks until the page's lock is free and takes it. Any thread.
PageLock LockPage(const std::string& page);
// Takes the page's lock when it is free; the result owns no lock otherwise.
PageLock TryLockPage(const std::string& page);

} // namespace tolvi
