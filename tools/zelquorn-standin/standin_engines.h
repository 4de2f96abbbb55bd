#pragma once

// The local engine archives the stand-in serves, so that a new user of `./dev run` can install
// and start the local OCR, read-aloud and accelerator programs: each holds the fake engine
// program under the program's documented name, and the config-centre table publishes its MD5.

#include <string>

namespace tolvi::standin {

struct EngineArchives {
    std::string Ocr; // zip bytes: startOCR.exe
    std::string Tts; // startTTS.exe
    std::string Ppc; // startPPC.exe and startISR.exe
    std::string Md5; // of the program inside each
    bool Ready() const { return !Md5.empty(); }
};

// Packs the archives from the fake engine program at `program`; empty archives when it cannot
// be read.
EngineArchives PackEngineArchives(const std::string& program);

} // namespace tolvi::standin
