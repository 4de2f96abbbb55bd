#pragma once

// What the renderer's command protocol (rdr.cpp) shares with the engine manager (engines.cpp).

#include "core/platform/child_process.h"

#include <memory>
#include <string>

namespace tolvi::offline::detail {

// The renderer program started last, or null.
std::shared_ptr<ChildProcess> RdrProcess();

// One output line of the renderer, after it was shown and logged: sets RDRRunning, and RDRReady
// at a prompt, waking a command that waits for it.
void RdrOutputLine(const std::string& line);

// Deletes the command files this program leaves in the renderer's command folder.
void CleanRdrCommandFiles();

} // namespace tolvi::offline::detail
