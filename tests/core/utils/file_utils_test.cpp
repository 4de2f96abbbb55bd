/*
 * Runs the file and Base64 helpers against real files under the test's working directory and
 * compares both the value and the error of each result. Fresh empties a folder for a test, Write
 * fills it, and the helper under test then reads or changes it. Paths stay relative, so an
 * expected listing begins with the folder's own name. An error converts to true, so EXPECT_FALSE
 * on a returned error means success, while Kind separates a missing file from bad input.
 */
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/file_utils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

using namespace tolvi;
namespace fs = std::filesystem;

namespace {

// A fresh folder in the test's working directory.
std::string Fresh(const std::string& name)
{
    // Removing first matters: create_directories accepts an existing folder and would keep the
    // files of an earlier run. A missing folder is no error for remove_all.
    fs::remove_all(name);
    fs::create_directories(name);
    return name;
}

void Write(const std::string& path, const std::string& bytes)
{
    // Lets a test name a nested path such as walk/sub/deep/z.png without making its folders first.
    fs::create_directories(fs::path(path).parent_path());
    // A failed ASSERT returns from this helper only; the calling test goes on with the file
    // missing.
    ASSERT_FALSE(WriteFileAtomic(path, bytes));
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    // The mask drops the file type bits. A failed stat gives 0, which matches none of the modes
    // expected below.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

} // namespace

TEST(ReadLines, SplitsOnBothLineEnds)
{
    const std::string dir = Fresh("lines");
    // A line end closes a line and opens no empty one after it, so "one\r\ntwo\n" gives two lines
    // and an empty file gives none. A "\r" without "\n" stays in the text. The last case holds
    // exactly kMaxLineBytes before "\r\n", so the "\r" must not count towards the cap.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\r\ntwo\n", {"one", "two"}},
        {"one\n\nthree\r\n", {"one", "", "three"}},
        {"a\rb\n", {"a\rb"}},
        {std::string(kMaxLineBytes, 'x') + "\r\nend", {std::string(kMaxLineBytes, 'x'), "end"}},
    };
    for (const auto& [content, lines] : cases) {
        Write(dir + "/f.txt", content);
        Result<std::vector<std::string>> got = ReadLines(dir + "/f.txt");
        EXPECT_FALSE(got.error) << got.error.Text();
        EXPECT_EQ(got.value, lines);
    }
    EXPECT_EQ(ReadLines(dir + "/missing.txt").error.Kind(), ErrorKind::NotFound);
}

TEST(ReadLines, ALineOverTheCapStopsWithTheEarlierLines)
{
    const std::string dir = Fresh("longline");
    // The long line spans several read chunks; the lines after it are never returned.
    Write(dir + "/f.txt", "first\r\nsecond\n" + std::string(kMaxLineBytes + 1, 'y') + "\nafter\n");
    Result<std::vector<std::string>> got = ReadLines(dir + "/f.txt");
    EXPECT_TRUE(got.error);
    // The value is filled although the error is set: a caller gets the lines read before the long
    // one.
    EXPECT_EQ(got.value, (std::vector<std::string>{"first", "second"}));

    // No line end follows here, so the cap has to be noticed without ever finding one.
    Write(dir + "/tail.txt", "first\n" + std::string(3 * kMaxLineBytes, 'z'));
    got = ReadLines(dir + "/tail.txt");
    EXPECT_TRUE(got.error);
    EXPECT_EQ(got.value, (std::vector<std::string>{"first"}));
}

