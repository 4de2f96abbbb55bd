// The three exports of the whole store, read back by independent readers: Python's csv module
// and openpyxl (Debian's python3 and python3-openpyxl).

#include "core/atomic_file.h"
#include "core/db/translation_store.h"
#include "ui/history/history_export.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace tolvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Exports stored translations to CSV, XLSX and plain text and compares what is read back with what
// the store holds. A fixture gives a test its own folder and store; the writers pull rows through
// a page reader, which is the real store or a lambda that fakes long texts, many pages or a failed
// read. CSV and XLSX files go through a Python child that prints JSON, and text files are compared
// byte for byte. The expected rows are computed from the store after seeding, so ids and times
// need not be known beforehand.
struct Seed {
    const char* src;
    const char* type;
    const char* tgt;
};

// Commas, quotes, line breaks, leading white space, a formula-like text, CJK and an engine key
// that has no display name.
const Seed kSeeds[] = {
    {"こんにちは、世界", "baidu", "你好，世界"},          {"a, b", "tolvi", "say \"hi\""},
    {"line1\nline2", "no_such_engine", " leading space"}, {"=1+1", "caiyun", "\xE3\x80\x80全角空格开头"},
    {"carriage\rreturn", "microsoft", "plain"},
};

// The folder is named after the running test, so one test's store and exports stay out of
// another's; the tests that count the files left in the folder depend on that.
class Exports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Made absolute, so the paths handed to the writers and to the Python child do not hang on
        // the working directory.
        m_dir = fs::absolute(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run would bring its old rows into the store and its old
        // files into the counts.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_store = std::make_unique<TranslationStore>((m_dir / "store.db").string());
    }

    void SeedAll()
    {
        // Inserted in array order, so a read by ascending id gives the seeds in the order the text
        // export test walks them.
        for (const Seed& s : kSeeds) {
            m_store->InsertTranslations(s.src, s.type, s.tgt);
        }
    }

    TranslationPageReader Reader()
    {
        // The lambda holds the fixture's pointer, so it may be called only while the fixture and
        // its store are alive.
        return
            [this](int64_t after, int64_t limit) { return m_store->SelectTranslationsAfter(after, limit); };
    }

    std::string Path(const char* name) const { return (m_dir / name).string(); }

    // Runs a Python reader on a file and returns what it printed as JSON.
    static json ReadBack(const std::string& script, const std::string& file)
    {
        QProcess python;
        // Started without a shell: the script and the file name arrive as they are, and the script
        // finds the file in sys.argv[1].
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromStdString(script), QString::fromStdString(file)});
        EXPECT_TRUE(python.waitForFinished(20000));
        // Python's traceback goes into the failure message, otherwise a broken file would show as
        // a bare exit code.
        const QByteArray err = python.readAllStandardError();
        EXPECT_EQ(python.exitCode(), 0) << err.toStdString();
        // Parsing without exceptions turns broken output into a discarded value, which fails the
        // caller's comparison instead of ending the test by a throw.
        return json::parse(python.readAllStandardOutput().toStdString(), nullptr, false);
    }

    static json ReadCsv(const std::string& file)
    {
        // newline='' keeps the line breaks inside quoted fields as written, and utf-8-sig takes
        // off the byte order mark, which would otherwise stick to the first header cell.
        return ReadBack("import csv, json, sys\n"
                        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                        "    print(json.dumps(list(csv.reader(f))))\n",
                        file);
    }

    static json ReadXlsx(const std::string& file)
    {
        // Besides the values it gathers the set of cell types, so that one comparison covers the
        // whole sheet.
        return ReadBack("import json, sys, openpyxl\n"
                        "wb = openpyxl.load_workbook(sys.argv[1])\n"
                        "ws = wb.active\n"
                        "rows = [[c.value for c in r] for r in ws.iter_rows()]\n"
                        "types = sorted({c.data_type for r in ws.iter_rows() for c in r})\n"
                        "print(json.dumps({'sheets': wb.sheetnames, 'active': ws.title, 'rows': rows,"
                        " 'types': types}))\n",
                        file);
    }

    json ExpectedRows()
    {
        json rows = json::array({json::array({"序号", "翻译源", "原文", "译文", "创建时间"})});
        // The limit of 100 is well above the five seeds, so one read takes them whole.
        for (const Translations& t : m_store->SelectTranslationsAfter(0, 100).value) {
            // The id goes in as text because both readers hand it back as a string.
            rows.push_back({std::to_string(t.ID), EngineDisplayName(t.TransType), t.Src, t.Tgt,
                            LocalTimeText(t.CreatedAt)});
        }
        return rows;
    }

    fs::path m_dir;
    std::unique_ptr<TranslationStore> m_store;
};

