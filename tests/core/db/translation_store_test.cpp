/*
 * Runs TranslationStore against real database files in the working directory, and in one test the
 * free functions over the process-wide store. The tests take a file from CurrentTestPath or
 * FreshPath, insert rows, and check what lookups, pages, edits and row counts give back. The rule
 * behind much of it is that the first row of a source, engine and target language stays and later
 * ones are dropped. Similarity questions go to both the fast and the plain scan, which must agree.
 * Where the in-memory mirror of the sources matters, a first lookup starts it and
 * WaitForSimilarityMirror must return before the answers are checked.
 */
#include "core/db/sqlite.h"
#include "core/db/translation_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace tolvi;
namespace fs = std::filesystem;

namespace {

// A fresh store file per test in the test's working directory.
std::string FreshPath(const std::string& name)
{
    const std::string path = name + ".db";
    // The log and shared-memory files go along with the main file, because a log left by an
    // earlier run does not belong to the new database. A missing file is no error for remove.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(path + suffix);
    }
    return path;
}

// Only the test's name is used, not its suite's, so two tests of one name in different suites
// would share a file. It needs a running test, since current_test_info() is null outside one.
std::string CurrentTestPath()
{
    return FreshPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// Asks for a page of one row, because Total counts the matches whatever the page size, and empty
// filters match every row. A store that could not open its file gives 0 here.
int64_t RowCount(TranslationStore& store)
{
    return store.SelectTranslationsArr("", "", 1, 0, false).Total;
}

// Engines whose rows are stored and listed in the history, but which neither the exact nor the
// similarity lookup serves.
const char* const kLlmEngines[] = {"tgw", "llama", "chatgpt", "general_llm_1", "general_llm_2"};

} // namespace

TEST(TranslationStore, KeepsTheFirstResultPerSourceAndEngine)
{
    // Stored times have whole seconds, so an insert at 5.7 s reads back as 5.0 s. Without the
    // second taken off, a start at 5.6 s would seem later than the row.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
    TranslationStore store(CurrentTestPath());
    store.InsertTranslations("abc", "baidu", "x");
    store.InsertTranslations("abc", "baidu", "x");
    store.InsertTranslations("abc", "baidu", "y");
    store.InsertTranslations("abc", "tencent", "z");
    store.InsertTranslations("abc", "youdao", std::string_view{}); // an empty result is a result

    const auto page = store.SelectTranslationsArr("", "", 10, 0, false);
    // Five inserts leave three rows: the second and third meet the row already there for abc and
    // baidu, whether their text is the same or not.
    ASSERT_EQ(page.Total, 3);
    ASSERT_EQ(page.Rows.size(), 3u);
    EXPECT_EQ(page.Rows[0].Src, "abc");
    EXPECT_EQ(page.Rows[0].TransType, "baidu");
    EXPECT_EQ(page.Rows[0].Tgt, "x");
    EXPECT_EQ(page.Rows[1].Tgt, "z");
    EXPECT_EQ(page.Rows[2].Tgt, "");
    // The page is in ascending ID order, so the row inserted first comes first.
    EXPECT_LT(page.Rows[0].ID, page.Rows[1].ID);
    // create_time reads back as the local time of the insert (to the second).
    EXPECT_GE(page.Rows[0].CreatedAt, before);
    EXPECT_LE(page.Rows[0].CreatedAt, std::chrono::system_clock::now());
}

