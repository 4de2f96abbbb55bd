// Translation-memory lookup on a store of 1,000,000 generated sources.
//
// Prints, from one run:
//   (a) similarity lookup / a bare "SELECT src" scan of the same table (goal <= 0.1), with the
//       memory the lookup keeps against the stored sources' bytes (goal <= 2x), and
//   (b) the plain algorithm / ours (goal >= 20).
// The plain algorithm scores every row with the full edit distance and pages by offset; it is
// measured on a store of the first sources only and scaled linearly by the row count. Offset
// paging grows quadratically, so the scaled figure understates the plain cost on the big store.
// On that small store both algorithms must give identical answers for every query.

#include "core/db/sqlite_connection.h"
#include "core/db/translation_store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tolvi;

namespace {

constexpr size_t kSources = 1'000'000;
constexpr size_t kSubsetSources = 5'000;
constexpr int kQueriesPerKind = 8;

const char* const kEngines[] = {"baidu", "tencent", "youdao",  "microsoft",
                                "tolvi", "caiyun",  "chatgpt", "llama"};

class Generator {
public:
    explicit Generator(uint64_t seed) : m_rng(seed)
    {
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            const int letters = 2 + static_cast<int>(m_rng() % 9);
            for (int k = 0; k < letters; ++k) {
                word += static_cast<char>('a' + m_rng() % 26);
            }
            m_words.push_back(word);
        }
    }

