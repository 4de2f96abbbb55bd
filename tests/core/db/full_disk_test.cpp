// The process-wide store on a disk that fills while the program runs: the rows that cannot be
// written wait in memory and are written once there is room for them again, the user is told once
// with the count kept up to date, and a quit while they wait says how many are lost without
// waiting for the disk.

#include "core/db/sqlite.h"
#include "core/db/sqlite_connection.h"
#include "core/failure_notice.h"
#include "fakes/eventually.h"
#include "fakes/small_disk.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using namespace tolvi;
namespace fs = std::filesystem;

namespace {

// A row large enough that it never fits into space the store had already.
std::string Text(int n)
{
    return "row " + std::to_string(n) + " " + std::string(16 * 1024, 'x');
}

std::mutex g_mutex;
std::vector<FailureNotice> g_told;

// Queues rows until the store says they wait; the number queued, or 0 when none ever failed.
int QueueUntilWaiting(int& next)
{
    for (int queued = 1; queued <= 200; ++queued) {
        QueueTranslations("source " + std::to_string(next), "baidu", Text(next));
        ++next;
        WriteQueuedTranslations();
        if (TranslationsWaiting().waiting > 0) {
            return queued;
        }
    }
    return 0;
}

} // namespace

TEST(FullDisk, RowsWaitInMemoryUntilThereIsSpaceAndAQuitSaysHowManyAreLost)
{
    const fs::path folder = fs::absolute("small-disk");
    const int status = testkit::InSmallDisk(folder, 0, "size=2m", [&] {
        fs::current_path(folder);
        SetFailureNoticeSink([](const FailureNotice& notice) {
            std::lock_guard lock(g_mutex);
            g_told.push_back(notice);
        });
        SqliteInit();
        int next = 0;
        QueueTranslations("before", "baidu", "written");
        WriteQueuedTranslations();
        if (SelectTranslations("before").count("baidu") != 1) {
            return 1;
        }

        testkit::FillDisk(folder, "ballast");
        const int first = QueueUntilWaiting(next);
        if (first == 0) {
            return 2;
        }
        // More rows while the disk stays full: they wait with the others, and the one notice
        // raised counts them all.
        for (int i = 0; i < 5; ++i) {
            QueueTranslations("source " + std::to_string(next), "baidu", Text(next));
            ++next;
        }
        WriteQueuedTranslations();
        const size_t waiting = TranslationsWaiting().waiting;
        if (waiting < 5 || waiting > static_cast<size_t>(next)) {
            return 3;
        }
        {
            std::lock_guard lock(g_mutex);
            int raised = 0;
            for (const FailureNotice& notice : g_told) {
                raised += notice.key == kStoreSaveNoticeKey && !notice.update ? 1 : 0;
            }
            if (raised != 1) {
                return 4;
            }
        }
        // The notice follows the count (told after the attempt that counted them).
        const bool counted = testkit::Eventually([&] {
            const auto standing = RaisedFailureNotices();
            return standing.size() == 1 &&
                   standing[0].text.find("现在有" + std::to_string(waiting) + "条") != std::string::npos &&
                   standing[0].text.find("翻译记录写不进 ./db/translation.db: 磁盘已满\n") == 0;
        });
        if (!counted) {
            return 5;
        }

        // Space again: the next write takes every row that waited, and the notice goes.
        fs::remove(folder / "ballast");
        QueueTranslations("after", "baidu", "written");
        WriteQueuedTranslations();
        if (!testkit::Eventually([] {
                return TranslationsWaiting().waiting == 0 && !FailureNoticeRaised(kStoreSaveNoticeKey);
            })) {
            return 6;
        }
        // The box says so, under a title that says so too.
        {
            std::lock_guard lock(g_mutex);
            const FailureNotice& last = g_told.back();
            if (last.key != kStoreSaveNoticeKey || !last.update || last.title != "翻译记录已全部保存" ||
                last.text.rfind("磁盘已有空间, 等待的翻译记录已全部写入", 0) != 0) {
                return 12;
            }
        }
        for (int i = 0; i < next; ++i) {
            const auto rows = SelectTranslations("source " + std::to_string(i));
            if (rows.count("baidu") != 1 || rows.at("baidu") != Text(i)) {
                return 7;
            }
        }
        if (SelectTranslations("after").count("baidu") != 1) {
            return 8;
        }

        // Full again, and more rows than memory keeps: the oldest go first, counted.
        testkit::FillDisk(folder, "ballast");
        if (QueueUntilWaiting(next) == 0) {
            return 9;
        }
        const size_t before = TranslationsWaiting().waiting;
        std::vector<TranslationStore::Row> many;
        for (size_t i = 0; i < kMaxWaitingRows; ++i) {
            many.push_back({"small " + std::to_string(i), "baidu", "x", "CHS"});
        }
        QueueTranslations(std::move(many));
        WriteQueuedTranslations();
        const WaitingRows full = TranslationsWaiting();
        if (full.waiting != kMaxWaitingRows || full.dropped != before) {
            return 10;
        }
        // The program ends: the waiting rows are tried once more, and counted as lost.
        const WaitingRows lost = CloseTranslationStore();
        if (lost.waiting != kMaxWaitingRows || lost.dropped != before || lost.reason != "磁盘已满") {
            return 11;
        }
        return 0;
    });
    if (status == -1) {
        GTEST_SKIP() << "needs root for a mount namespace";
    }
    EXPECT_EQ(status, 0);
}

