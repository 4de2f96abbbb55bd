#pragma once

// The ids of every row of the store in memory, so that a page of the history without filters is
// found at any depth by its position instead of being counted off the table (a real history has
// gaps in its ids: a result that was already stored still uses up an id, and rows get deleted).
// It follows the store's own writes in place. Each write also moves the table's generation (kept
// by triggers); a generation the list did not follow means a write it never saw, by another
// process, and the list is read again.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvi::db {

class RowIDs {
public:
    // One committed write of the store: the ids it added and removed, and the table's generation
    // before and after it.
    struct Change {
        int64_t before = 0;
        int64_t after = 0;
        std::vector<int64_t> added;
        std::vector<int64_t> removed;
    };

    // Up to `limit` ids from position `offset` (negative limit: all), newest first or oldest
    // first, and how many ids there are; empty when the list does not hold `generation`.
    struct Slice {
        std::vector<int64_t> ids;
        int64_t total = 0;
    };
    std::optional<Slice> Take(int64_t generation, int64_t offset, int64_t limit, bool newestFirst);

    // Called by the store after each write it committed (under its write lock, in commit order).
    void Apply(Change change);

    // A load reads every id in one snapshot of `generation`. BeginLoad comes before the snapshot
    // is taken, so that the writes committed meanwhile are kept and replayed by FinishLoad. One
    // load at a time.
    void BeginLoad();
    void FinishLoad(int64_t generation, std::vector<int64_t> ids);

    // Forgets the list: a load that failed, or a change it cannot follow.
    void Forget();

    size_t Bytes();

private:
    enum class State { Unread, Loading, Current };
    // Applies `change` to the current list (its lock held); false when the list cannot follow.
    bool ApplyLocked(const Change& change);

    std::mutex m_mutex;
    State m_state = State::Unread;
    int64_t m_generation = 0;
    std::vector<int64_t> m_ids;    // ascending
    std::vector<Change> m_pending; // while Loading
};

} // namespace tolvi::db