TEST(CsvField, QuotesOnlyWhereTheFieldNeedsIt)
{
    // Two rules meet here. A comma, quote, line break or leading space puts the field in quotes; a
    // leading =, +, -, @, tab or carriage return gets an apostrophe in front. "\rcr" needs both,
    // while "\tlead" gets the apostrophe alone.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"中文", "中文"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" lead", "\" lead\""},
        {"\tlead", "'\tlead"},
        {"\xE3\x80\x80全角", "\"\xE3\x80\x80全角\""},
        {"trail ", "trail "},
        // What a spreadsheet would run as a formula is written as text.
        {"=SUM(A1)", "'=SUM(A1)"},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@cmd", "'@cmd"},
        {"\rcr", "\"'\rcr\""},
        {"=HYPERLINK(\"http://127.0.0.1/\",\"x\")", "\"'=HYPERLINK(\"\"http://127.0.0.1/\"\",\"\"x\"\")\""},
        {"a=b", "a=b"},
        {"'quoted", "'quoted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvField(c.in), c.out) << c.in;
    }
    EXPECT_EQ(EngineDisplayName("tolvi"), "栗糕");
    // A key without a display name comes back as it is, so its rows still name their engine.
    EXPECT_EQ(EngineDisplayName("no_such_engine"), "no_such_engine");
}

TEST_F(Exports, CsvStartsWithTheBomAndReadsBackField_for_field)
{
    SeedAll();
    const std::string file = Path("栗糕翻译历史.csv");
    ASSERT_FALSE(CreateCSVWriter(file, Reader()));
    const Result<std::string> bytes = ReadWholeFile(file);
    // Must hold before the header check, since substr(3) throws on a shorter string.
    ASSERT_GE(bytes.value.size(), 3u);
    EXPECT_EQ(bytes.value.substr(0, 3), "\xEF\xBB\xBF");
    // Takes the bytes between the mark and the first line feed; the exact match also shows that no
    // carriage return stands before it.
    EXPECT_EQ(bytes.value.substr(3, bytes.value.find('\n') - 3), "序号,翻译源,原文,译文,创建时间");
    EXPECT_EQ(bytes.value.back(), '\n');
    json expected = ExpectedRows();
    for (json& row : expected) {
        for (json& cell : row) {
            const std::string text = cell;
            // The csv module keeps the apostrophe, so the expectation needs it too: "=1+1" becomes
            // "'=1+1". "carriage\rreturn" stays, as only the first character counts.
            if (!text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos) {
                cell = "'" + text;
            }
        }
    }
    EXPECT_EQ(ReadCsv(file), expected);
}

