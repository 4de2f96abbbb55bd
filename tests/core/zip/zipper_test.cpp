/*
 * Runs Zipper::Unzip on small archives, most of them built by the fixture, and checks the files on
 * disk, the kind of error and the public counters. Archives that must be refused are checked for
 * leaving the destination empty or absent, while a cancelled or damaged one keeps the entries
 * finished before it. Each test starts from a freshly cleared folder and calls Unzip with absolute
 * paths below it. Limits and the Cancelled callback are set on the Zipper before the call; Total,
 * Completed and Progress are read after it.
 */
#include "core/zip/zip_fixture.h"
#include "core/zip/zipper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>

using namespace tolvi;
using namespace tolvi::testing;
namespace fs = std::filesystem;

namespace {

// Uses lstat so that a link would report its own mode and not its target's. The mask drops the
// file type but keeps setuid, setgid and sticky, so a special bit that survived unpacking would
// fail the comparison.
mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Counts files and folders at all depths. A missing folder counts as 0, since the iterator would
// throw on it; tests that need the folder to be absent check that separately.
size_t CountBelow(const fs::path& folder)
{
    if (!fs::exists(folder)) {
        return 0;
    }
    return static_cast<size_t>(std::distance(fs::recursive_directory_iterator(folder), {}));
}

fs::path Fresh(const std::string& name)
{
    fs::remove_all(name);
    fs::create_directories(name);
    return fs::absolute(name);
}

} // namespace

TEST(Zipper, UnpacksInOrderWithProgressAfterEachEntry)
{
    const fs::path root = Fresh("order");
    MakeZip(root / "a.zip",
            {{"one.txt", "1"}, {"sub/", ""}, {"sub/two.txt", "22"}, {"sub/deep/three.txt", "333"}});
    Zipper zipper;
    std::vector<double> seen;
    // Zipper asks this before it starts an entry, so recording the progress here shows the value
    // reached by the entries already finished. Returning false lets the unpacking go on.
    zipper.Cancelled = [&] {
        seen.push_back(zipper.Progress);
        return false;
    };
    ASSERT_FALSE(zipper.Unzip(root / "a.zip", root / "out"));
    EXPECT_EQ(zipper.Total.load(), 4);
    EXPECT_EQ(zipper.Completed.load(), 4);
    // The folder entry "sub/" counts like a file, which makes four steps of 25. The callback is
    // not asked after the last entry, so 100 shows up only in Progress.
    EXPECT_EQ(seen, (std::vector<double>{0, 25, 50, 75}));
    EXPECT_EQ(zipper.Progress.load(), 100);
    EXPECT_EQ(ReadFile(root / "out/one.txt"), "1");
    EXPECT_EQ(ReadFile(root / "out/sub/two.txt"), "22");
    EXPECT_EQ(ReadFile(root / "out/sub/deep/three.txt"), "333");
    // Three files plus the folders sub and sub/deep make five; sub/deep has no entry of its own
    // and is created for its file.
    EXPECT_EQ(CountBelow(root / "out"), 5u) << "no temporary files are left";
}

TEST(Zipper, EmptyArchiveSucceedsWithoutTouchingProgress)
{
    const fs::path root = Fresh("empty");
    MakeZip(root / "e.zip", {});
    Zipper zipper;
    ASSERT_FALSE(zipper.Unzip(root / "e.zip", root / "out"));
    EXPECT_EQ(zipper.Total.load(), 0);
    EXPECT_EQ(zipper.Completed.load(), 0);
    EXPECT_EQ(zipper.Progress.load(), 0) << "no division by zero";
}

TEST(Zipper, ArchivesThatCannotBeOpenedLeaveTheCountersAlone)
{
    const fs::path root = Fresh("unopened");
    WriteFile(root / "not.zip", "this is not an archive");
    Zipper zipper;
    EXPECT_EQ(zipper.Unzip(root / "missing.zip", root / "out").Kind(), ErrorKind::NotFound);
    EXPECT_EQ(zipper.Unzip(root / "not.zip", root / "out").Kind(), ErrorKind::Decode);
    EXPECT_EQ(zipper.Total.load(), 0);
    // The destination is created only once an archive has been opened, so a failed open leaves no
    // empty folder.
    EXPECT_FALSE(fs::exists(root / "out"));
}

