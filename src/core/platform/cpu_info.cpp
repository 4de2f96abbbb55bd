/*
 * Reads the processor's model name from /proc/cpuinfo and asks the cpuid instruction for AVX
 * support, once per process.
 */
#include "core/platform/system_info.h"

#include <cpuid.h>
#include <fstream>

namespace tolvi {

namespace {

std::string ReadModelName()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("model name")) {
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            return {};
        }
        const size_t start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

bool ReadAVX()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 1 reports AVX in bit 28 of ecx; failing that, leaf 7 is asked for AVX2 in bit 5 of ebx.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 28)) != 0) {
        return true;
    }
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 5)) != 0;
}

} // namespace

const CpuInfo& CheckAVX()
{
    // Filled on the first call, by one thread even if several call together.
    static const CpuInfo info{ReadModelName(), ReadAVX()};
    return info;
}

} // namespace tolvi
