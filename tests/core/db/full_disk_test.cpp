// The process-wide store on a disk that fills while the program runs: the rows that cannot be
// written wait in memory and are written once there is space again, the user is told once with
// the count kept up to date, and a quit while they wait says how many are lost without waiting for
// the disk.

#include "core/db/sqlite.h"
#include "core/failure_notice.h"
#include "fakes/eventually.h"
#include "fakes/small_disk.h"

#include <gtest/gtest.h>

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
                   standing[0].text.find("database or disk is full") != std::string::npos;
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
        if (lost.waiting != kMaxWaitingRows || lost.dropped != before ||
            lost.reason.find("full") == std::string::npos) {
            return 11;
        }
        return 0;
    });
    if (status == -1) {
        GTEST_SKIP() << "needs root for a mount namespace";
    }
    EXPECT_EQ(status, 0);
}