TEST(Zipper, EntryNamesFollowTheFlagWord)
{
    const std::string chinese = "引擎/说明.txt";
    const std::string gb = ToGb18030(chinese);
    // Guards the table below: if the conversion returned its input, the decoding case would pass
    // without any decoding.
    ASSERT_NE(gb, chinese);
    const std::string notGb18030 = "bad\x81\x20name.txt"; // a lead byte followed by a space
    struct Case {
        const char* label;
        std::string stored;
        unsigned long flag;
        std::string expected;
    } cases[] = {
        {"GB18030 without flags is decoded", gb, 0, chinese},
        {"UTF-8 with its flag is kept", chinese, 0x0800, chinese},
        {"any other flag bit keeps the bytes", gb, 0x0002, gb},
        {"invalid GB18030 falls back to the bytes", notGb18030, 0, notGb18030},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path root = Fresh("names" + std::to_string(i++));
        MakeZip(root / "n.zip", {{c.stored, "x", c.flag}});
        Zipper zipper;
        ASSERT_FALSE(zipper.Unzip(root / "n.zip", root / "out"));
        // ReadFile gives an empty string for a missing file, so comparing with "x" checks the name
        // on disk as well as the content.
        EXPECT_EQ(ReadFile(root / "out" / c.expected), "x");
    }
}

TEST(Zipper, InfoZipUtf8NamesWithoutTheFlagAreDecidedOncePerArchive)
{
    const std::string a = "引擎/说明.txt";
    const std::string b = "引擎/图像.png";
    struct Case {
        const char* label;
        std::vector<FixtureEntry> entries;
        std::vector<std::string> expected;
    } cases[] = {
        {"UTF-8 without the flag, as Info-ZIP on Linux stores it",
         {{a, "a"}, {b, "b"}, {"plain.txt", "p"}},
         {a, b, "plain.txt"}},
        // The UTF-8 name is then read as GB18030 too, as archives made on Windows always were.
        {"one GB18030 name makes the archive a Windows one", {{ToGb18030(a), "a"}, {b, "b"}}, {a}},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path root = Fresh("infozip" + std::to_string(i++));
        MakeZip(root / "n.zip", c.entries);
        Zipper zipper;
        ASSERT_FALSE(zipper.Unzip(root / "n.zip", root / "out"));
        // Only names that are certain are listed. For the mixed archive that is the GB18030 one,
        // because the other name is decoded to something else.
        for (const auto& name : c.expected) {
            EXPECT_TRUE(fs::exists(root / "out" / name)) << name;
        }
    }
    // Every entry of the first archive lands in one folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::absolute("infozip0/out")), {}), 2);
}

TEST(Zipper, Zip64SizesAreReadFromTheExtraField)
{
    // Made with `zip -fz`: the central directory gives the size as 0xffffffff and the real one in
    // the zip64 extra field; the end record points to a zip64 end record.
    const fs::path root = Fresh("zip64");
    Zipper zipper;
    const Error err = zipper.Unzip(std::string(TOLVI_TEST_DATA) + "/zip/zip64-fz.zip", root / "out");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(ReadFile(root / "out/e.txt"), "zip64 entry\n");
}

TEST(Zipper, AZip64BombIsRefusedBeforeAnythingIsWritten)
{
    const fs::path root = Fresh("zip64bomb");
    // 9 GiB declared in the zip64 extra field of the central directory; the data is a few bytes,
    // so the archive stays small while its declared size passes the 8 GiB cap.
    FixtureEntry bomb{"bomb.bin", std::string(4096, 'b'), 0};
    // 9 << 30 is 9663676416, which does not fit in 32 bits; this forces the zip64 field, and the
    // shift has to be done in uint64_t.
    bomb.declaredSize = uint64_t{9} << 30;
    MakeZip(root / "bomb.zip", {{"first.txt", "f"}, bomb});
    Zipper zipper;
    const Error err = zipper.Unzip(root / "bomb.zip", root / "out");
    EXPECT_EQ(err.Kind(), ErrorKind::Invalid) << err.Text();
    // Several refusals share the kind Invalid, so the text is searched for the word for the upper
    // limit to make sure that the size was the reason.
    EXPECT_NE(err.Text().find("上限"), std::string::npos) << err.Text();
    // first.txt is harmless and comes before the bomb, yet it is not written either: the sizes are
    // added up before the first entry is unpacked.
    EXPECT_EQ(CountBelow(root / "out"), 0u);

    // Under a cap that lets it through, the entry's short stream is a damaged entry, not 4 GiB.
    Zipper lenient;
    // 16 GiB is above the declared 9 GiB, so the size check passes and the 4096 stored bytes are
    // really read.
    lenient.Limits.MaxTotalBytes = uint64_t{16} << 30;
    EXPECT_EQ(lenient.Unzip(root / "bomb.zip", root / "out").Kind(), ErrorKind::Decode);
    EXPECT_FALSE(fs::exists(root / "out/bomb.bin"));
}