TEST(TranslationStore, ConcurrentInsertsOfOneSourceLeaveExactlyOneRow)
{
    const std::string path = CurrentTestPath();
    // Two stores on one file stand for two processes: only the busy time-out keeps them apart.
    TranslationStore first(path);
    // Even threads write through the first store and odd ones through the second, so the same key
    // is contested within a store and across both.
    TranslationStore second(path);
    constexpr int kThreads = 16;
    constexpr int kRounds = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop changes t while the threads
        // run. The rest is captured by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            TranslationStore& store = t % 2 == 0 ? first : second;
            for (int r = 0; r < kRounds; ++r) {
                store.InsertTranslations("same source", "baidu", "result of " + std::to_string(t));
                store.InsertTranslations("own " + std::to_string(t), "baidu", std::to_string(r));
                // The result does not matter; the lookup mixes reads in among the writes.
                store.SelectTranslations("same source");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 640 inserts leave 17 rows: one for the source shared by the 16 threads, whichever came
    // first, and one for each thread's own source.
    EXPECT_EQ(RowCount(first), 1 + kThreads);
    EXPECT_EQ(first.SelectTranslationsArr("same source", "", 10, 0, false).Total, 1);
    for (int t = 0; t < kThreads; ++t) {
        // One thread alone writes each of these sources, so its round 0 must be the row kept.
        // Reading through the second store also shows that it sees what the even threads wrote
        // through the first.
        EXPECT_EQ(second.SelectTranslations("own " + std::to_string(t)).at("baidu"), "0");
    }
}

TEST(TranslationStore, ExactLookupLeavesOutTheLlmEngines)
{
    TranslationStore store(CurrentTestPath());
    store.InsertTranslations("source", "baidu", "from baidu");
    for (const char* llm : kLlmEngines) {
        store.InsertTranslations("source", llm, "from an llm");
    }
    // A trailing space makes another source: the lookup neither trims its text nor matches
    // prefixes, as the search for "sourc" below shows.
    store.InsertTranslations("source ", "tencent", "other source");

    const auto hits = store.SelectTranslations("source");
    // Comparing the whole map also catches an extra engine, which a look at "baidu" alone would
    // miss.
    EXPECT_EQ(hits, (std::map<std::string, std::string>{{"baidu", "from baidu"}}));
    EXPECT_TRUE(store.SelectTranslations("sourc").empty());
}

TEST(TranslationStore, SimilarityLookupExamples)
{
    TranslationStore store(CurrentTestPath());
    store.InsertTranslations("hello world", "baidu", "a");
    store.InsertTranslations("hello word", "baidu", "b");
    // Scores 100 against its own text, but only an LLM translated it: it never comes back.
    store.InsertTranslations("hello world!", "chatgpt", "c");
    store.InsertTranslations("hello world!", "llama", "c");
    // Sources at the same distance from "abcdefghij": the earlier row wins, and only rows of
    // engines the memory serves count for "earlier".
    store.InsertTranslations("abcdefghiW", "llama", "d");
    store.InsertTranslations("abcdefghiY", "tencent", "d");
    store.InsertTranslations("abcdefghiX", "baidu", "e");
    // The oldest row of this source is llama's and does not count. Its first usable row comes
    // after those of Y and X, so Y is the expected answer, not W.
    store.InsertTranslations("abcdefghiW", "baidu", "e");
    // A source with a usable row among LLM rows counts.
    store.InsertTranslations("mixed engines", "tgw", "f");
    store.InsertTranslations("mixed engines", "youdao", "g");

    // A lookup and its answer: minimum is a score out of 100 that the best source must reach, and
    // expected is that source's text, not its translation. An empty string means that nothing was
    // found.
    struct Case {
        std::string text;
        double minimum;
        std::string expected;
    };
    // "hello world" lacks one of twelve characters, so it scores 100 * (1 - 1/12) = 91.67 and
    // passes 91.66 but not 92. The minimum is inclusive, as an equal text passes 100. One
    // character replaced in ten passes 80 but not 81, so a replacement costs as much as two single
    // edits; as one edit it would score 90.
    const Case cases[] = {
        {"hello world!", 80, "hello world"}, // 91.67
        {"hello world!", 99, ""},
        {"hello world!", 91.66, "hello world"},
        {"hello world!", 92, ""},
        {"hello world", 100, "hello world"},
        {"abcdefghij", 80, "abcdefghiY"},
        {"abcdefghij", 81, ""},
        {"mixed engine", 90, "mixed engines"},
        {"", 0, ""},
        {"zzzz", 0, ""}, // a score of 0 never wins
        {"hello world!", 101, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " @ " + std::to_string(c.minimum));
        EXPECT_EQ(store.SelectTransDataBySimilarity(c.text, c.minimum), c.expected);
        EXPECT_EQ(store.SelectTransDataBySimilarityPlain(c.text, c.minimum), c.expected);
    }
}

// The fast scan skips sources by bounds and pages by key; on a seeded store of ASCII and CJK
// near-duplicates (more rows than one page) it must give the plain scan's answer every time.
TEST(TranslationStore, FastSimilarityScanMatchesThePlainScan)
{
    TranslationStore store(CurrentTestPath());
    // The fixed seed lets a mismatch be repeated with the same build. Adding or removing a call to
    // rng changes every text and lookup after it.
    std::mt19937 rng(20240611);
    const std::vector<std::string> alphabetAscii = {"a", "b", "c", "d", "e", " ", "o", "n", "!", "t"};
    const std::vector<std::string> alphabetCjk = {"的", "一", "是", "不", "了", "人", "我", "在", "有", "他"};
    auto randomText = [&](const std::vector<std::string>& alphabet, int units) {
        std::string out;
        for (int i = 0; i < units; ++i) {
            out += alphabet[rng() % alphabet.size()];
        }
        return out;
    };
    auto mutate = [&](std::string text, const std::vector<std::string>& alphabet, int edits) {
        // Stops at an empty text, for which rng() % text.size() would divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            // The position counts bytes, not characters. In a CJK text an edit can split a
            // three-byte character, so the store also gets sources that are not valid UTF-8, and
            // both scans must agree on those too.
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0:
                text.insert(at, alphabet[rng() % alphabet.size()]);
                break;
            case 1:
                text.erase(at, 1);
                break;
            default:
                // Overwrites a single byte with the first byte of a character, which for CJK is
                // only a part of one.
                text[at] = alphabet[rng() % alphabet.size()][0];
            }
        }
        return text;
    };
    // Points to one of the two alphabets above, so that later edits draw from the same characters
    // as the text. The alphabets must outlive the bases.
    struct Base {
        std::string text;
        const std::vector<std::string>* alphabet;
    };
    std::vector<Base> bases;
    for (int i = 0; i < 30; ++i) {
        // Both choices are const lvalues of one type, so this refers to the named vector and not
        // to a copy, and the address stored below stays valid after the loop. Ten of the 30 bases
        // become CJK.
        const auto& alphabet = i % 3 == 0 ? alphabetCjk : alphabetAscii;
        bases.push_back({randomText(alphabet, 8 + static_cast<int>(rng() % 30)), &alphabet});
    }
    const char* const engines[] = {"baidu", "tencent", "youdao", "chatgpt", "llama"};
    std::vector<std::string> sources;
    while (sources.size() < 5000) {
        const auto& base = bases[rng() % bases.size()];
        // Up to seven edits, and none at all in some cases, so the list can hold the same source
        // more than once.
        sources.push_back(mutate(base.text, *base.alphabet, static_cast<int>(rng() % 8)));
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        const size_t first = rng() % 5;
        // Takes one to four neighbouring engines, going round at the end. Starting at 3 with a
        // count of 2 gives chatgpt and llama, so some sources can have only rows that the
        // similarity lookup must skip.
        const size_t engineCount = 1 + rng() % 4;
        for (size_t e = 0; e < engineCount; ++e) {
            store.InsertTranslations(sources[i], engines[(first + e) % 5], "t");
        }
        // Also rows of a source far from its first one.
        if (i % 7 == 0) {
            store.InsertTranslations(sources[rng() % sources.size()], engines[rng() % 5], "late");
        }
    }
    // Checks that enough rows remain after the duplicates were dropped for the scan to need more
    // than one page.
    ASSERT_GT(RowCount(store), 10000);
    // The answers below come from the sources read into memory (the first lookup starts it).
    store.SelectTransDataBySimilarity("warm up", 80);
    store.WaitForSimilarityMirror();
    // Without this check the comparisons below could pass with no source in memory.
    ASSERT_GT(store.SimilarityMirrorBytes(), 0u);

    int matched = 0;
    for (int q = 0; q < 40; ++q) {
        const auto& base = bases[rng() % bases.size()];
        const std::string text = mutate(base.text, *base.alphabet, static_cast<int>(rng() % 6));
        // At 0 the best source with a score above 0 wins, while 95 leaves only close copies of the
        // text.
        for (const double minimum : {0.0, 80.0, 95.0}) {
            SCOPED_TRACE(text + " @ " + std::to_string(minimum));
            const std::string fast = store.SelectTransDataBySimilarity(text, minimum);
            EXPECT_EQ(fast, store.SelectTransDataBySimilarityPlain(text, minimum));
            matched += fast.empty() ? 0 : 1;
        }
    }
    // Two scans that found nothing would agree as well. The 40 lookups at minimum 0 can give at
    // most 40 matches, so passing also takes matches at 80 or 95.
    EXPECT_GT(matched, 40); // the store is built so that most lookups find something
}

