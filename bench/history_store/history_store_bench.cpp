// The history window's store reads on stores of 10,000, 100,000 and 1,000,000 rows shaped like a
// real history: written by the version before the search index (so the store brings itself up to
// date when it opens), each source translated by one to three engines, about one result in
// twenty a text the engine had already translated (its insert is ignored but uses up an id), and
// some rows deleted, so the ids have gaps.
//
// Each read is cold: a write comes before it (a new translation, or a delete for the reads after a
// delete), so nothing of the last read's plan is reused. It is timed against the plain form on
// the same store (LIKE over every row with a count, pages by OFFSET), back to back in the same
// run, and the goals at 1M rows are printed: every read <= 1.0x the plain form, the rare search
// >= 100x faster, the last page <= 2x the first. Also printed: how long the open and the update
// of the older layouts take, what a write waits at most meanwhile, and the file sizes after.

#include "core/db/sqlite_connection.h"
#include "core/db/translation_store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tolvi;

namespace {

constexpr int64_t kPage = 100;
const int64_t kSizes[] = {10'000, 100'000, 1'000'000};
const char* const kEngines[] = {"baidu", "tencent", "tolvi"};

// An ASCII or CJK line of 8 to 120 bytes, with the row number in it so that every line is new.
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

void Exec(sqlite3* db, const char* sql)
{
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

// The tables of the two older layouts: before the search index, and before the target language.
constexpr const char* kBeforeIndex =
    "CREATE TABLE translations (id INTEGER PRIMARY KEY AUTOINCREMENT, src TEXT NOT NULL, "
    "trans_type TEXT NOT NULL, tgt TEXT NOT NULL, create_time DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "target TEXT NOT NULL DEFAULT 'CHS', UNIQUE (src, trans_type, target)); "
    "CREATE INDEX src ON translations (src)";
constexpr const char* kBeforeTarget =
    "CREATE TABLE translations (id INTEGER PRIMARY KEY AUTOINCREMENT, src TEXT NOT NULL, "
    "trans_type TEXT NOT NULL, tgt TEXT NOT NULL, create_time DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "UNIQUE (src, trans_type)); "
    "CREATE INDEX src ON translations (src)";

std::string g_folder;
std::map<int64_t, std::string> g_rareRun; // four characters of one CJK source, per store

