/*
 * Defines the process-wide state the engine tasks and their readers share; every flag starts
 * false, so no engine counts as launched or ready.
 */
#include "engines/engine_flags.h"

#include <ctime>

namespace tolvi {

std::atomic<bool> OCRRunning{false};
std::atomic<bool> OCRLaunched{false};
std::atomic<bool> TTSRunning{false};
std::atomic<bool> TTSLaunched{false};
std::atomic<bool> PPCRunning{false};
std::atomic<bool> PPCTokenSet{false};
std::atomic<bool> PPCLaunched{false};
std::atomic<bool> RDRRunning{false};
std::atomic<bool> RDRReady{false};
std::atomic<bool> RDRLaunched{false};

// Update() sets its engine's flag by exchange, so a second offer in the same run returns at once.
std::atomic<bool> OCRUpdatePrompted{false};
std::atomic<bool> TTSUpdatePrompted{false};
std::atomic<bool> PPCUpdatePrompted{false};
std::atomic<bool> PPCInstalling{false};
std::atomic<bool> PPCTokenLoopStarted{false};

api::SharedURL PPCKillURL;

std::chrono::system_clock::time_point TTSModeSwitchMinBuildTime()
{
    static const std::chrono::system_clock::time_point value = [] {
        std::tm local{};
        local.tm_year = 2024 - 1900;
        // Months count from 0, so 1 is February.
        local.tm_mon = 1;
        local.tm_mday = 29;
        local.tm_hour = 16;
        local.tm_min = 26;
        local.tm_sec = 27;
        // Negative lets mktime decide whether daylight saving applies on that date.
        local.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&local));
    }();
    return value;
}

} // namespace tolvi
