#include "ui/manga/page_store.h"

#include "core/atomic_file.h"
#include "core/file_utils.h"
#include "core/logger/logger.h"
#include "image/image_codec.h"
#include "image/image_utils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tolvi {

namespace fs = std::filesystem;

namespace {

// The largest magnitude a number of a store may have. No coordinate, size or spacing comes near
// it, and refusing larger ones keeps every conversion to int well defined.
constexpr double kMaxStoreNumber = 1e9;
// A store is five levels deep (store, block list, block, line list, corner).
constexpr int kMaxStoreDepth = 16;

std::string PageFolder(const std::string& page)
{
    fs::path folder = fs::path(page).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    return folder.lexically_normal().string();
}

std::string Join(const std::string& folder, const std::string& name)
{
    return (fs::path(folder) / name).lexically_normal().string();
}

// Creates one folder level (0755 before the umask); an existing folder is fine. A failure shows
// up later as the write error of the step that needs the folder. The first use in a process
// sweeps what writes cut short by a kill left there (another instance may work in it too, so
// only stale, unlocked ones).
void MakeFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        LogDebug("创建文件夹失败", {{"path", folder}, {"error", std::generic_category().message(errno)}});
        return;
    }
    RemoveStaleTemporariesOnce(folder);
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// "<stem><suffix>.jpeg" when that file exists, else "<stem><suffix>.png", in `folder`.
std::string JpegPreferred(const std::string& folder, const std::string& page, const std::string& suffix)
{
    const std::string stem = GetFileNameNoExt(page);
    const std::string jpeg = Join(folder, stem + suffix + ".jpeg");
    if (Exists(jpeg)) {
        return jpeg;
    }
    return Join(folder, stem + suffix + ".png");
}

std::string InWorkFolder(const std::string& page, const std::string& suffix)
{
    return Join(GetTmpPath(page), GetFileNameNoExt(page) + suffix);
}

// Integral doubles become integers, so 700.0 is written as 700; other doubles keep nlohmann's
// shortest round-trip form.
void ShortenNumbers(OrderedJson& json)
{
    if (json.is_number_float()) {
        const double value = json.get<double>();
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e15) {
            json = static_cast<int64_t>(value);
        }
        return;
    }
    if (json.is_structured()) {
        for (auto& child : json) {
            ShortenNumbers(child);
        }
    }
}

