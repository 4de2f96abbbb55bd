#pragma once

// Facts about the machine and the user's session.

#include <string>

namespace tolvi {

// True when nothing may listen on the TCP port of 127.0.0.1 (someone listens there or on every
// interface, or the port is out of range). The local engines listen on loopback only, so the
// probe never opens the port to the network. Check-then-use: a starter must still cope with a
// failed bind.
bool IsPortInUse(int port);

struct CpuInfo {
    std::string ModelName; // the first processor's model as /proc/cpuinfo gives it; "" when unknown
    bool AVX = false;      // AVX or AVX2 reported by the processor
};

// The processor's model and AVX support, read once and cached.
const CpuInfo& CheckAVX();

// The ISO 639 language of the user's locale ("zh", "en", ...) from LC_ALL, LC_MESSAGES or LANG,
// the first that is set; "C" and "POSIX" count as "en". "" when none is set.
std::string SystemLanguage();

// When the user's locale language is known and is not Chinese, sets `fontFamily` (the
// application font family) to "Source Han Sans SC"; otherwise leaves it unchanged.
void CheckSysLanguage(std::string& fontFamily);

// The Windows 7/8 workarounds never apply here: this always answers false.
bool IsWindows7Or8();

} // namespace tolvi
