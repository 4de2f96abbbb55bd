// CompareString against its plain dynamic-programming form on typical recognised lines: ASCII
// and Japanese/Chinese text of 16 to 256 bytes, half of the pairs a line and its slightly
// changed re-recognition (auto mode), half two unrelated lines (the translation memory's scan).
// After the runs it prints the plain/fast time ratio per line length; the goal is at least 10x
// at 64 bytes.

#include "core/compare_string.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Pair {
    std::string a;
    std::string b;
};

constexpr size_t kLengths[] = {16, 32, 64, 128, 256};

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One unit of text: a word and a blank, or one CJK character (kana or a common ideograph).
std::string Unit(std::mt19937& rng, bool cjk)
{
    static const char* const words[] = {"the", "door", "is",    "locked", "you",   "need",
                                        "a",   "key",  "to",    "open",   "it",    "where",
                                        "did", "I",    "leave", "my",     "sword", "?"};
    std::string out;
    if (!cjk) {
        out = words[rng() % std::size(words)];
        out += ' ';
    } else if (rng() % 2 == 0) {
        AppendUtf8(out, 0x3041 + rng() % 0x56); // hiragana
    } else {
        AppendUtf8(out, 0x4E00 + rng() % 0x0C00);
    }
    return out;
}

std::string Line(std::mt19937& rng, bool cjk, size_t bytes)
{
    std::string out;
    while (out.size() < bytes) {
        out += Unit(rng, cjk);
    }
    // Cut at a unit boundary near the target length.
    while (out.size() > bytes + (cjk ? 2 : 0)) {
        out.pop_back();
    }
    return out;
}

// The same line with a few recognition slips: a unit replaced, dropped or added.
std::string Slipped(std::mt19937& rng, bool cjk, const std::string& line)
{
    std::string out = line;
    const size_t unit = cjk ? 3 : 1;
    for (int slips = 1 + static_cast<int>(rng() % 3); slips > 0 && out.size() > unit; --slips) {
        const size_t at = rng() % (out.size() / unit) * unit;
        switch (rng() % 3) {
        case 0:
            out.replace(at, unit, Unit(rng, cjk).substr(0, unit));
            break;
        case 1:
            out.erase(at, unit);
            break;
        default:
            out.insert(at, Unit(rng, cjk).substr(0, unit));
        }
    }
    return out;
}

std::vector<Pair> MakePairs(bool cjk, size_t bytes)
{
    std::mt19937 rng(static_cast<unsigned>(bytes * 2 + (cjk ? 1 : 0)));
    std::vector<Pair> pairs;
    for (int i = 0; i < 256; ++i) {
        std::string a = Line(rng, cjk, bytes);
        std::string b = i % 2 == 0 ? Slipped(rng, cjk, a) : Line(rng, cjk, bytes);
        pairs.push_back({std::move(a), std::move(b)});
    }
    return pairs;
}

using Compare = double (*)(std::string_view, std::string_view);

void Run(benchmark::State& state, Compare compare, const std::vector<Pair>* pairs)
{
    size_t i = 0;
    for (auto _ : state) {
        const Pair& p = (*pairs)[i++ % pairs->size()];
        benchmark::DoNotOptimize(compare(p.a, p.b));
    }
}

std::string Name(const char* form, bool cjk, size_t bytes)
{
    return std::string(form) + (cjk ? "/cjk/" : "/ascii/") + std::to_string(bytes);
}

// Keeps each run's time per iteration so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double Ratio(bool cjk, size_t bytes) const
    {
        const auto plain = m_times.find(Name("CompareStringPlain", cjk, bytes));
        const auto fast = m_times.find(Name("CompareString", cjk, bytes));
        if (plain == m_times.end() || fast == m_times.end() || fast->second <= 0) {
            return 0;
        }
        return plain->second / fast->second;
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::vector<Pair>> data;
    for (bool cjk : {false, true}) {
        for (size_t bytes : kLengths) {
            const std::vector<Pair>* pairs = &(data[Name("", cjk, bytes)] = MakePairs(cjk, bytes));
            benchmark::RegisterBenchmark(Name("CompareStringPlain", cjk, bytes).c_str(), Run,
                                         &tolvi::CompareStringPlain, pairs);
            benchmark::RegisterBenchmark(Name("CompareString", cjk, bytes).c_str(), Run,
                                         &tolvi::CompareString, pairs);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nplain / fast time ratio (goal: >= 10x at 64 bytes)\n%8s %8s %8s\n", "bytes", "ascii",
                "cjk");
    for (size_t bytes : kLengths) {
        std::printf("%8zu %7.1fx %7.1fx\n", bytes, reporter.Ratio(false, bytes), reporter.Ratio(true, bytes));
    }
    const double at64 = std::min(reporter.Ratio(false, 64), reporter.Ratio(true, 64));
    std::printf("64 bytes: %.1fx -> %s\n", at64, at64 >= 10 ? "goal met" : "goal NOT met");
    benchmark::Shutdown();
    return 0;
}