TEST(Zipper, RefusesUnsafeArchivesBeforeWritingAnything)
{
    // This lies next to the test folders, not inside them. The absolute entry name points here,
    // and the last line of the test checks that it was never created.
    const fs::path outside = fs::absolute("escaped");
    fs::remove_all(outside);
    FixtureEntry encrypted{"locked.txt", "x", 0x0001};
    FixtureEntry huge{"huge.bin", "tiny", 0};
    huge.declaredSize = uint64_t{3} << 30;
    FixtureEntry half{"half.bin", "tiny", 0};
    // Each half is 600 MiB and passes the 1 GiB limit alone, but two make 1200 MiB against 1024,
    // so only a running sum can refuse them.
    half.declaredSize = uint64_t{600} << 20;
    FixtureEntry half2 = half;
    half2.name = "half2.bin";
    struct Case {
        const char* label;
        std::vector<FixtureEntry> entries;
    } cases[] = {
        {"parent", {{"../x", "x"}}},
        {"parent with backslash", {{"..\\x.txt", "x"}}},
        {"absolute", {{outside.string() + "/x", "x"}}},
        {"absolute with backslash", {{"\\x", "x"}}},
        {"drive and backslash", {{"C:\\x", "x"}}},
        {"drive without separator", {{"C:x", "x"}}},
        {"climbing with backslashes", {{"a\\..\\..\\x", "x"}}},
        {"a parent segment that stays inside", {{"a/../b", "x"}}},
        {"empty name", {{"", "x"}}},
        {"NUL in the name", {{"nul_Q_name", "x"}}},
        {"symlink", {UnixEntry("link", "/etc/passwd", S_IFLNK | 0777)}},
        {"fifo", {UnixEntry("pipe", "", S_IFIFO | 0644)}},
        {"duplicate", {{"ok.txt", "again"}}},
        {"file where a folder must be", {{"ok.txt/inner", "x"}}},
        {"encrypted", {encrypted}},
        {"declared size over the limit", {huge}},
        {"sizes adding up over the limit", {half, half2}},
        {"too many entries", {{"b", "x"}, {"c", "x"}, {"d", "x"}}},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path root = Fresh("refused" + std::to_string(i++));
        // The leading valid entry shows that refusal comes before any writing. The table also
        // relies on it: "duplicate" and "file where a folder must be" collide with ok.txt, and
        // "too many entries" reaches 4 against a limit of 3. The two halves make exactly 3
        // entries, so they are refused for their size and not for their number.
        c.entries.insert(c.entries.begin(), FixtureEntry{"ok.txt", "fine"});
        MakeZip(root / "bad.zip", c.entries);
        if (std::string(c.label) == "NUL in the name") {
            // The explicit length 10 is needed because a C string would end at the NUL. It equals
            // the length of the placeholder, so no offset in the archive moves, and both copies of
            // the name, in the local header and in the central directory, are changed.
            PatchFile(root / "bad.zip", "nul_Q_name", std::string("nul_\0_name", 10));
        }
        Zipper zipper;
        zipper.Limits.MaxTotalBytes = uint64_t{1} << 30;
        zipper.Limits.MaxEntries = 3;
        const Error err = zipper.Unzip(root / "bad.zip", root / "out");
        EXPECT_EQ(err.Kind(), ErrorKind::Invalid) << err.Text();
        EXPECT_FALSE(fs::exists(root / "out")) << "nothing is written, not even the first entry";
        // Only bad.zip is there, so no temporary file or folder was left beside the destination.
        EXPECT_EQ(CountBelow(root), 1u);
        EXPECT_EQ(zipper.Completed.load(), 0);
    }
    EXPECT_FALSE(fs::exists(outside));
}