namespace {

// The bytes of `file`, 0 when it is missing.
uintmax_t Size(const fs::path& file)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// A text of `characters` CJK characters of a few hundred, so that it holds as many different
// three-character runs for the search index as a real one.
std::string Words(uint32_t& seed, int characters)
{
    std::string text;
    for (int i = 0; i < characters; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t c = 0x4E00 + (seed >> 16) % 400;
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

// A history whose search index has merging due: segments of several hundred rows each, of one
// statement each with the index's own merging off, as another program may write the file. The
// next write that takes the index to its merge point rewrites all of them.
Error WriteUnmergedHistory(const fs::path& db)
{
    auto opened = db::Connection::Open(db.string());
    if (!opened.Ok()) {
        return opened.error;
    }
    db::Connection& conn = *opened.value;
    if (Error err =
            conn.Exec("BEGIN IMMEDIATE; CREATE TEMP TABLE segment (src TEXT, tgt TEXT); "
                      "INSERT INTO translations_text (translations_text, rank) VALUES ('automerge', 0)")) {
        return err;
    }
    uint32_t seed = 7;
    for (int segment = 0; segment < 6; ++segment) {
        if (Error err = conn.Exec("DELETE FROM segment")) {
            return err;
        }
        for (int row = 0; row < 150; ++row) {
            auto st = conn.Prepare("INSERT INTO segment VALUES (?, ?)");
            st.value.Bind(1, Words(seed, 120) + " " + std::to_string(segment) + "/" + std::to_string(row))
                .Bind(2, Words(seed, 120));
            if (Error err = st.value.Run()) {
                return err;
            }
        }
        if (Error err = conn.Exec(
                "INSERT INTO translations (src, trans_type, tgt) SELECT src, 'baidu', tgt FROM segment")) {
            return err;
        }
    }
    return conn.Exec(
        "INSERT INTO translations_text (translations_text, rank) VALUES ('automerge', 4); COMMIT; "
        "PRAGMA wal_checkpoint(TRUNCATE)");
}

// What the store on the small disk needs to write `rows`: the same write on a copy of its files on
// a disk with room, its search index merged first, measured by how far the copy's write-ahead log
// grows. A commit needs room for its log only.
uintmax_t RoomFor(const fs::path& db, const std::vector<TranslationStore::Row>& rows)
{
    const fs::path copy = fs::temp_directory_path() / ("tolvi-room-" + std::to_string(getpid()));
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const char* suffix : {"", "-wal"}) {
        if (fs::exists(db.string() + suffix)) {
            fs::copy_file(db.string() + suffix, copy / ("translation.db" + std::string(suffix)));
        }
    }
    const fs::path file = copy / "translation.db";
    bool merged = false;
    if (auto conn = db::Connection::Open(file.string()); conn.Ok()) {
        merged = !conn.value->Exec("INSERT INTO translations_text (translations_text) VALUES ('optimize'); "
                                   "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    uintmax_t grown = 0;
    if (merged) {
        TranslationStore store(file.string());
        const uintmax_t before = Size(copy / "translation.db-wal");
        if (!store.InsertTranslationsMany(rows)) {
            grown = Size(copy / "translation.db-wal") - before;
        }
        store.Close();
    }
    fs::remove_all(copy);
    return grown;
}

// Gives `bytes` of the disk back by cutting the ballast short.
void Free(const fs::path& ballast, uintmax_t bytes)
{
    const uintmax_t size = Size(ballast);
    fs::resize_file(ballast, size > bytes ? size - bytes : 0);
}

} // namespace

// Rows that waited for a full disk are written at the first retry once the disk has room for
// them: a write carries the rows alone, not the search index's merging that a few rows can set
// off (megabytes of it, which each retry would carry again), and earlier retries on a disk with
// too little room leave nothing behind that takes the room freed later.
TEST(FullDisk, TheWaitingRowsAreWrittenAtTheFirstRetryOnceTheDiskHasRoomForThem)
{
    const fs::path folder = fs::absolute("freed-disk");
    const int status = testkit::InSmallDisk(folder, 0, "size=12m", [&] {
        fs::current_path(folder);
        SqliteInit();
        InsertTranslations("before", "baidu", "written");
        const fs::path db = folder / "db/translation.db";
        if (SelectTranslations("before").count("baidu") != 1 || WriteUnmergedHistory(db)) {
            return 1;
        }
        testkit::FillDisk(folder, "ballast");
        uint32_t seed = 11;
        std::vector<TranslationStore::Row> rows;
        auto more = [&](int count) {
            std::vector<TranslationStore::Row> batch;
            for (int i = 0; i < count; ++i) {
                batch.push_back(
                    {Words(seed, 40) + " " + std::to_string(rows.size()), "baidu", Words(seed, 60), "CHS"});
                rows.push_back(batch.back());
            }
            QueueTranslations(std::move(batch));
            WriteQueuedTranslations();
        };
        more(20);
        if (TranslationsWaiting().waiting != rows.size()) {
            return 2;
        }
        // Room for a part of them: the retries fail, and the log takes what was freed.
        Free(folder / "ballast", RoomFor(db, rows) / 4);
        for (int retry = 0; retry < 3; ++retry) {
            more(2);
            if (TranslationsWaiting().waiting != rows.size()) {
                return 3;
            }
        }
        // Room for them all and the row that comes next, and a little more: the next retry, which
        // that row sets off, writes them all.
        std::vector<TranslationStore::Row> next = rows;
        next.push_back({"the next one", "baidu", "written", "CHS"});
        const uintmax_t room = RoomFor(db, next);
        if (room == 0) {
            return 4;
        }
        Free(folder / "ballast", room + room / 10);
        QueueTranslations("the next one", "baidu", "written");
        WriteQueuedTranslations();
        if (TranslationsWaiting().waiting != 0) {
            return 5;
        }
        for (const auto& row : next) {
            if (SelectTranslations(row.Src).count("baidu") != 1) {
                return 6;
            }
        }
        return 0;
    });
    if (status == -1) {
        GTEST_SKIP() << "needs root for a mount namespace";
    }
    EXPECT_EQ(status, 0);
}
