/*
 * Keeps a sorted list of row ids in step with a table's generation number and serves pages from it
 * by position. A load runs from BeginLoad to FinishLoad; changes arriving in between are queued
 * and replayed on the loaded ids. After that each change must start at the generation the list
 * holds, or the list is given up until the next load. One mutex guards the state, and each public
 * method takes it.
 */
#include "core/db/row_ids.h"

#include <algorithm>

namespace tolvi::db {

std::optional<RowIDs::Slice> RowIDs::Take(int64_t generation, int64_t offset, int64_t limit, bool newestFirst)
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::Current || m_generation != generation) {
        return std::nullopt;
    }
    Slice slice;
    const auto size = static_cast<int64_t>(m_ids.size());
    slice.total = size;
    // As in SQL, a negative limit takes every row and a negative offset counts as 0.
    const int64_t first = std::clamp<int64_t>(offset, 0, size);
    // With 10 ids, offset 8 and limit 5, first is 8 and count is min(5, 2) = 2; newest first then
    // reads indexes 1 and 0. An offset past the end gives count 0, with total still set.
    const int64_t count = limit < 0 ? size - first : std::min(limit, size - first);
    slice.ids.reserve(static_cast<size_t>(count));
    for (int64_t i = first; i < first + count; ++i) {
        slice.ids.push_back(m_ids[static_cast<size_t>(newestFirst ? size - 1 - i : i)]);
    }
    return slice;
}

bool RowIDs::ApplyLocked(const Change& change)
{
    // Checked before any edit, so a refused change leaves the list as it was.
    if (change.before != m_generation) {
        return false;
    }
    for (const int64_t id : change.added) {
        // New ids are above every id the table ever had: almost always the end.
        if (m_ids.empty() || m_ids.back() < id) {
            m_ids.push_back(id);
        } else if (const auto at = std::lower_bound(m_ids.begin(), m_ids.end(), id);
                   at == m_ids.end() || *at != id) {
            m_ids.insert(at, id);
        }
    }
    for (const int64_t id : change.removed) {
        if (const auto at = std::lower_bound(m_ids.begin(), m_ids.end(), id);
            at != m_ids.end() && *at == id) {
            m_ids.erase(at);
        }
    }
    m_generation = change.after;
    return true;
}

void RowIDs::Apply(Change change)
{
    std::lock_guard lock(m_mutex);
    switch (m_state) {
    case State::Unread:
        return;
    case State::Loading:
        m_pending.push_back(std::move(change));
        return;
    case State::Current:
        if (!ApplyLocked(change)) {
            m_state = State::Unread;
            m_ids = {};
        }
        return;
    }
}

void RowIDs::BeginLoad()
{
    std::lock_guard lock(m_mutex);
    m_state = State::Loading;
    m_pending.clear();
}

void RowIDs::FinishLoad(int64_t generation, std::vector<int64_t> ids)
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::Loading) {
        return; // forgotten meanwhile
    }
    m_ids = std::move(ids);
    m_generation = generation;
    m_state = State::Current;
    // With a snapshot at generation 7, queued changes 5 to 6 and 6 to 7 are skipped and 7 to 8 is
    // applied; if the next one starts at 9, the chain is broken and the list is dropped.
    for (const Change& change : m_pending) {
        // A write the snapshot already held.
        if (change.after <= m_generation) {
            continue;
        }
        if (!ApplyLocked(change)) {
            m_state = State::Unread;
            m_ids = {};
            break;
        }
    }
    m_pending.clear();
}

void RowIDs::Forget()
{
    std::lock_guard lock(m_mutex);
    m_state = State::Unread;
    m_ids = {};
    m_pending.clear();
}

size_t RowIDs::Bytes()
{
    std::lock_guard lock(m_mutex);
    return m_ids.capacity() * sizeof(int64_t);
}

} // namespace tolvi::db