TEST(Zipper, LinksAlreadyInTheDestinationAreNotFollowed)
{
    const fs::path root = Fresh("links");
    fs::create_directories(root / "outside");
    WriteFile(root / "outside/victim", "keep");
    fs::create_directories(root / "out");
    // Link targets are resolved from the link's own folder, so "../outside" means root/outside for
    // both links.
    fs::create_directory_symlink("../outside", root / "out/folder-link");
    fs::create_symlink("../outside/victim", root / "out/file-link");

    MakeZip(root / "through-folder.zip", {{"folder-link/planted", "x"}});
    Zipper first;
    // A link in the place of a parent folder makes the unpacking fail, as following it would put
    // the file outside the destination.
    EXPECT_TRUE(first.Unzip(root / "through-folder.zip", root / "out"));
    EXPECT_FALSE(fs::exists(root / "outside/planted"));

    MakeZip(root / "over-file.zip", {{"file-link", "new"}});
    Zipper second;
    ASSERT_FALSE(second.Unzip(root / "over-file.zip", root / "out"));
    EXPECT_EQ(ReadFile(root / "outside/victim"), "keep");
    // A link in the place of the file itself is no error. The link is replaced by a regular file,
    // and the victim it pointed to keeps its content.
    EXPECT_FALSE(fs::is_symlink(root / "out/file-link"));
    EXPECT_EQ(ReadFile(root / "out/file-link"), "new");
}

TEST(Zipper, ReplacesReadOnlyFilesOfAnEarlierInstall)
{
    const fs::path root = Fresh("replace");
    fs::create_directories(root / "out");
    WriteFile(root / "out/engine.exe", "old");
    // Without write permission the old file could not be opened and overwritten by an ordinary
    // user, so the new one has to take its place.
    chmod((root / "out/engine.exe").c_str(), 0555);
    MakeZip(root / "u.zip", {{"engine.exe", "new"}});
    Zipper zipper;
    ASSERT_FALSE(zipper.Unzip(root / "u.zip", root / "out"));
    EXPECT_EQ(ReadFile(root / "out/engine.exe"), "new");
    // 0755 is the mode given to a new .exe without Unix attributes; the old file's 0555 is not
    // carried over.
    EXPECT_EQ(ModeOf(root / "out/engine.exe"), 0755u);
}

TEST(Zipper, FileModesKeepOrGainExecuteBits)
{
    // The umask belongs to the whole process and affects the modes of created files, so it is
    // fixed to make the expected values independent of the caller's shell.
    const mode_t oldMask = umask(022);
    const fs::path root = Fresh("modes");
    struct Case {
        FixtureEntry entry;
        const char* path;
        mode_t mode;
    } cases[] = {
        {UnixEntry("tool", "#!/bin/sh", S_IFREG | 0755), "tool", 0755},
        {UnixEntry("data.bin", "", S_IFREG | 0644), "data.bin", 0644},
        {UnixEntry("setuid", "", S_IFREG | 04777), "setuid", 0755},
        {UnixEntry("private", "", S_IFREG | 0600), "private", 0600},
        {{"ocr/ocr.exe", "MZ"}, "ocr/ocr.exe", 0755},
        {{"Start.CMD", "@echo"}, "Start.CMD", 0755},
        {{"chromium/bin/chrome", ""}, "chromium/bin/chrome", 0755},
        {{"chromium/bin/icudtl.dat", ""}, "chromium/bin/icudtl.dat", 0644},
        {{"readme", ""}, "readme", 0644},
        {UnixEntry("locked/", "", S_IFDIR | 0700), "locked", 0755},
    };
    std::vector<FixtureEntry> entries;
    for (const auto& c : cases) {
        entries.push_back(c.entry);
    }
    MakeZip(root / "m.zip", entries);
    Zipper zipper;
    ASSERT_FALSE(zipper.Unzip(root / "m.zip", root / "out"));
    // Unix entries keep their permissions without special bits or write access for group and
    // others: 04777 becomes 0755, while 0600 stays. Entries without Unix attributes are judged by
    // name: .exe and .CMD in any case, and chrome in chromium/bin, become 0755, but icudtl.dat and
    // readme get 0644. A stored folder mode is not used, so 0700 becomes 0755.
    for (const auto& c : cases) {
        EXPECT_EQ(ModeOf(root / "out" / c.path), c.mode) << c.path;
    }
    // This folder has no entry in the archive, so the check covers parents created on the way to a
    // file.
    EXPECT_EQ(ModeOf(root / "out/chromium/bin"), 0755u);
    umask(oldMask);
}