TEST(TranslationStore, HistoryFiltersKeepLikePatternsAndIgnoreAsciiCase)
{
    TranslationStore store(CurrentTestPath());
    store.InsertTranslations("50% off", "baidu", "五折");
    store.InsertTranslations("5000 coins", "baidu", "五千");
    store.InsertTranslations("abc", "baidu", "ABC译文");
    store.InsertTranslations("x_y", "baidu", "一");
    store.InsertTranslations("xay", "tencent", "二");
    store.InsertTranslations("Ünïcode", "baidu", "三");

    auto sources = [&](std::string_view srcFilter, std::string_view tgtFilter) {
        std::vector<std::string> out;
        // The page of 100 is larger than the store, so the rows on it must be as many as Total
        // says.
        const auto page = store.SelectTranslationsArr(srcFilter, tgtFilter, 100, 0, false);
        for (const auto& row : page.Rows) {
            out.push_back(row.Src);
        }
        EXPECT_EQ(page.Total, static_cast<int64_t>(out.size()));
        return out;
    };
    using V = std::vector<std::string>;
    // The percent sign works as a wildcard, so this finds whatever contains 50, "5000 coins"
    // included.
    EXPECT_EQ(sources("50%", ""), (V{"50% off", "5000 coins"}));
    EXPECT_EQ(sources("ABC", ""), (V{"abc"}));
    // The underscore stands for one character of any kind, so "xay" matches too.
    EXPECT_EQ(sources("x_y", ""), (V{"x_y", "xay"}));
    EXPECT_EQ(sources("ünï", ""), (V{})); // case folding is ASCII only
    EXPECT_EQ(sources("", "abc"), (V{"abc"}));
    // Both filters must hold: "x" alone would also find "x_y".
    EXPECT_EQ(sources("x", "二"), (V{"xay"}));
    // The quote in the filter is plain text to search for. The row count after it shows that the
    // table is still there.
    EXPECT_EQ(sources("'; DROP TABLE translations; --", ""), (V{}));
    EXPECT_EQ(RowCount(store), 6);
}

