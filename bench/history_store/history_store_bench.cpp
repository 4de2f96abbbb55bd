// The history window's store reads on stores of 10,000, 100,000 and 1,000,000 rows: a search for
// a four-character run of one stored source, for a word a quarter of the sources hold, and for one
// character, then the first page and the last page without filters, with and without deleted rows. Every read
// is cold (a write came before it, so nothing of the last read is reused); deep pages are also timed warm, as
// when the user pages on without a write.
//
// Prints, from one run, each time against the plain form the store used before (LIKE over every
// row with a count, pages by OFFSET) on the same store, and the ratios of the largest store to
// the smallest; the goal is a last-page jump at 1M rows <= 2x its first page.

#include "core/db/sqlite_connection.h"
#include "core/db/translation_store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

using namespace tolvi;

namespace {

constexpr int64_t kPage = 100;
const int64_t kSizes[] = {10'000, 100'000, 1'000'000};

// An ASCII or CJK line of 8 to 120 bytes, with the row number in it so that every row is new.
std::string Line(std::mt19937_64& rng, int64_t n)
{
    static const char* const words[] = {"lantern", "river", "castle", "dragon", "night", "sword",
                                        "quiet",   "storm", "window", "letter", "tower", "garden"};
    const size_t length = 8 + rng() % 113;
    std::string out = std::to_string(n);
    if (rng() % 2 == 0) {
        while (out.size() < length) {
            out += ' ';
            out += words[rng() % 12];
        }
    } else {
        while (out.size() + 3 <= length) {
            const unsigned cp = 0x4E00 + rng() % 3000;
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

void Check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

std::string g_folder;
std::map<int64_t, std::string> g_rareRun; // four characters of one CJK source, per store

// A store made by TranslationStore (so schema, indexes and triggers are the real ones), filled in
// one transaction.
const std::string& Store(int64_t rows)
{
    static std::map<int64_t, std::string> paths;
    if (const auto it = paths.find(rows); it != paths.end()) {
        return it->second;
    }
    const std::string path = g_folder + "/" + std::to_string(rows) + ".db";
    {
        TranslationStore create(path);
    }
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    Check(sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; BEGIN", nullptr, nullptr,
                       nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO translations (src, trans_type, tgt, create_time) "
                             "VALUES (?, 'baidu', ?, '2024-06-11 12:00:00')",
                             -1, &insert, nullptr),
          db);
    std::mt19937_64 rng(20240611);
    for (int64_t i = 0; i < rows; ++i) {
        const std::string src = Line(rng, i);
        const std::string tgt = Line(rng, i);
        if (i >= rows / 2 && g_rareRun[rows].empty() && src.size() > 20 && (src[10] & 0x80) != 0) {
            const size_t start = src.find_first_of("\xE4\xE5\xE6\xE7\xE8\xE9");
            g_rareRun[rows] = src.substr(start, 12);
        }
        sqlite3_bind_text(insert, 1, src.data(), static_cast<int>(src.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, tgt.data(), static_cast<int>(tgt.size()), SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    return paths.emplace(rows, path).first->second;
}

// The reads the history window makes.
enum Read {
    SearchRare,
    SearchCommon,
    SearchChar,
    FirstPage,
    LastPage,
    LastPageWarm,
    FirstPageGaps,
    LastPageGaps,
    kReads
};
const char* const kReadNames[] = {"search, 4 chars of 1 row",
                                  "search, word of 1/4 rows",
                                  "search, 1 char",
                                  "first page",
                                  "last page",
                                  "last page, no write before",
                                  "first page, rows deleted",
                                  "last page, rows deleted"};

struct Query {
    std::string src;
    int64_t offset;
};

// The two filters alternate, so that a search never finds the plan of the one before.
Query QueryFor(Read read, int64_t rows, int64_t iteration)
{
    const bool odd = iteration % 2 != 0;
    switch (read) {
    case SearchRare:
        return {odd ? g_rareRun[rows] : g_rareRun[rows].substr(3), 0};
    case SearchCommon:
        return {odd ? "tower" : "dragon", 0};
    case SearchChar:
        return {odd ? "剑" : "城", 0};
    case FirstPage:
    case FirstPageGaps:
        return {"", 0};
    default:
        return {"", (rows - 1) / kPage * kPage};
    }
}

double g_ours[kReads][3];
double g_plain[kReads][3];

// The plain form on the same store: LIKE over every row, count, OFFSET.
void Plain(db::Connection& conn, const Query& q)
{
    const std::string where = q.src.empty() ? "" : " WHERE src LIKE ? COLLATE BINARY";
    auto rows = conn.Prepare("SELECT id, src, trans_type, tgt, create_time FROM translations" + where +
                             " ORDER BY id DESC LIMIT ? OFFSET ?");
    int next = 1;
    if (!q.src.empty()) {
        rows.value.Bind(next++, "%" + q.src + "%");
    }
    rows.value.Bind(next, kPage).Bind(next + 1, q.offset);
    while (rows.value.Step()) {
        benchmark::DoNotOptimize(rows.value.ColumnText(1));
    }
    rows = {};
    auto count = conn.Prepare("SELECT count(*) FROM translations" + where);
    if (!q.src.empty()) {
        count.value.Bind(1, "%" + q.src + "%");
    }
    benchmark::DoNotOptimize(count.value.Step());
}

template <typename Body> double Seconds(Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times our read and the plain one back to back, so that both see the same load.
void BM_HistoryRead(benchmark::State& state)
{
    const auto read = static_cast<Read>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    const int64_t rows = kSizes[size];
    const std::string& path = Store(rows);
    TranslationStore store(path);
    auto conn = db::Connection::Open(path);
    if (read == FirstPageGaps) {
        store.DeleteTranslationsByID(rows / 3); // the ids are no longer dense
    }
    double ours = 0;
    double plain = 0;
    int64_t iteration = 0;
    int64_t total = 0;
    for (auto _ : state) {
        const Query q = QueryFor(read, rows, iteration++);
        if (read == LastPageWarm) {
            benchmark::DoNotOptimize(store.SelectTranslationsArr("", "", kPage, 0, true));
        } else {
            store.DeleteTranslationsByID(-1); // a write that changes no row
        }
        ours += Seconds([&] {
            const TranslationsPage page = store.SelectTranslationsArr(q.src, "", kPage, q.offset, true);
            total = page.Total;
        });
        plain += Seconds([&] { Plain(*conn.value, q); });
    }
    const auto n = static_cast<double>(state.iterations());
    g_ours[read][size] = ours / n;
    g_plain[read][size] = plain / n;
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["plain_ms"] = plain / n * 1e3;
    state.counters["matches"] = static_cast<double>(total);
}

void Arguments(benchmark::internal::Benchmark* b)
{
    for (int read = 0; read < kReads; ++read) {
        for (int size = 0; size < 3; ++size) {
            b->Args({read, size});
        }
    }
}

BENCHMARK(BM_HistoryRead)->Apply(Arguments)->Iterations(6)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    char folder[] = "/tmp/tolvi-history-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_folder = folder;
    const double built = Seconds([] {
        for (const int64_t rows : kSizes) {
            Store(rows);
        }
    });
    std::printf("stores of 10k, 100k and 1M rows built in %.1f s\n", built);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-30s %12s %12s %12s %10s | %12s %10s\n", "read (ms)", "10k", "100k", "1M", "1M/10k",
                "plain 1M", "1M/10k");
    for (int read = 0; read < kReads; ++read) {
        std::printf("%-30s %12.2f %12.2f %12.2f %10.1f | %12.2f %10.1f\n", kReadNames[read],
                    g_ours[read][0] * 1e3, g_ours[read][1] * 1e3, g_ours[read][2] * 1e3,
                    g_ours[read][2] / g_ours[read][0], g_plain[read][2] * 1e3,
                    g_plain[read][2] / g_plain[read][0]);
    }
    std::printf(
        "\nat 1M rows: last page / first page = %.2f (goal <= 2), with rows deleted %.2f; plain form %.2f\n",
        g_ours[LastPage][2] / g_ours[FirstPage][2], g_ours[LastPageGaps][2] / g_ours[FirstPageGaps][2],
        g_plain[LastPage][2] / g_plain[FirstPage][2]);
    for (const Read read : {SearchRare, SearchCommon, SearchChar, FirstPage, LastPage}) {
        std::printf("at 1M rows: %s, plain form / ours = %.2f\n", kReadNames[read],
                    g_plain[read][2] / g_ours[read][2]);
    }
    std::filesystem::remove_all(g_folder);
    return 0;
}
