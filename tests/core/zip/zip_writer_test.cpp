/*
 * Drives ZipWriter through whole archives and judges them from outside, by reading the stored
 * entries back with minizip's reader and once by unpacking with Zipper. The tests pin down the
 * names' flag word, that the target path changes only on a successful Close, and that a failed add
 * is final for its writer. Each test clears and uses its own folder under the working directory,
 * so a count of the folder's entries at the end shows whether a temporary file was left.
 */
#include "core/zip/zip_fixture.h"
#include "core/zip/zip_writer.h"
#include "core/zip/zipper.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <filesystem>
#include <functional>
#include <map>

using namespace tolvi;
using namespace tolvi::testing;
namespace fs = std::filesystem;

namespace {

struct StoredEntry {
    unsigned long flag = 0;
    std::string content;
};

// What a plain unpacker sees: every entry's stored name, flag word and content.
std::map<std::string, StoredEntry> ReadBack(const std::string& path)
{
    std::map<std::string, StoredEntry> out;
    unzFile zip = unzOpen64(path.c_str());
    EXPECT_NE(zip, nullptr);
    if (zip == nullptr) {
        return out;
    }
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        // minizip adds no terminator when a name fills the buffer, so the array is zeroed and its
        // last byte is kept out of the size passed.
        char name[1024] = {};
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0);
        std::string content(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, content.data(), static_cast<unsigned>(content.size()));
        // minizip compares the CRC when a fully read entry is closed, so this also checks the
        // content's checksum.
        EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name;
        out[name] = {info.flag, content};
    }
    unzClose(zip);
    return out;
}

} // namespace

TEST(ZipWriter, WritesUtf8NamesWithTheirFlagFromDiskAndMemory)
{
    fs::remove_all("zw");
    fs::create_directories("zw");
    const std::string page(300000, 'p'); // more than one chunk
    WriteFile("zw/page.png", page);

    ZipWriter zip;
    ASSERT_FALSE(zip.Open("zw/export.zip"));
    ASSERT_FALSE(zip.AddFile("第1话/001.png", "zw/page.png"));
    ASSERT_FALSE(zip.AddBytes("第1话/翻译.json", "{\"ok\":true}"));
    ASSERT_FALSE(zip.AddBytes("empty.txt", ""));
    ASSERT_FALSE(zip.Close());

    const auto stored = ReadBack("zw/export.zip");
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& [name, entry] : stored) {
        // 0x0800 marks a UTF-8 name. The whole word is compared, so the ASCII name must carry it
        // too and no other bit may be set.
        EXPECT_EQ(entry.flag, 0x0800u) << name;
    }
    EXPECT_EQ(stored.at("第1话/001.png").content, page);
    EXPECT_EQ(stored.at("第1话/翻译.json").content, "{\"ok\":true}");

    Zipper zipper;
    ASSERT_FALSE(zipper.Unzip("zw/export.zip", "zw/out"));
    EXPECT_EQ(ReadFile("zw/out/第1话/001.png"), page);
    // The three are page.png, export.zip and the folder out.
    EXPECT_EQ(std::distance(fs::directory_iterator("zw"), {}), 3) << "no temporary file is left";
}

TEST(ZipWriter, TheArchiveAppearsOnlyWhenClosed)
{
    fs::remove_all("zw2");
    fs::create_directories("zw2");
    WriteFile("zw2/export.zip", "previous");
    {
        ZipWriter zip;
        ASSERT_FALSE(zip.Open("zw2/export.zip"));
        ASSERT_FALSE(zip.AddBytes("a.txt", "a"));
        EXPECT_EQ(ReadFile("zw2/export.zip"), "previous");
    } // abandoned without Close
    EXPECT_EQ(ReadFile("zw2/export.zip"), "previous");
    // Only the previous export.zip remains: the writer's destructor has removed what it had
    // written so far.
    EXPECT_EQ(std::distance(fs::directory_iterator("zw2"), {}), 1);

    ZipWriter zip;
    ASSERT_FALSE(zip.Open("zw2/export.zip"));
    ASSERT_FALSE(zip.AddBytes("a.txt", "a"));
    ASSERT_FALSE(zip.Close());
    const auto stored = ReadBack("zw2/export.zip");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at("a.txt").content, "a");
    // A closed writer refuses further entries with an error of its own, although nothing failed
    // before.
    EXPECT_EQ(zip.AddBytes("late.txt", "x").Kind(), ErrorKind::Invalid);
}

TEST(ZipWriter, AFailedAddDiscardsTheArchive)
{
    fs::remove_all("zw3");
    fs::create_directories("zw3");
    WriteFile("zw3/page.png", "p");
    struct Case {
        const char* label;
        std::function<Error(ZipWriter&)> add;
    } cases[] = {
        {"source file that cannot be opened",
         [](ZipWriter& z) { return z.AddFile("gone.png", "zw3/missing.png"); }},
        {"duplicate name", [](ZipWriter& z) { return z.AddFile("a.txt", "zw3/page.png"); }},
        {"file where a folder is", [](ZipWriter& z) { return z.AddBytes("a.txt/b.txt", "x"); }},
        {"climbing name", [](ZipWriter& z) { return z.AddBytes("../x", "x"); }},
        {"climbing with a backslash", [](ZipWriter& z) { return z.AddBytes("d\\..\\..\\x", "x"); }},
        {"absolute name", [](ZipWriter& z) { return z.AddBytes("/abs", "x"); }},
        {"drive letter", [](ZipWriter& z) { return z.AddBytes("C:\\x", "x"); }},
        {"folder name", [](ZipWriter& z) { return z.AddBytes("dir/", "x"); }},
        {"empty name", [](ZipWriter& z) { return z.AddBytes("", "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove("zw3/export.zip");
        ZipWriter zip;
        ASSERT_FALSE(zip.Open("zw3/export.zip"));
        // This entry gives the duplicate name and the file used as a folder something to collide
        // with.
        ASSERT_FALSE(zip.AddBytes("a.txt", "a"));
        const Error failed = c.add(zip);
        ASSERT_TRUE(failed);
        // The name b.txt is valid and new, so only the remembered failure can refuse it.
        EXPECT_EQ(zip.AddBytes("b.txt", "b").Text(), failed.Text()) << "later adds report the failure";
        EXPECT_EQ(zip.Close().Text(), failed.Text());
        EXPECT_FALSE(fs::exists("zw3/export.zip"));
        // The one entry is page.png, the source file.
        EXPECT_EQ(std::distance(fs::directory_iterator("zw3"), {}), 1) << "no temporary file is left";
    }
}