TEST(TranslationStore, HistoryPagesNewestFirstWithTheTotalOfAllMatches)
{
    TranslationStore store(CurrentTestPath());
    for (int i = 0; i < 25; ++i) {
        store.InsertTranslations("row " + std::to_string(i), "baidu", "t");
    }
    // Newest first, the rows run from 24 down to 0. Skipping ten passes over 24 to 15, so the page
    // holds 14 to 5, while Total still counts all 25.
    const auto newest = store.SelectTranslationsArr("row", "", 10, 10, true);
    EXPECT_EQ(newest.Total, 25);
    ASSERT_EQ(newest.Rows.size(), 10u);
    EXPECT_EQ(newest.Rows.front().Src, "row 14");
    EXPECT_EQ(newest.Rows.back().Src, "row 5");

    const auto last = store.SelectTranslationsArr("", "", 10, 20, false);
    EXPECT_EQ(last.Total, 25);
    ASSERT_EQ(last.Rows.size(), 5u);
    EXPECT_EQ(last.Rows.front().Src, "row 20");
    // An offset past the last row gives an empty page.
    EXPECT_TRUE(store.SelectTranslationsArr("", "", 10, 30, false).Rows.empty());
}

TEST(TranslationStore, ModifyChangesOnlySourceOrTranslationAndDeleteRemovesTheRow)
{
    TranslationStore store(CurrentTestPath());
    store.InsertTranslations("one", "baidu", "1");
    store.InsertTranslations("two", "baidu", "2");
    const auto rows = store.SelectTranslationsArr("", "", 10, 0, false).Rows;
    ASSERT_EQ(rows.size(), 2u);
    const int64_t id = rows[0].ID;

    // An Error converts to true when something failed, so EXPECT_FALSE means that the change was
    // made.
    EXPECT_FALSE(store.ModifyTranslations(id, {{"tgt", "uno"}}));
    // Both columns change in one call. From here on the row is found under "eins".
    EXPECT_FALSE(store.ModifyTranslations(id, {{"src", "eins"}, {"tgt", "ein"}}));
    EXPECT_EQ(store.SelectTranslations("eins").at("baidu"), "ein");

    // Column names are not taken into the SQL: anything but src and tgt is refused unchanged.
    for (const std::string column :
         {"trans_type", "id", "create_time", "tgt = 'x', src", "src; DROP TABLE x"}) {
        SCOPED_TRACE(column);
        // Pasted into an UPDATE, "tgt = 'x', src" would set two columns, so it is not enough for a
        // name to contain an allowed one. The kind must be Invalid, which tells a refused column
        // from a failure in the database.
        const Error err = store.ModifyTranslations(id, {{column, "x"}});
        EXPECT_EQ(err.Kind(), ErrorKind::Invalid);
    }
    EXPECT_EQ(store.SelectTranslations("eins").at("baidu"), "ein");

    // A change that breaks the one-row-per-source-and-engine rule fails and changes nothing.
    const Error duplicate = store.ModifyTranslations(id, {{"src", "two"}});
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate.Text(), "与已有的记录重复");
    EXPECT_EQ(store.SelectTranslations("two").at("baidu"), "2");

    EXPECT_FALSE(store.DeleteTranslationsByID(id));
    EXPECT_TRUE(store.SelectTranslations("eins").empty());
    EXPECT_EQ(RowCount(store), 1);
}