    // An ASCII or CJK line of 8 to 200 bytes.
    std::string Line()
    {
        const size_t length = 8 + m_rng() % 193;
        std::string out;
        if (m_rng() % 2 == 0) {
            while (out.size() < length) {
                if (!out.empty()) {
                    out += ' ';
                }
                out += m_words[m_rng() % m_words.size()];
            }
            out.resize(length);
        } else {
            while (out.size() + 3 <= length) {
                const unsigned cp = 0x4E00 + m_rng() % 3000;
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        return out;
    }

    std::string Edit(std::string text, int edits)
    {
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = m_rng() % text.size();
            switch (m_rng() % 3) {
            case 0:
                text.insert(at, 1, static_cast<char>('a' + m_rng() % 26));
                break;
            case 1:
                text.erase(at, 1);
                break;
            default:
                text[at] = static_cast<char>('a' + m_rng() % 26);
            }
        }
        return text;
    }

    uint64_t Next() { return m_rng(); }

private:
    std::mt19937_64 m_rng;
    std::vector<std::string> m_words;
};

struct Fixture {
    std::string folder;
    std::string bigPath;
    std::string smallPath;
    int64_t bigRows = 0;
    int64_t smallRows = 0;
    std::vector<std::string> queries;
};

void Check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Fills a store made by TranslationStore (so the schema is the real one) in one transaction.
int64_t Fill(const std::string& path, size_t sources, std::vector<std::string>* sample)
{
    {
        TranslationStore create(path);
    }
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    Check(sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA cache_size=-1048576; BEGIN", nullptr, nullptr,
                       nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT OR IGNORE INTO translations (src, trans_type, tgt, create_time) "
                             "VALUES (?, ?, ?, '2024-06-11 12:00:00')",
                             -1, &insert, nullptr),
          db);
    Generator gen(20240611);
    int64_t rows = 0;
    for (size_t i = 0; i < sources; ++i) {
        const std::string src = gen.Line();
        const std::string tgt = gen.Line();
        const size_t first = gen.Next() % 8;
        const size_t engines = 1 + gen.Next() % 3;
        for (size_t e = 0; e < engines; ++e) {
            sqlite3_bind_text(insert, 1, src.data(), static_cast<int>(src.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, kEngines[(first + e) % 8], -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, tgt.data(), static_cast<int>(tgt.size()), SQLITE_STATIC);
            Check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
            ++rows;
        }
        if (sample != nullptr && gen.Next() % (sources / 1000) == 0) {
            sample->push_back(src);
        }
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    return rows;
}

Fixture& Data()
{
    static Fixture* fixture = [] {
        auto* f = new Fixture;
        char folder[] = "/tmp/tolvi-memory-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        f->folder = folder;
        f->bigPath = f->folder + "/big.db";
        f->smallPath = f->folder + "/small.db";
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> bigSample;
        std::vector<std::string> smallSample;
        f->bigRows = Fill(f->bigPath, kSources, &bigSample);
        f->smallRows = Fill(f->smallPath, kSubsetSources, &smallSample);
        const double built = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("store: %zu sources, %lld rows, built in %.1f s; subset: %zu sources, %lld rows\n",
                    kSources, static_cast<long long>(f->bigRows), built, kSubsetSources,
                    static_cast<long long>(f->smallRows));
        // Near queries (a few edits of a stored source, found in both stores) and misses.
        Generator gen(7);
        for (int i = 0; i < kQueriesPerKind; ++i) {
            f->queries.push_back(gen.Edit(smallSample[gen.Next() % smallSample.size()], 1 + i % 3));
            f->queries.push_back(gen.Line());
        }
        return f;
    }();
    return *fixture;
}

// Seconds per lookup of each measured run, for the ratios printed at the end.
double g_bareScan[2] = {0, 0};
double g_lookup[2] = {0, 0};
double g_plainSmall[2] = {0, 0};
double g_fastSmall[2] = {0, 0};
double g_mirrorBuild = 0;
size_t g_mirrorBytes = 0;
size_t g_sourceBytes = 0;
bool g_identical = true;

double Minimum(int which)
{
    return which == 0 ? 80.0 : 95.0;
}

template <typename Body> double Seconds(Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times one bare scan of the sources and one lookup, back to back, so that both
// see the same machine load; the ratio is taken over the sums.
void BM_LookupAgainstBareScan(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    auto conn = db::Connection::Open(Data().bigPath);
    if (!conn.Ok()) {
        state.SkipWithError(conn.error.Text().c_str());
        return;
    }
    TranslationStore store(Data().bigPath);
    // The first lookup reads the sources into memory once; it is timed on its own.
    g_mirrorBuild = Seconds([&] {
        benchmark::DoNotOptimize(store.SelectTransDataBySimilarity("warm", 80));
        store.WaitForSimilarityMirror();
    });
    g_mirrorBytes = store.SimilarityMirrorBytes();
    {
        auto st = conn.value->Prepare(
            "SELECT sum(length(CAST(src AS BLOB))) FROM (SELECT DISTINCT src FROM translations)");
        g_sourceBytes = st.value.Step() ? static_cast<size_t>(st.value.ColumnInt(0)) : 0;
    }
    double bare = 0;
    double lookup = 0;
    size_t q = 0;
    for (auto _ : state) {
        bare += Seconds([&] {
            auto st = conn.value->Prepare("SELECT src FROM translations");
            size_t bytes = 0;
            while (st.value.Step()) {
                bytes += st.value.ColumnText(0).size();
            }
            benchmark::DoNotOptimize(bytes);
        });
        const std::string& query = Data().queries[q++ % Data().queries.size()];
        lookup += Seconds(
            [&] { benchmark::DoNotOptimize(store.SelectTransDataBySimilarity(query, Minimum(which))); });
    }
    const auto n = static_cast<double>(state.iterations());
    g_bareScan[which] = bare / n;
    g_lookup[which] = lookup / n;
    state.counters["bare_ms"] = g_bareScan[which] * 1e3;
    state.counters["lookup_ms"] = g_lookup[which] * 1e3;
}

void BM_SubsetPlainAndFast(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    TranslationStore store(Data().smallPath);
    double plain = 0;
    double fast = 0;
    for (auto _ : state) {
        for (const auto& query : Data().queries) {
            std::string a;
            std::string b;
            plain += Seconds([&] { a = store.SelectTransDataBySimilarityPlain(query, Minimum(which)); });
            fast += Seconds([&] { b = store.SelectTransDataBySimilarity(query, Minimum(which)); });
            g_identical = g_identical && a == b;
        }
    }
    const double lookups = static_cast<double>(state.iterations() * Data().queries.size());
    g_plainSmall[which] = plain / lookups;
    g_fastSmall[which] = fast / lookups;
}

BENCHMARK(BM_LookupAgainstBareScan)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2 * kQueriesPerKind)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubsetPlainAndFast)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Data();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double scale = static_cast<double>(Data().bigRows) / static_cast<double>(Data().smallRows);
    std::printf("\n");
    for (int which = 0; which < 2; ++which) {
        const double plainScaled = g_plainSmall[which] * scale;
        std::printf(
            "minimum %.0f: lookup %.1f ms, bare SELECT src scan %.1f ms: (a) lookup / bare scan = %.3f "
            "(goal <= 0.1)\n",
            Minimum(which), g_lookup[which] * 1e3, g_bareScan[which] * 1e3,
            g_lookup[which] / g_bareScan[which]);
        std::printf(
            "minimum %.0f: plain %.1f ms on the subset, x%.1f rows = %.0f ms: (b) plain / ours = %.0f "
            "(goal >= 20)\n",
            Minimum(which), g_plainSmall[which] * 1e3, scale, plainScaled * 1e3,
            plainScaled / g_lookup[which]);
    }
    std::printf(
        "memory of the lookup: %.1f MB for %.1f MB of distinct sources = %.2fx (goal <= 2); read once in "
        "%.2f s at the first lookup\n",
        static_cast<double>(g_mirrorBytes) / 1e6, static_cast<double>(g_sourceBytes) / 1e6,
        static_cast<double>(g_mirrorBytes) / static_cast<double>(std::max<size_t>(g_sourceBytes, 1)),
        g_mirrorBuild);
    std::printf("answers of plain and fast on the subset: %s\n", g_identical ? "identical" : "DIFFERENT");
    std::filesystem::remove_all(Data().folder);
    return g_identical ? 0 : 1;
}
