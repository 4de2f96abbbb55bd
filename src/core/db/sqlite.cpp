#include "core/db/sqlite.h"

#include "core/background.h"
#include "core/failure_notice.h"
#include "core/logger/logger.h"
#include "core/run_folder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace tolvi {

namespace {

using Clock = std::chrono::steady_clock;

// Set once and never replaced: the store lives until the process ends, closed only on its way out.
std::atomic<TranslationStore*> g_store{nullptr};

TranslationStore* Store()
{
    return g_store.load(std::memory_order_acquire);
}

std::mutex g_listenerMutex;
std::function<void()> g_listener;

void NotifyListener()
{
    std::function<void()> listener;
    {
        std::lock_guard lock(g_listenerMutex);
        listener = g_listener;
    }
    if (listener) {
        listener();
    }
}

using QueuedRow = TranslationStore::Row;

// A failed write is tried again after this pause, doubled at each failure up to the last; a new
// row is tried at once, with the waiting ones.
constexpr auto kFirstRetry = std::chrono::seconds(5);
constexpr auto kLastRetry = std::chrono::seconds(60);

std::string CountText(size_t rows)
{
    return std::to_string(rows) + "条";
}

// The notice of rows kept waiting: what failed, how many wait, and what becomes of them.
std::string WaitingText(const std::string& reason, size_t waiting, size_t dropped)
{
    std::string text = std::string("翻译记录写不进 ") + kStorePath + ": " + reason + "\n现在有" +
                       CountText(waiting) + "翻译记录在内存中等待, 磁盘腾出空间后会自动写入. 最多等待" +
                       CountText(kMaxWaitingRows) + ", 更早的会被丢弃";
    if (dropped > 0) {
        text += " (已丢弃" + CountText(dropped) + ")";
    }
    return text + ". 翻译照常进行";
}

// The rows of QueueTranslations and the one thread that writes them, started with the first row.
// Rows that cannot be written stay in memory (bounded) and go with the next attempt. Never
// destroyed: the thread may still wait on it while the process ends.
class RowWriter {
public:
    void Put(std::vector<QueuedRow> rows)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            // Translations that end after the store closed are never written: they count with
            // the rows lost.
            m_dropped += rows.size();
            return;
        }
        m_queued += rows.size();
        m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
        Bound();
        if (!m_started) {
            m_started = true;
            RunBackground([this] { Loop(); }, "store-writer");
            std::atexit([] { Writer().WaitForQueued(true); });
        }
        m_wake.notify_one();
    }

    // The store was published: the rows queued before it go now.
    void StoreOpened()
    {
        std::lock_guard lock(m_mutex);
        m_wake.notify_one();
    }

    // Returns when every row queued so far has been tried (written, or kept waiting). Unless
    // `throughHeld`, it returns at once while the writes cannot go on (held by an update of the
    // file, or failing): a read then answers from the file as it is.
    void WaitForQueued(bool throughHeld)
    {
        std::unique_lock lock(m_mutex);
        const uint64_t target = m_queued;
        for (;;) {
            TranslationStore* store = Store();
            if (m_tried >= target || store == nullptr) {
                return;
            }
            if (!throughHeld && (m_failing || store->CurrentState() == TranslationStore::State::Upgrading)) {
                return;
            }
            // Whether the writes are held is the store's: looked at again now and then.
            m_triedCv.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    WaitingRows Waiting()
    {
        std::lock_guard lock(m_mutex);
        return {m_failing || m_closed ? m_waiting.size() + m_inFlight + m_rows.size() : 0, m_dropped,
                m_reason};
    }

    // One more attempt for the waiting rows, without the pause; then no more, and the rows queued
    // later are counted as lost at once. A later call only tells what is lost by then.
    WaitingRows Close()
    {
        std::unique_lock lock(m_mutex);
        const bool first = !m_closed;
        m_closed = true;
        if (!m_started || Store() == nullptr) {
            return {m_waiting.size() + m_rows.size(), m_dropped,
                    m_reason.empty() ? kStoreNotOpenText : m_reason};
        }
        const uint64_t attempts = m_attempts;
        if (first) {
            m_retryNow = true;
            m_wake.notify_one();
        }
        m_triedCv.wait(lock, [&] {
            return m_rows.empty() && m_inFlight == 0 &&
                   (!first || m_waiting.empty() || m_attempts > attempts);
        });
        return {m_waiting.size(), m_dropped, m_reason};
    }

    static RowWriter& Writer()
    {
        static RowWriter* writer = new RowWriter;
        return *writer;
    }

private:
    // At most kMaxWaitingRows rows in memory: the oldest go first (its lock held).
    void Bound()
    {
        while (m_waiting.size() + m_rows.size() > kMaxWaitingRows) {
            if (!m_waiting.empty()) {
                m_waiting.pop_front();
            } else {
                m_rows.erase(m_rows.begin());
                ++m_tried;
            }
            ++m_dropped;
        }
    }

    void Loop()
    {
        for (;;) {
            std::vector<QueuedRow> rows;
            uint64_t fresh = 0;
            {
                std::unique_lock lock(m_mutex);
                for (;;) {
                    const bool retry =
                        !m_waiting.empty() && (m_retryNow || (!m_closed && Clock::now() >= m_retryAt));
                    if (Store() != nullptr && (!m_rows.empty() || retry)) {
                        break;
                    }
                    if (!m_waiting.empty() && !m_closed) {
                        m_wake.wait_until(lock, m_retryAt);
                    } else {
                        m_wake.wait(lock);
                    }
                }
                m_retryNow = false;
                fresh = m_rows.size();
                rows.assign(std::make_move_iterator(m_waiting.begin()),
                            std::make_move_iterator(m_waiting.end()));
                rows.insert(rows.end(), std::make_move_iterator(m_rows.begin()),
                            std::make_move_iterator(m_rows.end()));
                m_waiting.clear();
                m_rows.clear();
                m_inFlight = rows.size();
            }
            TranslationStore* store = Store();
            // A store that could not be opened has said so; its rows are not kept for it.
            const bool unusable = bool(store->OpenFailure());
            const Error err = unusable ? Error() : store->InsertTranslationsMany(rows);
            Written(std::move(rows), fresh, err);
        }
    }

    // The end of one attempt: the rows are written, or kept for the next one and the user told.
    void Written(std::vector<QueuedRow> rows, uint64_t fresh, const Error& err)
    {
        enum { Nothing, Raise, Update, Clear } tell = Nothing;
        std::string text;
        size_t count = rows.size();
        {
            std::lock_guard lock(m_mutex);
            m_tried += fresh;
            ++m_attempts;
            m_inFlight = 0;
            if (!err) {
                tell = m_failing ? Clear : Nothing;
                m_failing = false;
                m_pause = kFirstRetry;
            } else {
                m_waiting.insert(m_waiting.begin(), std::make_move_iterator(rows.begin()),
                                 std::make_move_iterator(rows.end()));
                Bound();
                tell = m_failing ? Update : Raise;
                m_failing = true;
                m_reason = err.Text();
                m_retryAt = Clock::now() + m_pause;
                m_pause = std::min<Clock::duration>(m_pause * 2, kLastRetry);
                count = m_waiting.size();
                text = WaitingText(m_reason, count, m_dropped);
            }
            m_triedCv.notify_all();
        }
        switch (tell) {
        case Nothing:
            break;
        case Raise:
            LogError("翻译记录写入失败, " + CountText(count) + "在内存中等待: " + err.Text());
            // A disk that takes no writes at all is one cause, told once for everything on it.
            RaiseFailureNotice({kStoreSaveNoticeKey, "翻译记录暂时无法保存", text, FolderWriteCause("./db")});
            break;
        case Update:
            UpdateFailureNotice(kStoreSaveNoticeKey, text);
            break;
        case Clear:
            LogInfo("waiting translations written", {{"rows", std::to_string(count)}});
            UpdateFailureNotice(kStoreSaveNoticeKey,
                                "磁盘已有空间, 等待的翻译记录已全部写入 " + std::string(kStorePath),
                                "翻译记录已全部保存");
            ClearFailureNotice(kStoreSaveNoticeKey);
            break;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_triedCv;
    std::vector<QueuedRow> m_rows;   // queued, not tried yet
    std::deque<QueuedRow> m_waiting; // tried and not written, oldest first
    size_t m_dropped = 0;
    uint64_t m_queued = 0;
    uint64_t m_tried = 0; // queued rows tried at least once (or dropped before)
    uint64_t m_attempts = 0;
    bool m_started = false;
    bool m_closed = false; // Close was called: no more rows are queued, nor attempts made after its own
    size_t m_inFlight = 0; // rows of the attempt running
    bool m_failing = false;
    bool m_retryNow = false; // the waiting rows are tried without the pause
    std::string m_reason;
    Clock::time_point m_retryAt;
    Clock::duration m_pause = kFirstRetry;
};

// The store with the queued rows written (unless the writes cannot go on now).
TranslationStore* Settled()
{
    RowWriter::Writer().WaitForQueued(false);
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
    auto* store = new TranslationStore(kStorePath, [] { NotifyListener(); });
    TranslationStore* expected = nullptr;
    if (!g_store.compare_exchange_strong(expected, store, std::memory_order_acq_rel)) {
        delete store;
        return;
    }
    RowWriter::Writer().StoreOpened();
    NotifyListener();
    // The store's file is never replaced or moved aside: it may be the user's only copy of the
    // history, and a later start reads it again once it opens. A run folder that takes no writes
    // has been told already, the history included.
    if (const Error& err = store->OpenFailure()) {
        RaiseFailureNotice({kStoreNoticeKey, "翻译记录不可用",
                            std::string("翻译记录文件 ") + kStorePath + " 无法打开: " + err.Text() +
                                "\n翻译历史和翻译记忆暂停使用, 这个文件原样保留, 没有改动. 翻译照常进行",
                            FolderWriteCause("./db")});
    } else {
        LogInfo("translation store opened");
    }
}

StoreState TranslationStoreState()
{
    TranslationStore* store = Store();
    if (store == nullptr) {
        return StoreState::NotOpen;
    }
    if (store->OpenFailure()) {
        return StoreState::Failed;
    }
    switch (store->CurrentState()) {
    case TranslationStore::State::Upgrading:
        return StoreState::Upgrading;
    case TranslationStore::State::Indexing:
        return StoreState::Indexing;
    case TranslationStore::State::Ready:
        break;
    }
    return StoreState::Ready;
}

void SetTranslationStoreListener(std::function<void()> listener)
{
    std::lock_guard lock(g_listenerMutex);
    g_listener = std::move(listener);
}

void InsertTranslations(std::string_view src, std::string_view transType, std::string_view tgt,
                        std::string_view target)
{
    QueueTranslations(src, transType, tgt, target);
    RowWriter::Writer().WaitForQueued(false);
}

void QueueTranslations(std::string_view src, std::string_view transType, std::string_view tgt,
                       std::string_view target)
{
    QueueTranslations({{std::string(src), std::string(transType), std::string(tgt), std::string(target)}});
}

void QueueTranslations(std::vector<TranslationStore::Row> rows)
{
    if (!rows.empty()) {
        RowWriter::Writer().Put(std::move(rows));
    }
}

void WriteQueuedTranslations()
{
    RowWriter::Writer().WaitForQueued(true);
}

WaitingRows TranslationsWaiting()
{
    return RowWriter::Writer().Waiting();
}

WaitingRows CloseTranslationStore()
{
    TranslationStore* store = Store();
    // The rows an update of the file holds back are written into the file as it is, and the
    // update goes on at the next start: a quit never waits for it.
    if (store != nullptr) {
        store->StopUpgrade();
    }
    const WaitingRows lost = RowWriter::Writer().Close();
    // Logged again when the count grew since the last call: translations that end after the
    // close count too.
    static std::mutex toldMutex;
    static size_t told = 0;
    {
        std::lock_guard lock(toldMutex);
        if (lost.waiting + lost.dropped > told) {
            told = lost.waiting + lost.dropped;
            LogError(CountText(told) + "翻译记录没能写入 " + kStorePath + ", 程序结束后不再保留");
        }
    }
    if (store != nullptr) {
        store->Close();
    }
    return lost;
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
    RowWriter::Writer().WaitForQueued(true);
    auto* store = Store();
    if (store == nullptr) {
        return Error(kStoreNotOpenText);
    }
    return store->SelectTranslationsAfter(afterID, limit);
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
