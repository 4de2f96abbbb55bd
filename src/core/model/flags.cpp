/*
 * Constant initialization gives these atomics their values before any dynamic initializer can read
 * them.
 */
#include "core/model/flags.h"

namespace tolvi {

std::atomic<bool> IsQuitting{false};
std::atomic<bool> IsCoverMode{false};
std::atomic<bool> IsTransError{false};
std::atomic<bool> IsMangaDebug{false};
std::atomic<bool> IsVoVev{false};
std::atomic<bool> IsAutoLogin{false};
std::atomic<double> ScreenRate{1.0};

} // namespace tolvi