TEST(ReadRangeDir, ListsFilesDepthFirstInByteOrder)
{
    const std::string root = Fresh("walk");
    // Written out of order, so the listing's order cannot come from creation. By bytes "1.png"
    // precedes "10" ('.' is below '0'), "10" precedes "2.png", and "B.png" precedes "b.png".
    for (const char* file : {"2.png", "10/x.png", "1.png", "B.png", "b.png", "sub/deep/z.png", "sub/a.png"}) {
        Write(root + "/" + file, "x");
    }
    // A folder without files adds no entry of its own.
    fs::create_directories(root + "/empty");
    fs::create_symlink("..", root + "/sub/up");        // a loop if it were followed
    fs::create_symlink("1.png", root + "/link.png");   // a link to a file counts as a file
    fs::create_symlink("missing", root + "/dangling"); // and so does a broken one

    // The trailing slash must not show up doubled in the results; the call without it below gives
    // the same list.
    Result<std::vector<std::string>> got = ReadRangeDir(root + "/");
    ASSERT_FALSE(got.error) << got.error.Text();
    const std::vector<std::string> expected = {
        "walk/1.png",    "walk/10/x.png", "walk/2.png",     "walk/B.png",          "walk/b.png",
        "walk/dangling", "walk/link.png", "walk/sub/a.png", "walk/sub/deep/z.png",
    };
    EXPECT_EQ(got.value, expected);
    EXPECT_EQ(ReadRangeDir(root).value, expected);
}

TEST(ReadRangeDir, AMissingFolderIsAWalkError)
{
    Result<std::vector<std::string>> got = ReadRangeDir("no/such/folder");
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error.Text().starts_with("failed to walk directory: ")) << got.error.Text();
    EXPECT_TRUE(got.value.empty());
}

TEST(FilterInvalidPath, KeepsExistingPathsUnchangedAndInOrder)
{
    const std::string dir = Fresh("filter");
    Write(dir + "/a/page.png", "x");
    // Only the missing path is dropped. Folders count as existing, and "a/" keeps its slash
    // because paths are returned as they were given.
    const std::vector<std::string> in = {dir + "/a/page.png", dir + "/gone", dir + "/a", dir + "/a/"};
    EXPECT_EQ(FilterInvalidPath(in),
              (std::vector<std::string>{dir + "/a/page.png", dir + "/a", dir + "/a/"}));
}

TEST(Base64, EncodesAndDecodesTheStandardForm)
{
    // One byte left over gives two digits and "==", two give three digits and "=". The binary case
    // passes its length of 4, since its zero byte would otherwise end the string early.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
        {"字体", "5a2X5L2T"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(EncodeBase64(bytes), text);
        Result<std::string> back = DecodeBase64(text);
        EXPECT_FALSE(back.error) << text;
        EXPECT_EQ(back.value, bytes);
    }
    // Line breaks inside the text are skipped, but a space is refused, as "Zm 9v" below shows.
    EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy\n").value, "foobar");
    // Covers a foreign character, missing or surplus padding, padding at the front or in the
    // middle, and a group left incomplete.
    for (const char* bad : {"Zm9v!", "Zg=", "Zg", "Z===", "Zg=a", "Zg==Zg==", "=Zg=", "Zm9vY", "Zm 9v"}) {
        EXPECT_EQ(DecodeBase64(bad).error.Kind(), ErrorKind::Decode) << bad;
    }
}

TEST(Base64Files, AnInvalidTextLeavesTheFileAlone)
{
    const std::string dir = Fresh("b64");
    Write(dir + "/font.ttf", "original font");
    // A mode other than the 0644 of a new file, so the check after the replacement shows that the
    // old mode is kept.
    chmod((dir + "/font.ttf").c_str(), 0600);
    // A reply cut off in the middle must not replace the user's font with its first part.
    EXPECT_TRUE(SaveFileByBase64Str(dir + "/font.ttf", "bmV3IGZvbnQ=!!"));
    // Ten digits are no whole number of groups of four; decoded leniently they would give "new
    // fon".
    EXPECT_TRUE(SaveFileByBase64Str(dir + "/font.ttf", "bmV3IGZvbn"));
    EXPECT_EQ(ReadWholeFile(dir + "/font.ttf").value, "original font");

    ASSERT_FALSE(SaveFileByBase64Str(dir + "/font.ttf", GetFileBase64Str(dir + "/font.ttf") + "\n"));
    EXPECT_EQ(ReadWholeFile(dir + "/font.ttf").value, "original font");
    ASSERT_FALSE(SaveFileByBase64Str(dir + "/font.ttf", "bmV3IGZvbnQ="));
    EXPECT_EQ(ReadWholeFile(dir + "/font.ttf").value, "new font");
    EXPECT_EQ(ModeOf(dir + "/font.ttf"), 0600u);

    ASSERT_FALSE(SaveFileByBase64Str(dir + "/new.bin", "AAE="));
    EXPECT_EQ(ReadWholeFile(dir + "/new.bin").value, std::string("\0\1", 2));
    EXPECT_EQ(ModeOf(dir + "/new.bin"), 0644u);
    // A missing file gives the same empty text as an empty file would, with no error to tell them
    // apart.
    EXPECT_EQ(GetFileBase64Str(dir + "/missing"), "");
}

