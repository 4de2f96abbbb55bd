#pragma once

// ConfigStore<T>: the pattern of every process-wide settings record (GlobalLocalYamlConfig,
// GlobalUserConfig, GlobalDictInfoConfig). The record sits behind one lock:
//
//   UserConfig cfg = GlobalUserConfig.Snapshot();          // readers take a copy
//   GlobalUserConfig.Update([](UserConfig& c) {            // writers change it under the lock
//       c.BaiduUse = true;
//   });
//   bool on = GlobalUserConfig.Read([](const UserConfig& c) { return c.BaiduUse; });
//
// Never call back into the same store from inside Update or Read (the lock is not recursive),
// and never block (network, dialogs) while holding it. In particular the Save functions of a
// record (SaveLocalYamlConfig, SaveLocalUserConfig) take their own snapshot: call them after
// Update has returned, never from inside it.
//
// A task that needs several fields for one piece of work takes one Snapshot (or one Read that
// copies the fields) at its start, so that it sees them all from the same moment; two separate
// Reads may straddle another thread's Update.

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tolvi {

template <typename T> class ConfigStore {
public:
    ConfigStore() = default;
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    // A copy of the whole record.
    T Snapshot() const
    {
        std::shared_lock lock(m_mutex);
        return m_value;
    }

    // Runs `reader` on the record under the shared lock and returns what it returns.
    template <typename Reader> auto Read(Reader&& reader) const
    {
        std::shared_lock lock(m_mutex);
        return reader(static_cast<const T&>(m_value));
    }

    // Runs `writer` on the record under the exclusive lock.
    template <typename Writer> auto Update(Writer&& writer)
    {
        std::unique_lock lock(m_mutex);
        return writer(m_value);
    }

    // Replaces the whole record.
    void Set(T value)
    {
        std::unique_lock lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::shared_mutex m_mutex;
    T m_value{};
};

} // namespace tolvi
