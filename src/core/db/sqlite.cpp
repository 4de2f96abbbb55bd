#include "core/db/sqlite.h"

#include "core/background.h"
#include "core/failure_notice.h"
#include "core/logger/logger.h"
#include "core/run_folder.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace tolvi {

namespace {

// Set once and never replaced: the store lives until the process ends, closed only on its way out.
std::atomic<TranslationStore*> g_store{nullptr};

TranslationStore* Store()
{
    return g_store.load(std::memory_order_acquire);
}

using QueuedRow = TranslationStore::Row;

// The rows of QueueTranslations and the one thread that writes them, started with the first row.
// Never destroyed: the thread may still wait on it while the process ends.
class RowWriter {
public:
    void Put(std::vector<QueuedRow> rows)
    {
        std::lock_guard lock(m_mutex);
        m_queued += rows.size();
        m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
        if (!m_started) {
            m_started = true;
            RunBackground([this] { Loop(); }, "store-writer");
            std::atexit([] { Writer().WaitForQueued(); });
        }
        m_wake.notify_one();
    }

    // Returns when every row queued so far is written.
    void WaitForQueued()
    {
        std::unique_lock lock(m_mutex);
        const uint64_t target = m_queued;
        m_writtenCv.wait(lock, [&] { return m_written >= target; });
    }

    static RowWriter& Writer()
    {
        static RowWriter* writer = new RowWriter;
        return *writer;
    }

private:
    void Loop()
    {
        for (;;) {
            std::vector<QueuedRow> rows;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_rows.empty(); });
                rows.swap(m_rows);
            }
            // Everything queued meanwhile in one transaction.
            if (auto* store = Store()) {
                store->InsertTranslationsMany(rows);
            }
            std::lock_guard lock(m_mutex);
            m_written += rows.size();
            m_writtenCv.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_writtenCv;
    std::vector<QueuedRow> m_rows;
    uint64_t m_queued = 0;
    uint64_t m_written = 0;
    bool m_started = false;
};

// The store with the queued rows written.
TranslationStore* Settled()
{
    RowWriter::Writer().WaitForQueued();
    return Store();
}

} // namespace

void SqliteInit()
{
    if (Store() != nullptr) {
        return;
    }
    // Only this one level; a failure shows up as the store's own open failure.
    mkdir("./db", 0755);
    auto* store = new TranslationStore(kStorePath);
    TranslationStore* expected = nullptr;
    if (!g_store.compare_exchange_strong(expected, store, std::memory_order_acq_rel)) {
        delete store;
        return;
    }
    // The store's file is never replaced or moved aside: it may be the user's only copy of the
    // history, and a later start reads it again once it opens. A run folder that takes no writes
    // has been told already, the history included.
    if (const Error& err = store->OpenFailure()) {
        if (FailureNoticeRaised(kRunFolderNoticeKey)) {
            return;
        }
        RaiseFailureNotice({kStoreNoticeKey, "翻译记录不可用",
                            std::string("翻译记录文件 ") + kStorePath + " 无法打开: " + err.Text() +
                                "\n翻译历史和翻译记忆暂停使用, 这个文件原样保留, 没有改动. 翻译照常进行"});
    } else {
        LogInfo("translation store opened");
    }
}

void InsertTranslations(std::string_view src, std::string_view transType, std::string_view tgt,
                        std::string_view target)
{
    if (auto* store = Settled()) {
        store->InsertTranslations(src, transType, tgt, target);
    }
}

void QueueTranslations(std::string_view src, std::string_view transType, std::string_view tgt,
                       std::string_view target)
{
    QueueTranslations({{std::string(src), std::string(transType), std::string(tgt), std::string(target)}});
}

void QueueTranslations(std::vector<TranslationStore::Row> rows)
{
    if (Store() != nullptr && !rows.empty()) {
        RowWriter::Writer().Put(std::move(rows));
    }
}

void WriteQueuedTranslations()
{
    RowWriter::Writer().WaitForQueued();
}

void CloseTranslationStore()
{
    RowWriter::Writer().WaitForQueued();
    if (auto* store = Store()) {
        store->Close();
    }
}

std::map<std::string, std::string> SelectTranslations(std::string_view src, std::string_view target)
{
    auto* store = Settled();
    return store != nullptr ? store->SelectTranslations(src, target) : std::map<std::string, std::string>{};
}

std::string SelectTransDataBySimilarity(std::string_view text, double minimum, std::string_view target)
{
    auto* store = Settled();
    return store != nullptr ? store->SelectTransDataBySimilarity(text, minimum, target) : std::string{};
}

TranslationsPage SelectTranslationsArr(std::string_view srcFilter, std::string_view tgtFilter, int64_t limit,
                                       int64_t offset, bool newestFirst)
{
    auto* store = Settled();
    return store != nullptr ? store->SelectTranslationsArr(srcFilter, tgtFilter, limit, offset, newestFirst)
                            : TranslationsPage{};
}

Result<std::vector<Translations>> SelectTranslationsAfter(int64_t afterID, int64_t limit)
{
    auto* store = Settled();
    return store != nullptr ? store->SelectTranslationsAfter(afterID, limit)
                            : Result<std::vector<Translations>>(std::vector<Translations>{});
}

Error DeleteTranslationsByID(int64_t id)
{
    auto* store = Settled();
    return store != nullptr ? store->DeleteTranslationsByID(id) : Error{};
}

Error ModifyTranslations(int64_t id, const std::map<std::string, std::string>& values)
{
    auto* store = Settled();
    return store != nullptr ? store->ModifyTranslations(id, values) : Error{};
}

} // namespace tolvi
