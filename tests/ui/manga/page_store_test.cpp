// The page folder store on a temporary folder: derived paths and the folders they create, the
// exact JSON form, corrupt and hostile stores, write failures, WebP copies, stem collisions and
// the per-page lock.

#include "core/atomic_file.h"
#include "image/image_codec.h"
#include "ui/manga/page_lock.h"
#include "ui/manga/page_store.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tolvi {
namespace {

namespace fs = std::filesystem;

// The fixture gives each test its own temporary folder that stands for a comic folder, removed
// again when the test ends. Tests name a page with Page(), run the store functions on that path,
// then look at what appeared on disk. Project() and Work() spell the expected layout out by hand
// instead of asking the getters, so a changed path rule shows up as a failed comparison.
class PageStoreTest : public ::testing::Test {
protected:
    std::string Folder() const { return m_dir.path().toStdString(); }
    std::string Page(const std::string& name) const { return Folder() + "/" + name; }
    std::string Project() const { return Folder() + "/tolvi_manga"; }
    std::string Work() const { return Folder() + "/tolvi_manga/tmp"; }
    // WriteFileAtomic returns an error that is true on failure, hence ASSERT_FALSE for success
    // here and below. The content is a single byte because these tests ask only whether the file
    // exists.
    static void Touch(const std::string& path) { ASSERT_FALSE(WriteFileAtomic(path, "x")); }