TEST_F(Exports, XlsxHasOneActiveSheetOfTextCells)
{
    SeedAll();
    const std::string file = Path("栗糕翻译历史.xlsx");
    ASSERT_FALSE(CreateXlsxWriter(file, Reader()));
    const json book = ReadXlsx(file);
    EXPECT_EQ(book["sheets"], json::array({"Sheet1"}));
    EXPECT_EQ(book["active"], "Sheet1");
    // "s" alone means that "=1+1" was stored as a string and not as a formula, and the ids as
    // strings and not as numbers.
    EXPECT_EQ(book["types"], json::array({"s"}));
    // The file escapes a carriage return the standard way ("_x000D_"); openpyxl hands the escape
    // through as it stands, spreadsheet programs show the character.
    json expected = ExpectedRows();
    for (json& row : expected) {
        for (json& cell : row) {
            std::string text = cell;
            // Ends because the replacement holds no carriage return: "carriage\rreturn" becomes
            // "carriage_x000D_return" in one round.
            for (size_t at; (at = text.find('\r')) != std::string::npos;) {
                text.replace(at, 1, "_x000D_");
            }
            cell = text;
        }
    }
    EXPECT_EQ(book["rows"], expected);
}

TEST_F(Exports, XlsxCutsOverlongTextsAtTheCellLimitAndKeepsTextAfterANul)
{
    const std::string longText(40000, 'x');
    const std::string cjk = std::string(32766, 'y') + "字";                 // exactly at the limit
    // 32766 + 2 = 32768 units, one over the limit. A cut at 32767 would halve the pair, so the
    // whole character has to go.
    const std::string emoji = std::string(32766, 'z') + "\xF0\x9F\x98\x80"; // two UTF-16 units
    // The explicit length of 12 (6 + 1 + 5) carries the text past the NUL, where a plain literal
    // would end.
    const std::vector<Translations> rows = {
        {1, longText, "baidu", "short", {}},
        {2, std::string("before\0after", 12), "baidu", cjk, {}},
        {3, emoji, "baidu", "last", {}},
    };
    // Ignores the limit and hands out the rows at once; the empty second page tells the writer
    // that it has reached the end.
    TranslationPageReader read = [&rows](int64_t after, int64_t) {
        return Result<std::vector<Translations>>(after == 0 ? rows : std::vector<Translations>{});
    };
    const std::string file = Path("栗糕翻译历史.xlsx");
    ASSERT_FALSE(CreateXlsxWriter(file, read));
    const json book = ReadXlsx(file);
    // The header and three rows; checked first because indexing a const json array past its end is
    // not guarded.
    ASSERT_EQ(book["rows"].size(), 4u);
    EXPECT_EQ(book["rows"][1][2], std::string(32767, 'x'));
    EXPECT_EQ(book["rows"][1][3], "short");
    EXPECT_EQ(book["rows"][2][2], "beforeafter");
    EXPECT_EQ(book["rows"][2][3], cjk);
    EXPECT_EQ(book["rows"][3][2], std::string(32766, 'z')) << "a character is never split";
    EXPECT_EQ(book["rows"][3][3], "last");
}

TEST_F(Exports, TxtHoldsSourceAndTranslationPerRow)
{
    SeedAll();
    const std::string file = Path("栗糕翻译历史.txt");
    ASSERT_FALSE(CreateTxtWriter(file, Reader()));
    std::string expected;
    for (const Seed& s : kSeeds) {
        // Line breaks inside a text go out unescaped, so "line1\nline2" takes two lines of its
        // own.
        expected += std::string(s.src) + "\n" + s.tgt + "\n\n";
    }
    EXPECT_EQ(ReadWholeFile(file).value, expected);
}

TEST_F(Exports, AnEmptyStoreGivesTheHeaderOnly)
{
    const std::string csv = Path("栗糕翻译历史.csv");
    const std::string xlsx = Path("栗糕翻译历史.xlsx");
    const std::string txt = Path("栗糕翻译历史.txt");
    ASSERT_FALSE(CreateCSVWriter(csv, Reader()));
    ASSERT_FALSE(CreateXlsxWriter(xlsx, Reader()));
    ASSERT_FALSE(CreateTxtWriter(txt, Reader()));
    EXPECT_EQ(ReadWholeFile(csv).value, "\xEF\xBB\xBF序号,翻译源,原文,译文,创建时间\n");
    EXPECT_EQ(ReadXlsx(xlsx)["rows"], ExpectedRows());
    EXPECT_EQ(ReadWholeFile(txt).value, "");
    // An export without rows still has to make its file.
    EXPECT_TRUE(fs::exists(txt));
}