// Escapes "<", ">" and "&" in a dump. They occur only inside strings, so a plain pass is safe.
std::string EscapeHtmlCharacters(const std::string& dump)
{
    std::string out;
    out.reserve(dump.size());
    for (const char c : dump) {
        switch (c) {
        case '<':
            out += "\\u003c";
            break;
        case '>':
            out += "\\u003e";
            break;
        case '&':
            out += "\\u0026";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Refuses numbers beyond kMaxStoreNumber anywhere in a parsed store, and nesting deeper than any
// store has (a hostile "[[[[...]]]]" would otherwise run this walk off the stack).
void CheckNumbers(const nlohmann::json& json, int depth = 0)
{
    if (depth > kMaxStoreDepth) {
        throw std::invalid_argument("json: page store nested too deeply");
    }
    if (json.is_number()) {
        const double value = json.get<double>();
        if (!std::isfinite(value) || std::fabs(value) > kMaxStoreNumber) {
            throw std::invalid_argument("json: number out of range in page store");
        }
        return;
    }
    if (json.is_structured()) {
        for (const auto& child : json) {
            CheckNumbers(child, depth + 1);
        }
    }
}

void CheckCorner(const std::vector<int>& corner)
{
    if (corner.size() != 2) {
        throw std::invalid_argument("json: a corner is not an [x, y] pair");
    }
}

void CheckQuad(const MangaTextBlockCoordinate& quad)
{
    CheckCorner(quad.UpperLeft);
    CheckCorner(quad.UpperRight);
    CheckCorner(quad.LowerRight);
    CheckCorner(quad.LowerLeft);
}

void CheckColor(std::vector<int>& color)
{
    if (!color.empty() && color.size() != 3) {
        throw std::invalid_argument("json: a colour is not an [r, g, b] triple");
    }
    for (int& part : color) {
        part = std::clamp(part, 0, 255);
    }
}

void CheckBlock(MangaTextBlock& block)
{
    CheckQuad(block.BlockCoordinate);
    if (block.Coordinate.size() > kMaxBlockLines || block.Texts.size() > kMaxBlockLines) {
        throw std::invalid_argument("json: too many lines in a text block");
    }
    for (const MangaTextBlockCoordinate& line : block.Coordinate) {
        CheckQuad(line);
    }
    CheckColor(block.ForegroundColor);
    CheckColor(block.BackgroundColor);
}

void ClampCorner(std::vector<int>& corner, int width, int height)
{
    if (corner.size() >= 2) {
        corner[0] = std::clamp(corner[0], 0, std::max(width, 0));
        corner[1] = std::clamp(corner[1], 0, std::max(height, 0));
    }
}

void ClampQuad(MangaTextBlockCoordinate& quad, int width, int height)
{
    ClampCorner(quad.UpperLeft, width, height);
    ClampCorner(quad.UpperRight, width, height);
    ClampCorner(quad.LowerRight, width, height);
    ClampCorner(quad.LowerLeft, width, height);
}

// Moves a damaged store to the first free name of "<store>.bad", "<store>.bad.1", … so that an
// earlier copy is never replaced. What is moved may be a link or a FIFO: it is renamed, not read.
void MoveAside(const std::string& store)
{
    constexpr int kMaxCopies = 100;
    int err = 0;
    for (int n = 0; n < kMaxCopies; ++n) {
        const std::string copy = store + ".bad" + (n == 0 ? "" : "." + std::to_string(n));
        if (renameat2(AT_FDCWD, store.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0) {
            return;
        }
        err = errno;
        if (err == EINVAL) {
            // A file system without the no-replace rename: a second name never replaces either.
            if (link(store.c_str(), copy.c_str()) == 0) {
                unlink(store.c_str());
                return;
            }
            err = errno;
        }
        if (err != EEXIST) {
            break;
        }
    }
    LogError("页面存档无法移开", {{"path", store}, {"error", std::generic_category().message(err)}});
}

Error Damaged(const char* what)
{
    return Error(what, ErrorKind::Decode);
}

// The store's bytes, read only from a regular file of the work folder at most kMaxStoreBytes
// long. A link that leads out of the folder, a FIFO (whose reader would wait for ever), a device
// (/dev/zero never ends) or a socket is refused as damaged, and so is a file over the cap, before
// anything of it is read.
Result<std::string> ReadStoreFile(const std::string& store)
{
    struct stat link {};
    if (lstat(store.c_str(), &link) != 0) {
        const int err = errno;
        return Error("open " + store + ": " + std::generic_category().message(err),
                     err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
    }
    if (S_ISLNK(link.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::canonical(store, ec);
        const fs::path folder = fs::canonical(fs::path(store).parent_path(), ec);
        if (ec || target.parent_path() != folder) {
            return Damaged("页面存档链接到目录之外");
        }
    }
    const int fd = open(store.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        return Error("open " + store + ": " + std::generic_category().message(err),
                     err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return Damaged("页面存档不是普通文件");
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxStoreBytes) {
        return Damaged("页面存档过大");
    }
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error("read " + store + ": " + std::generic_category().message(errno));
        }
        if (n == 0) {
            return out;
        }
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > kMaxStoreBytes) {
            return Damaged("页面存档过大"); // it grew while it was read
        }
    }
}

} // namespace

std::string GetTolviMangaPath(const std::string& page)
{
    const std::string folder = Join(PageFolder(page), kProjectFolderName);
    MakeFolder(folder);
    return folder;
}

std::string GetTmpPath(const std::string& page)
{
    const std::string folder = Join(GetTolviMangaPath(page), kWorkFolderName);
    MakeFolder(folder);
    return folder;
}

std::string GetJsonFilePath(const std::string& page)
{
    return InWorkFolder(page, ".json");
}

std::string GetIsrImagePath(const std::string& page)
{
    return InWorkFolder(page, "_isr.png");
}

std::string GetMaskImagePath(const std::string& page)
{
    return JpegPreferred(GetTmpPath(page), page, "_mask");
}

std::string GetIptImagePath(const std::string& page)
{
    return JpegPreferred(GetTmpPath(page), page, "_ipt");
}

std::string GetThumbImagePath(const std::string& page)
{
    return InWorkFolder(page, "_thumb.png");
}

std::string GetReducedImagePath(const std::string& page)
{
    return InWorkFolder(page, "_reduced.png");
}

std::string GetWebpToPngImagePath(const std::string& page)
{
    return InWorkFolder(page, ".png");
}

std::string GetRdrImagePath(const std::string& page)
{
    return JpegPreferred(GetTolviMangaPath(page), page, "");
}

std::string SrcImageWebpToPng(const std::string& page)
{
    const std::string ext = ImagePathExt(page);
    if (ext != ".webp" && ext != ".WEBP") {
        return page;
    }
    const std::string png = GetWebpToPngImagePath(page);
    if (!Exists(png)) {
        if (Error err = ImageExtConvert(page, png, 100)) {
            LogError("WebP转PNG失败", {{"path", page}, {"error", err.Text()}});
        }
    }
    return png;
}

std::string GetWorkingImagePath(const std::string& page)
{
    const std::string isr = GetIsrImagePath(page);
    if (Exists(isr)) {
        return isr;
    }
    const std::string reduced = GetReducedImagePath(page);
    return Exists(reduced) ? reduced : SrcImageWebpToPng(page);
}

std::string EncodeMangaJsonData(const MangaJsonData& data, JsonNullLists nulls)
{
    OrderedJson json = OrderedJson::object();
    json["text_block"] =
        (nulls.TextBlock && data.TextBlock.empty()) ? OrderedJson(nullptr) : OrderedJson(data.TextBlock);
    json["translated_text"] = (nulls.TranslatedText && data.TranslatedText.empty())
                                  ? OrderedJson(nullptr)
                                  : OrderedJson(data.TranslatedText);
    ShortenNumbers(json);
    return EscapeHtmlCharacters(json.dump(4, ' ', false, OrderedJson::error_handler_t::replace));
}

Result<MangaJsonData> DecodeMangaJsonData(const std::string& text)
{
    MangaJsonData out;
    if (text.size() > kMaxStoreBytes) {
        return Result<MangaJsonData>(MangaJsonData{}, Error("页面存档过大", ErrorKind::Decode));
    }
    try {
        const nlohmann::json parsed = nlohmann::json::parse(text);
        json_record::RequireObject(parsed, "MangaJsonData");
        CheckNumbers(parsed);
        json_record::Read(parsed, "text_block", out.TextBlock);
        json_record::Read(parsed, "translated_text", out.TranslatedText);
        if (out.TextBlock.size() > kMaxPageBlocks || out.TranslatedText.size() > kMaxPageBlocks) {
            throw std::invalid_argument("json: too many text blocks in page store");
        }
        for (MangaTextBlock& block : out.TextBlock) {
            CheckBlock(block);
        }
    } catch (const std::exception& e) {
        return Result<MangaJsonData>(MangaJsonData{}, Error(e.what(), ErrorKind::Decode));
    }
    // Readers index the translations by block; a store from elsewhere may break the invariant.
    if (!out.TranslatedText.empty()) {
        out.TranslatedText.resize(out.TextBlock.size());
    }
    return out;
}

Result<MangaJsonData> ReadJsonData(const std::string& page)
{
    const std::string store = GetJsonFilePath(page);
    Result<std::string> text = ReadStoreFile(store);
    if (text.error) {
        if (text.error.Kind() == ErrorKind::Decode) {
            LogError("页面存档损坏, 已移至.bad", {{"path", store}, {"error", text.error.Text()}});
            MoveAside(store);
        }
        return Result<MangaJsonData>(MangaJsonData{}, text.error);
    }
    Result<MangaJsonData> data = DecodeMangaJsonData(text.value);
    if (data.error) {
        LogError("页面存档损坏, 已移至.bad", {{"path", store}, {"error", data.error.Text()}});
        MoveAside(store);
    }
    return data;
}

bool HasJsonData(const std::string& page)
{
    return ReadJsonData(page).Ok();
}

Error SaveJsonData(const std::string& page, const MangaJsonData& data, JsonNullLists nulls)
{
    const std::string store = GetJsonFilePath(page);
    if (Error err = WriteFileAtomic(store, EncodeMangaJsonData(data, nulls), 0644)) {
        return err.Wrap("保存页面存档失败: %v");
    }
    return {};
}

Error SaveJsonData(const std::string& page, const std::vector<MangaTextBlock>& blocks,
                   const std::vector<std::string>& translations, JsonNullLists nulls)
{
    return SaveJsonData(page, MangaJsonData{blocks, translations}, nulls);
}

void ClampToImage(std::vector<MangaTextBlock>& blocks, int width, int height)
{
    for (MangaTextBlock& block : blocks) {
        ClampQuad(block.BlockCoordinate, width, height);
        for (MangaTextBlockCoordinate& line : block.Coordinate) {
            ClampQuad(line, width, height);
        }
    }
}

std::string PageStoreKey(const std::string& page)
{
    return Join(PageFolder(page), GetFileNameNoExt(page));
}

StemCollisionSplit SplitStemCollisions(const std::vector<std::string>& existing,
                                       const std::vector<std::string>& incoming)
{
    // The same page imported twice is one page, not a collision.
    std::map<std::string, std::string> taken;
    for (const std::string& page : existing) {
        taken.emplace(PageStoreKey(page), page);
    }
    StemCollisionSplit out;
    for (const std::string& page : incoming) {
        const auto [it, inserted] = taken.emplace(PageStoreKey(page), page);
        if (inserted || it->second == page) {
            out.Accepted.push_back(page);
        } else {
            out.Refused.push_back(page);
        }
    }
    return out;
}

bool HasStoredResults(const std::string& page)
{
    const std::string project = Join(PageFolder(page), kProjectFolderName);
    const std::string stem = GetFileNameNoExt(page);
    return Exists(Join(Join(project, kWorkFolderName), stem + ".json")) ||
           Exists(Join(project, stem + ".png")) || Exists(Join(project, stem + ".jpeg"));
}

bool IsCopyOfRenderedPage(const std::string& file)
{
    const std::string project = Join(PageFolder(file), kProjectFolderName);
    const std::string stem = GetFileNameNoExt(file);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) {
        return false;
    }
    for (const char* ext : {".png", ".jpeg"}) {
        const std::string rendered = Join(project, stem + ext);
        // Sizes first: a scan beside its render almost never has the render's size.
        if (fs::file_size(rendered, ec) != size || ec) {
            continue;
        }
        const Result<std::string> a = ReadWholeFile(file);
        const Result<std::string> b = ReadWholeFile(rendered);
        if (a.Ok() && b.Ok() && a.value == b.value) {
            return true;
        }
    }
    return false;
}

} // namespace tolvi
