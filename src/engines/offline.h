#pragma once

// The local engine programs: the OCR program, the read-aloud program (TTS), the manga accelerator
// (PPC) and the older renderer (RDR) run for a long time; the super-resolution program (ISR) runs
// once per page. This module installs them (download with a fallback address, unpack, check the
// program against the config centre's checksum), starts them, watches their output into the
// engine logs and the log window, restarts the accelerator and the renderer when they exit, and
// ends them.
//
//   if (Error err = offline::RunOCR(true)) { ... }      // the settings window's run button
//   offline::InstallOCR();                               // returns at once; work in the background
//   offline::CloseOCR();                                 // shut-down
//
// Every engine follows one pattern; what differs is one EngineSpec record per engine
// (engines.cpp). Folders and program paths are relative to EngineRoot(), never to the working
// directory.

#include "core/platform/system_info.h"
#include "core/result.h"
#include "engines/engine_flags.h"
#include "engines/engine_ui.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tolvi::offline {

// The folder the engine folders ("ocr", "tts", "ppc", "rdr") and relative program paths are
// resolved against: the installation folder unless set (tests).
std::string EngineRoot();
void SetEngineRoot(std::string folder);
// `path` resolved against EngineRoot() ("./ocr/startOCR.exe" → "<root>/ocr/startOCR.exe").
std::string EnginePath(const std::string& path);

// The waits of the engines, replaceable by tests.
struct EngineTimings {
    std::chrono::milliseconds Poll{50};               // install, unpack and kill polling
    std::chrono::milliseconds FallbackDelay{1000};    // before the second download address
    std::chrono::milliseconds ReplaceDelay{1000};     // before an update removes the old folder
    std::chrono::milliseconds CloseWait{5000};        // for the running flag to drop
    std::chrono::milliseconds KillRequest{5000};      // the accelerator's kill request
    std::chrono::milliseconds TokenInterval{3600000}; // the accelerator's token refresh
    std::chrono::milliseconds RestartFirst{1000};     // back-off after a quick exit, doubling
    std::chrono::milliseconds RestartMax{30000};
    std::chrono::milliseconds SteadyRun{60000}; // a run this long resets the back-off
    int QuickExitsToGiveUp = 5;
};
EngineTimings Timings();
void SetTimings(const EngineTimings& timings);

// The processor probe the AVX confirmation asks (the platform's by default; tests replace it).
void SetCpuProbe(std::function<CpuInfo()> probe);

// Starts the program. No error while quitting, and (PPC, RDR) while launched; the refusal or the
// start error otherwise. An OCR or TTS start while another is under way or its program runs
// starts nothing and is refused as already running. Readiness comes later through the flags.
Error RunOCR(bool interactive);
Error RunTTS(bool interactive);
Error RunPPC();
Error RunRDR();

// Stops the program: ends it, waits up to 5 s for its running flag to drop, then ends every
// copy of its program this installation owns. Nothing for an engine never started here (the
// accelerator still sends its kill request).
void CloseOCR();
void CloseTTS();
void ClosePPC();
void CloseRDR();

// Starts an install in the background and returns at once. A second install of the same engine
// while one runs is refused.
void InstallOCR();
void InstallTTS();
void InstallPPC();

bool CheckOfflineOCRIsInstall();

// True when the update box was not offered yet in this process, the program is installed and
// its MD5 differs from the config centre's (an empty value counts as different).
bool CheckIsUpdateOCR();
bool CheckIsUpdateTTS();
bool CheckIsUpdatePPC();

// Offer the update once per process ("更新" replaces the program in the background).
Error UpdateOCR();
Error UpdateTTS();
Error UpdatePPC();

// Offers the accelerator's install (every call).
void CreateInstallPPCMessage();

// The accelerator's hourly token refresh; runs for the life of the process, started once.
void PPCSetTokenForLoop();

// Runs the super-resolution program once with `args` and waits: its output lines joined with
// "\n", and an error whose text is that output when it fails.
Result<std::string> RunISR(const std::vector<std::string>& args);

// Asks before running the OCR program on a processor without AVX: true when not interactive, when
// AVX is there, or when the user goes on.
bool CheckAVX(bool interactive);

// Draws a loopback port from 20000 to 55000, drawn once more when the first is in use.
int RandomPort();

// One program archive installed the engines' way, for a program outside the engine table: the
// progress window of `Type` through the download from `Url` (https, or loopback) to `Archive`,
// the unpacking into `Folder` (both under the engine root), then `Check`. A failure shows
// `FailTitle` with `FailText` ("%v" the error) and removes the folder; a cancellation shows
// nothing. On success the archive goes and `OnSuccess` runs in the install's task.
struct ArchiveInstall {
    std::string Type;
    std::string Folder;
    std::string Archive;
    std::string Url;
    std::string DownloadTitle;
    std::string UnzipTitle;
    std::string DownloadFailLog; // main log, "%v" the error, with the field "url"
    std::string FailTitle;
    std::string FailText;
    std::function<Error()> Check;
    std::function<void()> OnSuccess;
    std::function<void()> OnEnd; // every end, before OnSuccess
};
void InstallArchive(ArchiveInstall install);

} // namespace tolvi::offline