    QTemporaryDir m_dir;
};

// Corners run clockwise from the upper left, with the far edges at x + w and y + h: Quad(10, 20,
// 100, 50) gives {10, 20}, {110, 20}, {110, 70}, {10, 70}.
MangaTextBlockCoordinate Quad(int x, int y, int w, int h)
{
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// The block mixes values that are easy to lose in a file: non-ASCII text, text with markup and an
// entity, whole numbers beside fractions, and lists of different lengths.
MangaTextBlock SampleBlock()
{
    MangaTextBlock b;
    b.BlockCoordinate = Quad(10, 20, 100, 50);
    b.Coordinate = {Quad(10, 20, 100, 20), Quad(10, 45, 100, 20)};
    b.IsVertical = true;
    b.TextSize = 24;
    b.Direction = 3;
    b.Texts = {"こんにちは", "<b>&amp;</b>"};
    b.ForegroundColor = {1, 2, 3};
    b.BackgroundColor = {255, 255, 255};
    b.ShadowSize = 1.5;
    b.FontSelector = "Noto_Sans_SC/NotoSansSC-Regular";
    b.LetterSpacing = 1;
    b.LineHeight = 1.2;
    b.LayoutMethodHor = "middle";
    b.LayoutMethodVer = "start";
    b.FontBold = true;
    b.FontWeight = 700;
    return b;
}

TEST_F(PageStoreTest, PathsDeriveFromThePageAndCreateTheirFolders)
{
    // No image is written here; the getters work from the path alone.
    const std::string page = Page("p01.jpg");
    // The rendered page needs only the project folder.
    EXPECT_EQ(GetRdrImagePath(page), Project() + "/p01.png");
    EXPECT_TRUE(fs::is_directory(Project()));
    // This has to be checked before the table below, whose getters create the work folder.
    EXPECT_FALSE(fs::exists(Work()));

    const struct {
        std::string (*getter)(const std::string&);
        std::string name;
    } cases[] = {
        {GetJsonFilePath, "p01.json"},        {GetIsrImagePath, "p01_isr.png"},
        {GetMaskImagePath, "p01_mask.png"},   {GetIptImagePath, "p01_ipt.png"},
        {GetThumbImagePath, "p01_thumb.png"}, {GetWebpToPngImagePath, "p01.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.getter(page), Work() + "/" + c.name);
    }
    EXPECT_TRUE(fs::is_directory(Work()));
    // The mask leaves just the write bit for others, so the folder must not be writable by every
    // user.
    EXPECT_EQ(fs::status(Work()).permissions() & fs::perms::others_write, fs::perms::none);

    // A ".jpeg" file of a kind keeps being used; the ".png" file is never looked at.
    Touch(Work() + "/p01_ipt.jpeg");
    Touch(Work() + "/p01_mask.jpeg");
    // The rendered page lives in the project folder, so its ".jpeg" file goes there and not beside
    // the mask.
    Touch(Project() + "/p01.jpeg");
    EXPECT_EQ(GetIptImagePath(page), Work() + "/p01_ipt.jpeg");
    EXPECT_EQ(GetMaskImagePath(page), Work() + "/p01_mask.jpeg");
    EXPECT_EQ(GetRdrImagePath(page), Project() + "/p01.jpeg");

    // The working image is the super-resolved page once it exists.
    EXPECT_EQ(GetWorkingImagePath(page), page);
    // Existence alone switches the working image: the one byte written here is no picture.
    Touch(GetIsrImagePath(page));
    EXPECT_EQ(GetWorkingImagePath(page), Work() + "/p01_isr.png");
}

TEST_F(PageStoreTest, StoreRoundTripsInTheExactFileForm)
{
    const std::string page = Page("p.png");
    const MangaJsonData data{{SampleBlock(), SampleBlock()}, {"你好", "a<b>&c"}};
    ASSERT_FALSE(SaveJsonData(page, data));

    const Result<MangaJsonData> back = ReadJsonData(page);
    ASSERT_TRUE(back.Ok()) << back.error.Text();
    EXPECT_EQ(back.value, data);

    const std::string text = ReadWholeFile(GetJsonFilePath(page)).value;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that pins the four-space indent and the first keys.
    EXPECT_EQ(text.rfind("{\n    \"text_block\": [\n        {\n            \"block_coordinate\": {\n", 0), 0u)
        << text;
    EXPECT_NE(text.back(), '\n');
    // A line break right after the number, with no comma, shows that this is the last key of its
    // block.
    EXPECT_NE(text.find("\"font_weight\": 700\n"), std::string::npos);
    // A whole number is written without a decimal point, and 1.2 in its short form without
    // rounding digits.
    EXPECT_NE(text.find("\"letter_spacing\": 1,"), std::string::npos);
    EXPECT_NE(text.find("\"line_height\": 1.2,"), std::string::npos);
    EXPECT_NE(text.find("\"\\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e\""), std::string::npos);
    EXPECT_EQ(text.find('<'), std::string::npos);
    EXPECT_LT(text.find("\"text_block\""), text.find("\"translated_text\""));
    EXPECT_LT(text.find("\"block_coordinate\""), text.find("\"font_weight\""));
    // The comparison covers all permission bits, so the mode must be exactly 0644.
    EXPECT_EQ(fs::status(GetJsonFilePath(page)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    // Right after recognition the translations are [], a never-filled block list is null; both
    // read back as empty lists.
    ASSERT_FALSE(SaveJsonData(page, {}, {}, JsonNullLists{true, false}));
    EXPECT_EQ(ReadWholeFile(GetJsonFilePath(page)).value,
              "{\n    \"text_block\": null,\n    \"translated_text\": []\n}");
    EXPECT_TRUE(ReadJsonData(page).Ok());
    EXPECT_TRUE(ReadJsonData(page).value.TextBlock.empty());
}

TEST_F(PageStoreTest, MissingAndCorruptStoresReadAsNeverRecognised)
{
    const std::string page = Page("p.jpg");
    const Result<MangaJsonData> missing = ReadJsonData(page);
    // NotFound tells a page that has no store apart from one whose store is damaged, which gives
    // Decode.
    EXPECT_EQ(missing.error.Kind(), ErrorKind::NotFound);
    EXPECT_FALSE(HasJsonData(page));

    const std::string store = GetJsonFilePath(page);
    ASSERT_FALSE(WriteFileAtomic(store, "{\"text_block\": [{\"texts\": [\"cut off"));
    // Reading has a side effect on a damaged store: it is renamed, which is why the path was taken
    // beforehand.
    const Result<MangaJsonData> corrupt = ReadJsonData(page);
    EXPECT_EQ(corrupt.error.Kind(), ErrorKind::Decode);
    EXPECT_TRUE(corrupt.value.TextBlock.empty());
    // The bytes are kept beside it, and the page counts as missing from now on.
    EXPECT_EQ(ReadWholeFile(store + ".bad").value, "{\"text_block\": [{\"texts\": [\"cut off");
    EXPECT_FALSE(fs::exists(store));
    EXPECT_FALSE(HasJsonData(page));
}

TEST_F(PageStoreTest, OnlyARegularFileOfTheWorkFolderIsReadAndEveryDamagedCopyIsKept)
{
    const std::string page = Page("f.png");
    // Asking for the path also creates the work folder, which the files, links and FIFO placed
    // below need.
    const std::string store = GetJsonFilePath(page);
    ASSERT_FALSE(WriteFileAtomic(Folder() + "/outside.json", "{}"));
    // Both link targets hold the same valid JSON, so the differing results come from where the
    // link points and not from the content.
    ASSERT_FALSE(WriteFileAtomic(Work() + "/other.json", "{}"));
    const struct {
        const char* label;
        std::function<void()> place;
        bool damaged;
    } cases[] = {
        // A FIFO would block the reader for ever, /dev/zero would fill the memory.
        {"fifo", [&] { ASSERT_EQ(mkfifo(store.c_str(), 0644), 0); }, true},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", store); }, true},
        {"link out of the folder", [&] { fs::create_symlink("../../outside.json", store); }, true},
        {"folder", [&] { fs::create_directory(store); }, true},
        {"over the cap",
         [&] {
             std::ofstream(store).close();
             // One byte over the limit, reached by extending an empty file instead of writing that
             // much data.
             fs::resize_file(store, kMaxStoreBytes + 1);
         },
         true},
        {"damaged text", [&] { ASSERT_FALSE(WriteFileAtomic(store, "{\"text_block\": [")); }, true},
        {"link in the folder", [&] { fs::create_symlink("other.json", store); }, false},
    };
    size_t copies = 0;
    for (const auto& c : cases) {
        // After a damaged case the store has already been moved away, and removing a missing path
        // is no error.
        fs::remove(store);
        c.place();
        const Result<MangaJsonData> read = ReadJsonData(page);
        EXPECT_EQ(read.Ok(), !c.damaged) << c.label << ": " << read.error.Text();
        if (c.damaged) {
            EXPECT_EQ(read.error.Kind(), ErrorKind::Decode) << c.label;
            // symlink_status looks at the link itself; a plain exists would follow it to its
            // target.
            EXPECT_FALSE(fs::exists(fs::symlink_status(store))) << c.label << " is moved aside";
            // The first copy is ".bad", later ones get a number: the six damaged cases end as
            // ".bad", ".bad.1" and so on up to ".bad.5".
            const std::string copy = store + ".bad" + (copies == 0 ? "" : "." + std::to_string(copies));
            EXPECT_TRUE(fs::exists(fs::symlink_status(copy))) << c.label << ": " << copy;
            ++copies;
        }
    }
    // Every earlier copy is still there, the damaged text among them.
    EXPECT_EQ(ReadWholeFile(store + ".bad.5").value, "{\"text_block\": [");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(store + ".bad")));
    EXPECT_EQ(ReadWholeFile(Folder() + "/outside.json").value, "{}");
}

TEST_F(PageStoreTest, HostileStoresAreRefusedWholeOrMadeSafe)
{
    const std::string page = Page("h.png");
    // A valid set of corners, so that the entries using it are refused for the field next to it.
    const std::string corner =
        R"({"upper_left": [0, 0], "upper_right": [1, 0], "lower_right": [1, 1], "lower_left": [0, 1]})";
    const std::string refused[] = {
        R"([1, 2])",                                                            // not an object
        R"({"text_block": {"a": 1}})",                                          // not a list
        R"({"text_block": [{"texts": 5}]})",                                    // wrong type inside
        R"({"text_block": [{"block_coordinate": {"upper_left": [1, 2, 3]}}]})", // no [x, y] pair
        R"({"text_block": [{"block_coordinate": )" + corner + R"(, "text_size": 1e300}]})",
        R"({"text_block": [{"block_coordinate": )" + corner + R"(, "foreground_color": [1, 2]}]})",
        R"({"text_block": [{"coordinate": )" + std::string(100000, '[') + std::string(100000, ']') + "}]}",
        R"({"translated_text": [)" +
            [] {
                std::string many;
                // The bound is inclusive, which makes one entry more than the limit.
                for (size_t i = 0; i <= kMaxPageBlocks; ++i) {
                    many += i ? ",\"x\"" : "\"x\"";
                }
                return many;
            }() +
            "]}",
    };
    for (const std::string& text : refused) {
        ASSERT_FALSE(WriteFileAtomic(GetJsonFilePath(page), text));
        EXPECT_EQ(ReadJsonData(page).error.Kind(), ErrorKind::Decode) << text;
    }

    // Colours are clamped, and translations are cut or padded to the blocks.
    const std::string block = R"({"block_coordinate": )" + corner + R"(, "foreground_color": [-5, 300, 7]})";
    ASSERT_FALSE(WriteFileAtomic(GetJsonFilePath(page), R"({"text_block": [)" + block + "," + block +
                                                            R"(], "translated_text": ["a"]})"));
    const Result<MangaJsonData> read = ReadJsonData(page);
    ASSERT_TRUE(read.Ok()) << read.error.Text();
    // -5 is raised to 0, 300 is lowered to 255, and 7 is in range and stays.
    EXPECT_EQ(read.value.TextBlock[0].ForegroundColor, (std::vector<int>{0, 255, 7}));
    EXPECT_EQ(read.value.TranslatedText, (std::vector<std::string>{"a", ""}));

    // Coordinates are clamped to the image before pixel work.
    std::vector<MangaTextBlock> blocks{SampleBlock()};
    // The corners span x from -20 to 480 and y from 30 to 530. In an image of 100 by 200 they
    // become 0 to 100 and 30 to 200, so an edge may equal the width or height itself.
    blocks[0].BlockCoordinate = Quad(-20, 30, 500, 500);
    ClampToImage(blocks, 100, 200);
    EXPECT_EQ(blocks[0].BlockCoordinate,
              (MangaTextBlockCoordinate{{0, 30}, {100, 30}, {100, 200}, {0, 200}}));
    EXPECT_EQ(blocks[0].Coordinate[0].UpperLeft, (std::vector<int>{10, 20}));
}

TEST_F(PageStoreTest, AFailedWriteIsReturnedAndKeepsTheOldStore)
{
    const std::string page = Page("w.png");
    ASSERT_FALSE(SaveJsonData(page, {SampleBlock()}, {}));
    const std::string before = ReadWholeFile(GetJsonFilePath(page)).value;

    // A work folder that cannot be written (as a shared, read-only comic folder).
    if (geteuid() != 0) {
        // The folder can still be entered and listed, but no file can be created in it. Root
        // ignores these bits, hence the check above.
        fs::permissions(Work(), fs::perms::owner_read | fs::perms::owner_exec);
        const Error err = SaveJsonData(page, {SampleBlock(), SampleBlock()}, {});
        // Rights are restored before the checks, so that the store can be read and the temporary
        // folder removed.
        fs::permissions(Work(), fs::perms::owner_all);
        EXPECT_TRUE(err);
        EXPECT_EQ(err.Kind(), ErrorKind::Permission);
        EXPECT_EQ(ReadWholeFile(GetJsonFilePath(page)).value, before);
    }
    // A folder where the store should be fails for every user.
    const std::string other = Page("v.png");
    // The store's own path becomes a folder, which a file cannot replace.
    fs::create_directories(GetJsonFilePath(other));
    const Error err = SaveJsonData(other, {SampleBlock()}, {});
    EXPECT_TRUE(err);
    EXPECT_NE(err.Text().find("保存页面存档失败"), std::string::npos) << err.Text();
}

TEST_F(PageStoreTest, WebpPagesGetAPngCopyInTheWorkFolder)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    const Result<QByteArray> webp = EncodeImage(image, ImageFormat::Webp, 90);
    ASSERT_TRUE(webp.Ok());
    const std::string page = Page("x.webp");
    // The size is passed explicitly because encoded image bytes may contain zeros.
    ASSERT_FALSE(WriteFileAtomic(page, std::string(webp.value.constData(), webp.value.size())));

    const std::string copy = SrcImageWebpToPng(page);
    EXPECT_EQ(copy, Work() + "/x.png");
    EXPECT_TRUE(LoadImageFile(copy).Ok());
    // The rendered page is x.png in the project folder: another file.
    EXPECT_EQ(GetRdrImagePath(page), Project() + "/x.png");

    // An existing copy is used unchanged; other extensions (also ".Webp") pass through.
    ASSERT_FALSE(WriteFileAtomic(copy, "kept"));
    EXPECT_EQ(SrcImageWebpToPng(page), copy);
    EXPECT_EQ(ReadWholeFile(copy).value, "kept");
    EXPECT_EQ(SrcImageWebpToPng(Page("y.Webp")), Page("y.Webp"));
    EXPECT_EQ(SrcImageWebpToPng(Page("y.jpg")), Page("y.jpg"));
}

TEST_F(PageStoreTest, PagesThatWouldShareAStoreAreFound)
{
    EXPECT_EQ(PageStoreKey("/c/p.jpg"), PageStoreKey("/c/p.png"));
    // The "." step is dropped and repeated image extensions are all stripped, so both paths come
    // down to the stem "a" in /c.
    EXPECT_EQ(PageStoreKey("/c/a.png"), PageStoreKey("/c/./a.png.png"));
    EXPECT_NE(PageStoreKey("/c/p.jpg"), PageStoreKey("/d/p.jpg"));

    // The first list is already imported, the second is tried in order. p.png clashes with the
    // listed p.jpg, and a.png.png with a.png accepted just before it. The listed p.jpg itself is
    // no collision, and /d/q.png is in another folder.
    const StemCollisionSplit split = SplitStemCollisions(
        {"/c/p.jpg"}, {"/c/p.png", "/c/q.png", "/c/a.png", "/c/a.png.png", "/c/p.jpg", "/d/q.png"});
    EXPECT_EQ(split.Accepted, (std::vector<std::string>{"/c/q.png", "/c/a.png", "/c/p.jpg", "/d/q.png"}));
    EXPECT_EQ(split.Refused, (std::vector<std::string>{"/c/p.png", "/c/a.png.png"}));
}

TEST_F(PageStoreTest, OneLockPerPageStore)
{
    PageLock held = LockPage(Page("p.jpg"));
    EXPECT_TRUE(held.OwnsLock());
    // p.png shares p.jpg's store and therefore its lock; another page does not.
    std::atomic<bool> sameFree{true};
    std::atomic<bool> otherFree{false};
    // The attempts run on a second thread because this one holds the lock. Each temporary lock is
    // released at the end of its statement, and the join makes both results ready to read.
    std::thread([&] {
        sameFree = TryLockPage(Page("p.png")).OwnsLock();
        otherFree = TryLockPage(Page("q.png")).OwnsLock();
    }).join();
    EXPECT_FALSE(sameFree);
    EXPECT_TRUE(otherFree);

    // A waiter gets the lock once it is released, and read-modify-writes do not interleave.
    std::atomic<int> counter{0};
    std::thread waiter([&] {
        PageLock lock = LockPage(Page("p.jpg"));
        // The load and the store are two separate steps, so it is the page lock that keeps them
        // together.
        counter = counter + 1;
    });
    // This gives the waiter time to reach the lock. If it has not started yet, the counter is
    // still 0 and the check holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(counter.load(), 0);
    // The release must come before the join, or this thread would wait for a waiter that is itself
    // waiting for this lock.
    held.Unlock();
    waiter.join();
    EXPECT_EQ(counter.load(), 1);
    // The waiter's lock ended with its scope, so the page is free again without an explicit
    // unlock.
    EXPECT_TRUE(TryLockPage(Page("p.jpg")).OwnsLock());
}

} // namespace
} // namespace tolvi
