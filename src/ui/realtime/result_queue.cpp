/*
 * Passes display items one at a time from producers to a taker through a single slot, blocking
 * producers while it is full. Posts and takes are both counted, and as the slot holds one item,
 * item n has been taken once the take count reaches n. Closing wakes every waiter. Results for
 * cover mode gather in a separate locked list.
 */
#include "ui/realtime/result_queue.h"

#include <nlohmann/json.hpp>

namespace tolvi {

ResultRendezvous ResultQueue;
CoverModeResultList CoverModeResults;

std::string DisplayTextArgsJson(const DisplayTextArgs& args)
{
    nlohmann::ordered_json json;
    json["Text"] = args.Text;
    json["TransType"] = args.TransType;
    // Recognised text may hold invalid UTF-8; it is replaced rather than failing the result.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<DisplayTextArgs> ParseDisplayTextArgs(const std::string& json)
{
    // With exceptions off, malformed text gives a discarded value, which the object test rejects
    // too.
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (!doc.is_object()) {
        return std::nullopt;
    }
    const auto text = doc.find("Text");
    const auto type = doc.find("TransType");
    if (text == doc.end() || type == doc.end() || !text->is_string() || !type->is_string()) {
        return std::nullopt;
    }
    return DisplayTextArgs{text->get<std::string>(), type->get<std::string>()};
}

bool ResultRendezvous::Put(DisplayTextArgs item)
{
    const uint64_t number = Post(std::move(item));
    return number != 0 && WaitTaken(number);
}

uint64_t ResultRendezvous::Post(DisplayTextArgs item)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_closed || !m_slot; });
    if (m_closed) {
        return 0;
    }
    m_slot = std::move(item);
    const uint64_t number = ++m_put;
    // Producers, takers and those waiting for a take share one condition variable, so waking just
    // one could pick a thread that cannot go on.
    m_changed.notify_all();
    return number;
}

bool ResultRendezvous::WaitTaken(uint64_t number)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closed || m_taken >= number; });
    // An item taken before the close still counts as delivered.
    return m_taken >= number;
}

std::optional<DisplayTextArgs> ResultRendezvous::Take()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_closed || m_slot.has_value(); });
    if (m_closed) {
        return std::nullopt;
    }
    DisplayTextArgs item = std::move(*m_slot);
    m_slot.reset();
    ++m_taken;
    m_changed.notify_all();
    return item;
}

void ResultRendezvous::Close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // The dropped item is not counted as taken, so its WaitTaken returns false.
        m_slot.reset();
    }
    m_changed.notify_all();
}

bool ResultRendezvous::IsClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void ResultRendezvous::Reopen()
{
    std::lock_guard lock(m_mutex);
    m_closed = false;
    m_slot.reset();
    // Makes up for an item dropped by Close: with 5 posted and 4 taken, the next post is number 6,
    // but its take would only bring the count to 5 and WaitTaken(6) would keep waiting.
    m_taken = m_put;
}

void CoverModeResultList::Append(DisplayTextArgs item)
{
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
}

void CoverModeResultList::Clear()
{
    std::lock_guard lock(m_mutex);
    m_items.clear();
}

std::vector<DisplayTextArgs> CoverModeResultList::Copy() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

} // namespace tolvi