TEST(TranslationStore, AFileWithoutTheTableGetsItAndAForeignFileFailsQuietly)
{
    // A first start cut off after the file was made must not leave the store dead for good.
    const std::string empty = CurrentTestPath();
    // SQLite takes a file of zero bytes for an empty database, so the store can still create its
    // table in it.
    std::ofstream(empty).close();
    ASSERT_TRUE(fs::exists(empty));
    {
        TranslationStore store(empty);
        store.InsertTranslations("abc", "baidu", "x");
        EXPECT_EQ(store.SelectTranslations("abc").at("baidu"), "x");
    }

    const std::string foreign = FreshPath("foreign");
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the store opens it.
    std::ofstream(foreign) << std::string(4096, 'z');
    TranslationStore store(foreign);
    store.InsertTranslations("abc", "baidu", "x");
    EXPECT_TRUE(store.SelectTranslations("abc").empty());
    EXPECT_EQ(store.SelectTransDataBySimilarity("abc", 50), "");
    EXPECT_EQ(RowCount(store), 0);
    // Edits report the failure to the caller, while the inserts and lookups above just do nothing
    // or return nothing.
    EXPECT_TRUE(store.DeleteTranslationsByID(1));
    EXPECT_TRUE(store.ModifyTranslations(1, {{"tgt", "y"}}));
    EXPECT_EQ(std::string(4096, 'z'), [&] {
        std::ifstream in(foreign);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
}

TEST(TranslationStore, RowsWrittenTogetherKeepTheFirstAndReachTheSimilarityMirror)
{
    TranslationStore store(CurrentTestPath());
    store.InsertTranslations("the lamp is lit", "baidu", "stored before");
    // The mirror of the sources is read, so the rows below must extend it.
    store.SelectTransDataBySimilarity("warm up", 80);
    // Without this wait the mirror might be read after the rows below are written and find them by
    // itself, and the test would not show that a write extends it.
    store.WaitForSimilarityMirror();
    // Three of the five rows are stored. The first meets the row already there, and the third
    // meets the second within the same call; the last differs in its target language and so gets a
    // row of its own. With the earlier row that makes four.
    store.InsertTranslationsMany({
        {"the lamp is lit", "baidu", "later", "CHS"},
        {"the road is long", "tencent", "first", "CHS"},
        {"the road is long", "tencent", "second", "CHS"},
        {"only a model said it", "chatgpt", "model", "CHS"},
        {"the road is long", "tencent", "english", "ENG"},
    });
    EXPECT_EQ(store.SelectTranslations("the lamp is lit").at("baidu"), "stored before");
    // A lookup that names no target language finds the CHS row, not the English one of the same
    // source and engine.
    EXPECT_EQ(store.SelectTranslations("the road is long").at("tencent"), "first");
    EXPECT_EQ(store.SelectTranslations("the road is long", "ENG").at("tencent"), "english");
    EXPECT_EQ(RowCount(store), 4);
    // One added character keeps the score well above 80, so an empty answer for the second text
    // comes from its engine, not from its distance.
    for (const auto& [text, found] : std::vector<std::pair<std::string, std::string>>{
             {"the road is long!", "the road is long"}, {"only a model said it!", ""}}) {
        EXPECT_EQ(store.SelectTransDataBySimilarity(text, 80), found) << text;
        EXPECT_EQ(store.SelectTransDataBySimilarityPlain(text, 80), found) << text;
    }
}

// The only test that opens the process-wide store.
TEST(ProcessStore, DoesNothingBeforeSqliteInitAndWorksAfter)
{
    // Removes the store of an earlier run. The checks before SqliteInit need a process in which no
    // process-wide store is open.
    fs::remove_all("db");
    InsertTranslations("abc", "baidu", "x");
    EXPECT_TRUE(SelectTranslations("abc").empty());
    EXPECT_EQ(SelectTransDataBySimilarity("abc", 0), "");
    EXPECT_EQ(SelectTranslationsArr("", "", 10, 0, false).Total, 0);
    EXPECT_FALSE(DeleteTranslationsByID(1));
    // With no store open even an unknown column gives no error; the same call is refused further
    // down, once the store is there.
    EXPECT_FALSE(ModifyTranslations(1, {{"bogus", "x"}}));
    EXPECT_FALSE(fs::exists("db"));

    SqliteInit();
    // A second call must leave the open store working.
    SqliteInit();
    EXPECT_TRUE(fs::exists("db/translation.db"));
    InsertTranslations("abc", "baidu", "x");
    EXPECT_EQ(SelectTranslations("abc").at("baidu"), "x");
    // One of four characters is missing, which scores 75 and so passes 70.
    EXPECT_EQ(SelectTransDataBySimilarity("abcd", 70), "abc");
    const auto page = SelectTranslationsArr("", "", 10, 0, true);
    ASSERT_EQ(page.Total, 1);
    EXPECT_FALSE(ModifyTranslations(page.Rows[0].ID, {{"tgt", "y"}}));
    EXPECT_TRUE(ModifyTranslations(page.Rows[0].ID, {{"bogus", "x"}}));
    EXPECT_EQ(SelectTranslations("abc").at("baidu"), "y");
    EXPECT_FALSE(DeleteTranslationsByID(page.Rows[0].ID));
    EXPECT_TRUE(SelectTranslations("abc").empty());
}

TEST(TranslationStore, ReadsTheWholeStoreInIdOrderAfterAnId)
{
    TranslationStore store(CurrentTestPath());
    for (int i = 0; i < 5; ++i) {
        store.InsertTranslations("src " + std::to_string(i), "baidu", "tgt " + std::to_string(i));
    }
    // Leaves a gap in the IDs 1 to 5, which the paging below must step over.
    ASSERT_FALSE(store.DeleteTranslationsByID(2));
    std::vector<int64_t> ids;
    int64_t last = 0;
    // Reads pages until one comes back empty: 1 and 3, then 4 and 5, then nothing. Each page
    // starts after the last ID seen, so the gap neither repeats nor skips a row.
    for (;;) {
        const auto page = store.SelectTranslationsAfter(last, 2);
        // ASSERT leaves the test on an error; going on with an empty page would look like the end
        // of the store.
        ASSERT_FALSE(page.error) << page.error.Text();
        if (page.value.empty()) {
            break;
        }
        EXPECT_LE(page.value.size(), 2u);
        for (const Translations& row : page.value) {
            ids.push_back(row.ID);
        }
        // Must move forward with each page, or the loop would read the same rows again without
        // end.
        last = page.value.back().ID;
    }
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 3, 4, 5}));
    const auto first = store.SelectTranslationsAfter(0, 1);
    ASSERT_EQ(first.value.size(), 1u);
    EXPECT_EQ(first.value[0].Src, "src 0");
    EXPECT_EQ(first.value[0].TransType, "baidu");
    EXPECT_EQ(LocalTimeText(first.value[0].CreatedAt).size(), 19u);
}