TEST(CopyFile, ReplacesTheDestinationWhole)
{
    const std::string dir = Fresh("copy");
    Write(dir + "/src.png", std::string(200000, 'p'));
    ASSERT_FALSE(CopyFile(dir + "/src.png", dir + "/dst.png"));
    EXPECT_EQ(ReadWholeFile(dir + "/dst.png").value, std::string(200000, 'p'));
    EXPECT_EQ(ModeOf(dir + "/dst.png"), 0644u);

    // A failed copy must leave the earlier destination as it was, which the next line checks.
    EXPECT_EQ(CopyFile(dir + "/missing.png", dir + "/dst.png").Kind(), ErrorKind::NotFound);
    EXPECT_EQ(ReadWholeFile(dir + "/dst.png").value, std::string(200000, 'p'));
    EXPECT_TRUE(CopyFile(dir + "/src.png", dir + "/no/folder/dst.png"));
}

TEST(FileMD5, HashesTheWholeFile)
{
    const std::string dir = Fresh("md5");
    Write(dir + "/abc", "abc");
    Write(dir + "/empty", "");
    Write(dir + "/million", std::string(1000000, 'a')); // spans many read chunks
    EXPECT_EQ(FileMD5(dir + "/abc").value, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(FileMD5(dir + "/empty").value, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(FileMD5(dir + "/million").value, "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(FileMD5(dir + "/missing").error.Kind(), ErrorKind::NotFound);
}

TEST(CreateAllDir, CreatesTheFoldersAboveAFile)
{
    const std::string dir = Fresh("mk");
    // The last part of the path is taken as a file name: "sub" is made, "ocr.zip" is not.
    ASSERT_FALSE(CreateAllDir(dir + "/ocr/sub/ocr.zip"));
    EXPECT_TRUE(fs::is_directory(dir + "/ocr/sub"));
    EXPECT_FALSE(fs::exists(dir + "/ocr/sub/ocr.zip"));
    EXPECT_EQ(ModeOf(dir + "/ocr/sub"), 0755u);
    // A bare name has no folder above it, so there is nothing to make and that is a success.
    EXPECT_FALSE(CreateAllDir("plain-name.zip"));
    Write(dir + "/file", "x");
    // A regular file stands where a folder is needed.
    EXPECT_TRUE(CreateAllDir(dir + "/file/inner.zip"));
}

TEST(GetFileLastTime, GivesTheModificationTime)
{
    const std::string dir = Fresh("mtime");
    Write(dir + "/tts.exe", "x");
    // The first entry is the access time, the second the modification time. They differ by half a
    // second, so reading the wrong one, or dropping the fraction, misses the expected
    // 1700000000500 ms.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/tts.exe").c_str(), times, 0), 0);
    EXPECT_EQ(GetFileLastTime(dir + "/tts.exe"),
              std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000500)));
    // Failure is told by a default time point, the clock's epoch.
    EXPECT_EQ(GetFileLastTime(dir + "/missing"), std::chrono::system_clock::time_point());
}
