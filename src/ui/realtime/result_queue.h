#pragma once

// How real-time results reach the display. Every producer (the cycle, the engine tasks, the
// translation window's service notice and cover switch) hands one DisplayTextArgs to ResultQueue;
// its one consumer, the display loop, takes them one at a time.
//
//   ResultQueue.Put({"译文", "baidu"});          // a producer; returns once the display took it
//   auto n = ResultQueue.Post(item); ...; ResultQueue.WaitTaken(n);   // the same in two halves
//   while (auto item = ResultQueue.Take()) {...} // the display loop; ends when the queue closes
//   CoverModeResults.Append(item);               // the display loop, in cover mode
//
// The queue has no buffer: a put waits for the matching take, so a result put before the
// display loop runs (the notice fetched at start-up) waits for the first login. Close releases
// every waiting producer and the consumer at quit, so no task stays blocked on it.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvi {

// One result for the translation window. TransType is "original" for recognised text, notices
// and errors, else an engine identifier ("baidu", "tolvi", ...).
struct DisplayTextArgs {
    std::string Text;
    std::string TransType;

    bool operator==(const DisplayTextArgs&) const = default;
};

// The signal payload: JSON with exactly the keys "Text" and "TransType".
std::string DisplayTextArgsJson(const DisplayTextArgs& args);
// The inverse; nothing for a text that is no object with two string members of those names.
std::optional<DisplayTextArgs> ParseDisplayTextArgs(const std::string& json);

// An unbuffered rendezvous of results (see above). Thread-safe.
class ResultRendezvous {
public:
    ResultRendezvous() = default;
    ResultRendezvous(const ResultRendezvous&) = delete;
    ResultRendezvous& operator=(const ResultRendezvous&) = delete;

    // Waits until the consumer has taken `item`; false when the queue was closed first (the item
    // is then dropped). Producers get through one at a time.
    bool Put(DisplayTextArgs item);
    // Put in two halves, for a producer that has other work before it needs the take: Post waits
    // only for the slot and returns the item's number (0 when the queue was closed first);
    // WaitTaken(number) returns once the consumer has taken that item and every one before it
    // (at once for 0), false when the queue was closed first.
    uint64_t Post(DisplayTextArgs item);
    bool WaitTaken(uint64_t number);
    // Waits for the next item; nothing once the queue is closed.
    std::optional<DisplayTextArgs> Take();
    // Releases every waiting producer and the consumer; later puts return false at once.
    void Close();
    bool IsClosed() const;
    // Opens a closed queue again (tests).
    void Reopen();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<DisplayTextArgs> m_slot;
    uint64_t m_put = 0;   // items placed in the slot so far
    uint64_t m_taken = 0; // items taken from the slot so far
    bool m_closed = false;
};

// The results kept instead of shown in cover mode: appended by the display loop, emptied by each
// cover-mode cycle before its results, and re-sent in order when cover mode is switched off.
class CoverModeResultList {
public:
    CoverModeResultList() = default;
    CoverModeResultList(const CoverModeResultList&) = delete;
    CoverModeResultList& operator=(const CoverModeResultList&) = delete;

    void Append(DisplayTextArgs item);
    void Clear();
    // A copy taken under the lock (the cover switch re-sends it without holding the lock).
    std::vector<DisplayTextArgs> Copy() const;

private:
    mutable std::mutex m_mutex;
    std::vector<DisplayTextArgs> m_items;
};

// The process-wide queue and list.
extern ResultRendezvous ResultQueue;
extern CoverModeResultList CoverModeResults;

} // namespace tolvi