TEST(Zipper, CancelStopsBetweenEntries)
{
    const fs::path root = Fresh("cancel");
    MakeZip(root / "c.zip", {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    Zipper zipper;
    int asked = 0;
    // The first question comes before "a" and is answered no, the second before "b" and is
    // answered yes. Exactly one entry is therefore complete when the unpacking stops.
    zipper.Cancelled = [&] { return ++asked == 2; };
    EXPECT_EQ(zipper.Unzip(root / "c.zip", root / "out").Kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(fs::exists(root / "out/a"));
    EXPECT_FALSE(fs::exists(root / "out/b"));
    EXPECT_EQ(zipper.Completed.load(), 1);
}

TEST(Zipper, DamagedEntryFailsAndLeavesNoHalfFile)
{
    const fs::path root = Fresh("damaged");
    FixtureEntry stored{"b.txt", "AAAAAAAAAAAAAAAAAAAA", 0};
    // Declaring the true size makes the fixture store the content uncompressed, so its bytes stand
    // in the archive as they are and can be found by PatchFile.
    stored.declaredSize = stored.content.size();
    MakeZip(root / "d.zip", {{"a.txt", "first"}, stored});
    // One byte changes and the length stays at 20, so the headers still fit and only the CRC,
    // computed from the original content, gives the damage away.
    PatchFile(root / "d.zip", "AAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAABAAAAAAAAA");
    Zipper zipper;
    EXPECT_EQ(zipper.Unzip(root / "d.zip", root / "out").Kind(), ErrorKind::Decode);
    EXPECT_EQ(ReadFile(root / "out/a.txt"), "first") << "entries written before stay";
    // Only a.txt is left, so neither b.txt nor a temporary file for it remains.
    EXPECT_EQ(CountBelow(root / "out"), 1u);
    EXPECT_EQ(zipper.Completed.load(), 1);
}

TEST(Zipper, AnArchiveWhoseEndRecordDoesNotEndTheFileIsDamaged)
{
    const fs::path root = Fresh("endrecord");
    MakeZip(root / "good.zip", {{"a.txt", "first"}, {"b.txt", "second"}});
    const std::string good = ReadFile(root / "good.zip");
    const std::string zip64 = ReadFile(std::string(TOLVI_TEST_DATA) + "/zip/zip64-fz.zip");
    // The comment length of the end record is its last two bytes.
    std::string commented = good;
    // The length is little-endian and was 0, so setting its low byte to 3 announces exactly the
    // three bytes appended next.
    commented[commented.size() - 2] = 3;
    commented += "abc";
    std::string badLocator = zip64;
    // This is the signature of the zip64 end record locator. It is searched from the back, where
    // the end records are.
    const size_t locator = badLocator.rfind("PK\x06\x07");
    ASSERT_NE(locator, std::string::npos);
    // Four bytes of signature and four of disk number come before the 8-byte offset of the zip64
    // end record, so index 8 is that offset's lowest byte.
    badLocator[locator + 8] = static_cast<char>(badLocator[locator + 8] + 1); // points one byte off
    const struct {
        const char* label;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"whole", good, true},
        {"with a comment", commented, true},
        {"zip64 whole", zip64, true},
        {"last byte cut", good.substr(0, good.size() - 1), false},
        {"two bytes cut", good.substr(0, good.size() - 2), false},
        {"a byte appended", good + "x", false},
        {"comment cut", commented.substr(0, commented.size() - 1), false},
        {"zip64 last byte cut", zip64.substr(0, zip64.size() - 1), false},
        {"zip64 locator off", badLocator, false},
    };
    for (const auto& c : cases) {
        WriteFile(root / "x.zip", c.bytes);
        // A case that succeeds leaves files in out; without this they would be counted in the next
        // failing case.
        fs::remove_all(root / "out");
        Zipper zipper;
        const Error err = zipper.Unzip(root / "x.zip", root / "out");
        if (c.ok) {
            EXPECT_FALSE(err) << c.label << ": " << err.Text();
            continue;
        }
        EXPECT_EQ(err.Kind(), ErrorKind::Decode) << c.label << ": " << err.Text();
        EXPECT_EQ(CountBelow(root / "out"), 0u) << c.label;
        // The end record is checked before the number of entries is published, so the counter
        // keeps its initial value.
        EXPECT_EQ(zipper.Total.load(), 0) << c.label;
    }
}