TEST_F(Exports, ExportingAgainReplacesTheFile)
{
    const std::string file = Path("栗糕翻译历史.txt");
    // Longer than the new export, so writing over it without cutting it off would leave a tail.
    ASSERT_FALSE(WriteFileAtomic(file, "an older export that is longer than the new one\n"));
    m_store->InsertTranslations("a", "baidu", "b");
    ASSERT_FALSE(CreateTxtWriter(file, Reader()));
    ASSERT_FALSE(CreateTxtWriter(file, Reader()));
    EXPECT_EQ(ReadWholeFile(file).value, "a\nb\n\n");
    // Nothing but the store and the export is left in the folder.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        // Compares the prefix, so SQLite's side files such as store.db-wal count as the store.
        entries += entry.path().filename().string().rfind("store.db", 0) == 0 ? 0 : 1;
    }
    EXPECT_EQ(entries, 1);
}

// Pages follow each other by id, across the page size, and a failed read is an error that leaves
// the earlier file in place.
TEST_F(Exports, ReadsPageAfterPageAndKeepsTheOldFileWhenAReadFails)
{
    std::vector<int64_t> asked;
    // Two full pages and a short one of 7 rows.
    const int64_t total = kExportPageSize * 2 + 7;
    TranslationPageReader many = [&asked, total](int64_t after, int64_t limit) {
        asked.push_back(after);
        std::vector<Translations> rows;
        for (int64_t id = after + 1; id <= total && static_cast<int64_t>(rows.size()) < limit; ++id) {
            rows.push_back({id, "s", "baidu", "t", {}});
        }
        return Result<std::vector<Translations>>(rows);
    };
    const std::string file = Path("栗糕翻译历史.txt");
    ASSERT_FALSE(CreateTxtWriter(file, many));
    // The short page does not end the export: the writer asks once more after the last id and
    // stops at the empty answer.
    EXPECT_EQ(asked, (std::vector<int64_t>{0, kExportPageSize, 2 * kExportPageSize, total}));
    // A row is "s\nt\n\n", 5 bytes.
    EXPECT_EQ(ReadWholeFile(file).value.size(), static_cast<size_t>(total) * 5);

    int calls = 0;
    TranslationPageReader failing = [&calls, &many](int64_t after, int64_t limit) {
        // Failing on the second read means the writer already has a full page in hand when the
        // error comes.
        if (++calls == 2) {
            return Result<std::vector<Translations>>(Error("database is locked"));
        }
        return many(after, limit);
    };
    // The three writers are aimed at the same path, where the good text export from above must
    // survive.
    for (auto writer : {&CreateTxtWriter, &CreateCSVWriter, &CreateXlsxWriter}) {
        calls = 0;
        const Error err = writer(file, failing);
        EXPECT_EQ(err.Text(), "database is locked");
        EXPECT_EQ(ReadWholeFile(file).value.size(), static_cast<size_t>(total) * 5);
    }
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        entries += entry.path().filename().string().rfind("store.db", 0) == 0 ? 0 : 1;
    }
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

TEST_F(Exports, AFolderThatCannotBeWrittenIsAnError)
{
    EXPECT_TRUE(CreateCSVWriter(Path("missing/栗糕翻译历史.csv"), Reader()));
    EXPECT_TRUE(CreateXlsxWriter(Path("missing/栗糕翻译历史.xlsx"), Reader()));
    // The writers report the absent folder and do not make it themselves.
    EXPECT_FALSE(fs::exists(Path("missing")));
}

} // namespace
} // namespace tolvi
