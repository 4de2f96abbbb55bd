#pragma once

// What the local engine programs publish to the rest of the program: whether each is launched,
// running and ready, and where the accelerator listens. Each flag is one atomic value; no two are
// kept consistent with each other, so a reader checks the pair it needs (PPCRunning with
// PPCTokenSet, RDRRunning with RDRReady). The OCR, TTS and accelerator addresses of the clients
// live in api/local_engines.h.

#include "api/local_engines.h"

#include <atomic>
#include <chrono>

namespace tolvi {

extern std::atomic<bool> OCRRunning;  // the OCR program printed its ready line and runs
extern std::atomic<bool> OCRLaunched; // an OCR start is under way or the program has not exited
extern std::atomic<bool> TTSRunning;  // the same for the read-aloud program
extern std::atomic<bool> TTSLaunched; // as OCRLaunched, for the read-aloud program
extern std::atomic<bool> PPCRunning;  // the accelerator is ready (after its token step)
extern std::atomic<bool> PPCTokenSet; // the accelerator took the user token once in this process
extern std::atomic<bool> PPCLaunched; // an accelerator start is under way or it has not exited
extern std::atomic<bool> RDRRunning;  // the renderer printed output and has not exited
extern std::atomic<bool> RDRReady;    // the renderer waits for a command at its prompt
extern std::atomic<bool> RDRLaunched; // as PPCLaunched, for the renderer

extern std::atomic<bool> OCRUpdatePrompted;
extern std::atomic<bool> TTSUpdatePrompted;
extern std::atomic<bool> PPCUpdatePrompted;
extern std::atomic<bool> PPCInstalling;       // an accelerator download runs
extern std::atomic<bool> PPCTokenLoopStarted; // the hourly token refresh runs

// "http://127.0.0.1:%d/internal/kill" of the running accelerator; empty before its first start.
extern api::SharedURL PPCKillURL;

// 2024-02-29 16:26:27 local time: a read-aloud program whose file was last written before it
// cannot switch between CPU and GPU mode (the settings window compares the file's time with it).
std::chrono::system_clock::time_point TTSModeSwitchMinBuildTime();

} // namespace tolvi
