#pragma once

// The translation fan-out: one source text goes to every engine the user switched on, one task
// per engine, all at once; each result (or error) goes on ResultQueue as the engine finishes.
//
//   Translate(filteredText);   // returns when every engine's result is shown (not on the GUI thread)
//
// The translation memory serves the engines that may be served from it when the history switch
// is on and the target is "CHS"; its hits belong to the one call that looked them up.

#include "core/config/user_config.h"
#include "core/db/translation_store.h"
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvi {

// One engine of the fan-out.
struct TranslationEngine {
    const char* Id;                              // the TransType of its results
    std::function<bool(const UserConfig&)> IsOn; // its switch
    bool LooksUpMemory;                          // may be served from the memory
    // The client call with the arguments the engine takes from the settings.
    std::function<Result<std::string>(const UserConfig&, const std::string& source)> Call;
};

// The fourteen engines in the order their tasks start.
const std::vector<TranslationEngine>& TranslationEngines();

// Engine identifier -> stored translation, the memory's answer for one source.
using MemoryHits = std::map<std::string, std::string>;

// The memory lookup of one call (see above): the exact source, then, unless only perfect matches
// are wanted or the least similarity is 100, the most similar stored source.
MemoryHits LookUpMemory(const std::string& sourceText, const UserConfig& cfg);

// What one engine's run leaves to its caller: the number of its result on ResultQueue (see
// ResultRendezvous::Post), not yet taken, and for a fresh answer the row for the memory.
struct EngineRun {
    uint64_t Shown = 0;
    std::optional<TranslationStore::Row> Store;
};

// Runs one engine for one source: the memory hit, or the call; then the "译文" filter, the last
// translation, and the result posted on ResultQueue. What comes after the call waits until the
// display has taken the result numbered `shownFirst` (0 for none).
EngineRun RunEngine(const TranslationEngine& engine, const std::string& sourceText, const UserConfig& cfg,
                    const MemoryHits& hits, uint64_t shownFirst = 0);

// The fan-out over TranslationEngines(); returns once the display has taken every result and
// the fresh answers are queued for the memory (QueueTranslations, one transaction). With
// `shownFirst`, the number of a result posted on ResultQueue before, the lookup and the engines'
// calls run while the display takes that result, and nothing of theirs reaches the display before
// it.
void Translate(const std::string& sourceText, uint64_t shownFirst = 0);

// Where the time of the last fan-out went: the memory lookup and the longest client call (the
// engines' own time, which the fan-out only waits for). Read by the cycle's timings.
struct FanOutTimings {
    std::chrono::nanoseconds Lookup{0};
    std::chrono::nanoseconds LongestCall{0};
};
FanOutTimings LastFanOutTimings();

} // namespace tolvi
