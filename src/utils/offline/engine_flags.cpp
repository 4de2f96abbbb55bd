#include "utils/offline/engine_flags.h"

namespace tolvi {

std::atomic<bool> OCRRunning{false};
std::atomic<bool> TTSRunning{false};
std::atomic<bool> PPCRunning{false};
std::atomic<bool> PPCTokenSet{false};
std::atomic<bool> PPCLaunched{false};
std::atomic<bool> RDRRunning{false};
std::atomic<bool> RDRReady{false};
std::atomic<bool> RDRLaunched{false};

std::atomic<bool> OCRUpdatePrompted{false};
std::atomic<bool> TTSUpdatePrompted{false};
std::atomic<bool> PPCUpdatePrompted{false};
std::atomic<bool> PPCInstalling{false};
std::atomic<bool> PPCTokenLoopStarted{false};

api::SharedURL PPCKillURL;

} // namespace tolvi