// A file that is no SQLite store (another program's, or damaged) is told once, left byte for byte
// as it was, and the store goes on answering with nothing.
TEST(TranslationStore, AFileThatIsNoStoreIsToldAndLeftAsItWas)
{
    const std::string path = CurrentTestPath();
    const std::string bytes = "these are not the pages of a database\n" + std::string(4096, 'x');
    std::ofstream(path, std::ios::binary) << bytes;
    {
        TranslationStore store(path);
        EXPECT_EQ(store.OpenFailure().Text(), "文件不是数据库") << store.OpenFailure().Text();
        store.InsertTranslations("abc", "baidu", "x");
        store.InsertTranslationsMany({{"abc", "tencent", "y", "CHS"}});
        EXPECT_TRUE(store.SelectTranslations("abc").empty());
        EXPECT_EQ(store.SelectTransDataBySimilarity("abc", 0), "");
        EXPECT_EQ(RowCount(store), 0);
        EXPECT_TRUE(store.DeleteTranslationsByID(1));
        // Closing must also work for a store whose file was refused, and leave that file alone.
        store.Close();
    }
    // Read back after the store is closed and destroyed, so that a write made while closing would
    // show as well.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_FALSE(fs::exists(path + "-shm"));
}

// After Close the store file alone holds every row (its write-ahead log is gone), and the
// operations of a closed store change nothing.
TEST(TranslationStore, CloseLeavesTheWholeHistoryInTheStoreFile)
{
    const std::string path = CurrentTestPath();
    TranslationStore store(path);
    EXPECT_FALSE(store.OpenFailure());
    store.InsertTranslationsMany({{"one", "baidu", "1", "CHS"}, {"two", "baidu", "2", "ENG"}});
    store.InsertTranslations("three", "tencent", "3");
    // Shows that there is a log while the store is open; without it, finding none after Close
    // would prove nothing.
    ASSERT_TRUE(fs::exists(path + "-wal"));
    store.Close();
    EXPECT_FALSE(fs::exists(path + "-wal"));
    // This row must not turn up in the copy below, and the lookup after it finds nothing although
    // "one" is in the file.
    store.InsertTranslations("four", "baidu", "4");
    EXPECT_TRUE(store.SelectTranslations("one").empty());

    // Only the main file is copied, so a row that was still in the log would be missing from the
    // copy. FreshPath also clears the target, as copy_file fails when it exists.
    const std::string alone = FreshPath("CloseLeavesTheWholeHistoryInTheStoreFile-copy");
    fs::copy_file(path, alone);
    TranslationStore copy(alone);
    EXPECT_EQ(RowCount(copy), 3);
    EXPECT_EQ(copy.SelectTranslations("two", "ENG").at("baidu"), "2");
    EXPECT_TRUE(copy.SelectTranslations("four").empty());
}