// A history of `rows` rows in an older layout, as the version before wrote it: inserts of one
// source by up to three engines, a twentieth of them a repeat the table ignores, then about one
// row in a thousand deleted.
std::string OldStore(int64_t rows, const char* layout, const std::string& name)
{
    const std::string path = g_folder + "/" + name + ".db";
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144");
    Exec(db, layout);
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT OR IGNORE INTO translations (src, trans_type, tgt, create_time) "
                             "VALUES (?, ?, ?, '2024-06-11 12:00:00')",
                             -1, &insert, nullptr),
          db);
    std::mt19937_64 rng(20240611);
    std::vector<std::pair<std::string, const char*>> recent;
    auto put = [&](const std::string& src, const char* engine, const std::string& tgt) {
        sqlite3_bind_text(insert, 1, src.data(), static_cast<int>(src.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, engine, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, tgt.data(), static_cast<int>(tgt.size()), SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
        return sqlite3_changes(db) > 0;
    };
    int64_t stored = 0;
    for (int64_t n = 0; stored < rows; ++n) {
        if (!recent.empty() && rng() % 20 == 0) {
            const auto& [src, engine] = recent[rng() % recent.size()];
            put(src, engine, "again");
            continue;
        }
        const std::string src = Line(rng, n);
        if (g_rareRun[rows].empty() && stored >= rows / 2 && src.size() > 20 && (src[10] & 0x80) != 0) {
            const size_t start = src.find_first_of("\xE4\xE5\xE6\xE7\xE8\xE9");
            g_rareRun[rows] = src.substr(start, 12);
        }
        const size_t engines = 1 + rng() % 3;
        for (size_t e = 0; e < engines && stored < rows; ++e) {
            stored += put(src, kEngines[e], Line(rng, n)) ? 1 : 0;
            recent.emplace_back(src, kEngines[e]);
            if (recent.size() > 64) {
                recent.erase(recent.begin());
            }
        }
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT; DELETE FROM translations WHERE id % 997 = 0; PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    return path;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double MegaBytes(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0.0 : static_cast<double>(size) / 1e6;
}

// Opens `path` as the program does and reports the open, the update behind it, the longest a
// translation queued meanwhile waited, and the file afterwards.
void TimeUpdate(const char* what, const std::string& path)
{
    const double before = MegaBytes(path);
    const auto start = std::chrono::steady_clock::now();
    auto store = std::make_unique<TranslationStore>(path);
    const double open = Seconds(start);
    // A translation every 200 ms while the update runs.
    std::atomic<bool> done{false};
    double slowest = 0;
    int writes = 0;
    std::thread writer([&] {
        while (!done.load()) {
            const auto at = std::chrono::steady_clock::now();
            store->InsertTranslations("during the update " + std::to_string(writes++), "baidu", "x");
            slowest = std::max(slowest, Seconds(at));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    store->WaitForUpgrade();
    const double update = Seconds(start);
    done.store(true);
    writer.join();
    const auto at = std::chrono::steady_clock::now();
    store->InsertTranslations("after the update", "baidu", "x");
    const double firstAfter = Seconds(at);
    std::printf("%-34s open %7.1f ms, update %6.1f s, %d writes meanwhile (slowest %6.1f ms), first write "
                "after %5.1f ms; file %5.0f MB -> %5.0f MB, log %5.1f MB\n",
                what, open * 1e3, update, writes, slowest * 1e3, firstAfter * 1e3, before, MegaBytes(path),
                MegaBytes(path + "-wal"));
}

std::map<int64_t, std::string> g_stores;

const std::string& Store(int64_t rows)
{
    if (const auto it = g_stores.find(rows); it != g_stores.end()) {
        return it->second;
    }
    const std::string path = OldStore(rows, kBeforeIndex, std::to_string(rows));
    if (rows == kSizes[2]) {
        TimeUpdate("1M rows, layout before the index", path);
    } else {
        TranslationStore(path).WaitForUpgrade();
    }
    return g_stores.emplace(rows, path).first->second;
}

// The store as the program keeps it open, from the first read on.
TranslationStore& Opened(int64_t rows)
{
    static std::map<int64_t, std::unique_ptr<TranslationStore>> stores;
    auto& store = stores[rows];
    if (!store) {
        store = std::make_unique<TranslationStore>(Store(rows));
        store->WaitForUpgrade();
        store->ReadPageIDs();
    }
    return *store;
}

// The first page of a store just opened, against the plain form.
void TimeFirstRead(int64_t rows)
{
    TranslationStore store(Store(rows));
    store.WaitForUpgrade();
    const double ours = [&] {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(store.SelectTranslationsArr("", "", kPage, 0, true));
        return Seconds(start);
    }();
    auto conn = db::Connection::Open(Store(rows));
    const auto start = std::chrono::steady_clock::now();
    auto page = conn.value->Prepare("SELECT id, src, trans_type, tgt, create_time FROM translations "
                                    "ORDER BY id DESC LIMIT 100");
    while (page.value.Step()) {
    }
    page = {};
    benchmark::DoNotOptimize(conn.value->QueryInt("SELECT count(*) FROM translations"));
    std::printf("first page of a store just opened, %lld rows: %.1f ms, plain form %.1f ms\n",
                static_cast<long long>(rows), ours * 1e3, Seconds(start) * 1e3);
}

// The reads the history window makes.
enum Read {
    FirstPage,
    LastPage,
    MiddlePage,
    FirstPageAfterDelete,
    SearchChar,
    SearchTwoChars,
    SearchCommon,
    SearchRare,
    LastPageWarm,
    kReads
};
const char* const kReadNames[] = {"first page",
                                  "last page",
                                  "page typed, middle",
                                  "first page after a delete",
                                  "search, 1 char",
                                  "search, 2 chars",
                                  "search, word of 1/4",
                                  "search, 4 chars of 1 row",
                                  "last page, no write before"};

struct Query {
    std::string src;
    int64_t offset;
};

// The two filters alternate, so that a search never finds the plan of the one before.
Query QueryFor(Read read, int64_t rows, int64_t total, int64_t iteration)
{
    const bool odd = iteration % 2 != 0;
    const int64_t last = (total - 1) / kPage * kPage;
    switch (read) {
    case SearchRare:
        return {odd ? g_rareRun[rows] : g_rareRun[rows].substr(3), 0};
    case SearchCommon:
        return {odd ? "tower" : "dragon", 0};
    case SearchChar:
        return {odd ? "剑" : "城", 0};
    case SearchTwoChars:
        return {odd ? "城堡" : "夜晚", 0};
    case MiddlePage:
        return {"", (total / 2 + iteration * kPage) / kPage * kPage};
    case LastPage:
    case LastPageWarm:
        return {"", last};
    default:
        return {"", 0};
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

template <typename Body> double Time(Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return Seconds(start);
}

// Each iteration times our read and the plain one back to back, so that both see the same load.
void BM_HistoryRead(benchmark::State& state)
{
    const auto read = static_cast<Read>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    const int64_t rows = kSizes[size];
    const std::string& path = Store(rows);
    TranslationStore& store = Opened(rows);
    auto conn = db::Connection::Open(path);
    double ours = 0;
    double plain = 0;
    int64_t iteration = 0;
    int64_t total = 0;
    // The rows deleted before the reads after a delete: the newest first, as a user clears them.
    int64_t deleteFrom = store.SelectTranslationsArr("", "", 1, 0, true).Rows.at(0).ID;
    const int64_t stored = store.SelectTranslationsArr("", "", 1, 0, true).Total;
    for (auto _ : state) {
        const Query q = QueryFor(read, rows, stored, iteration++);
        if (read == LastPageWarm) {
            benchmark::DoNotOptimize(store.SelectTranslationsArr("", "", kPage, q.offset, true));
        } else if (read == FirstPageAfterDelete) {
            store.DeleteTranslationsByID(deleteFrom--);
        } else {
            store.InsertTranslations("a new translation " + std::to_string(iteration) + " of " +
                                         std::to_string(state.range(0)),
                                     "baidu", "x");
        }
        ours += Time([&] {
            const TranslationsPage page = store.SelectTranslationsArr(q.src, "", kPage, q.offset, true);
            total = page.Total;
        });
        plain += Time([&] { Plain(*conn.value, q); });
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

void Goal(const char* what, double value, const char* sign, double goal)
{
    const bool met = sign[0] == '<' ? value <= goal : value >= goal;
    std::printf("goal: %-44s %8.2f %s %-6g %s\n", what, value, sign, goal, met ? "met" : "NOT MET");
}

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
    const auto built = std::chrono::steady_clock::now();
    for (const int64_t rows : kSizes) {
        Store(rows);
    }
    TimeUpdate("1M rows, layout before the target", OldStore(kSizes[2], kBeforeTarget, "before-target"));
    std::printf("stores of 10k, 100k and 1M rows built and opened in %.1f s\n", Seconds(built));
    TimeFirstRead(kSizes[2]);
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
    std::printf("\n");
    for (const Read read : {FirstPage, LastPage, MiddlePage, FirstPageAfterDelete, SearchChar, SearchTwoChars,
                            SearchCommon, SearchRare}) {
        const std::string what = std::string("1M rows, ") + kReadNames[read] + ", ours / plain";
        Goal(what.c_str(), g_ours[read][2] / g_plain[read][2], "<=", 1.0);
    }
    Goal("1M rows, 4 chars of 1 row, plain / ours", g_plain[SearchRare][2] / g_ours[SearchRare][2],
         ">=", 100);
    Goal("1M rows, last page / first page", g_ours[LastPage][2] / g_ours[FirstPage][2], "<=", 2.0);
    std::filesystem::remove_all(g_folder);
    return 0;
}
