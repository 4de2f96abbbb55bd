#include "ui/manga/render_chain.h"

#include "api/zelquorn_manga.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/file_utils.h"
#include "core/system_error.h"
#include "engines/engine_flags.h"
#include "engines/rdr.h"
#include "image/image_codec.h"
#include "ui/manga/manga_handoff.h"

#include <QUuid>

#include <filesystem>

namespace tolvi::manga {

namespace fs = std::filesystem;

namespace {

// Where one renderer writes. Over an existing page: "dir/page.png" -> "dir/page.render-1a2b3c4d.png",
// beside the page so the rename stays on one file system, with the page's extension so the
// renderer writes the same format. Where nothing is yet (a fresh scratch file of the caller's),
// there is nothing to keep and the renderer writes the path itself. Either way what a renderer
// left behind is removed unless it was committed.
class ScratchOutput {
public:
    explicit ScratchOutput(const std::string& output) : m_output(output), m_path(output)
    {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(output, ec))) {
            const fs::path path(output);
            const std::string tag =
                ".render-" + QUuid::createUuid().toString(QUuid::Id128).left(8).toStdString();
            m_path = (path.parent_path() / (path.stem().string() + tag + path.extension().string())).string();
        }
    }
    ~ScratchOutput()
    {
        if (!m_committed) {
            std::error_code ec;
            fs::remove(m_path, ec);
        }
    }
    ScratchOutput(const ScratchOutput&) = delete;
    ScratchOutput& operator=(const ScratchOutput&) = delete;

    const std::string& Path() const { return m_path; }

    // Puts the finished render in the page's place; a renderer that wrote nothing failed.
    Error Commit()
    {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(m_path, ec))) {
            return Error("渲染程序没有写出图片");
        }
        if (m_path != m_output) {
            fs::rename(m_path, m_output, ec);
            if (ec) {
                return Error(SystemErrorText("保存渲染结果失败", ec));
            }
        }
        m_committed = true;
        return {};
    }

private:
    std::string m_output;
    std::string m_path;
    bool m_committed = false;
};

} // namespace

Error RenderPage(MangaRdrRequest& request, const std::string& erasedImagePath, const std::string& outputPath,
                 int slot, const std::string& onlineURL,
                 const std::function<void(const std::string& text)>& fallback)
{
    // Every renderer writes beside the page and only a success replaces it: a failed re-render
    // keeps the page as it was, with the user's strokes and earlier edits.
    if (manga_handoff::RdrV2Ready()) {
        ScratchOutput scratch(outputPath);
        Error err = manga_handoff::RdrV2(request, erasedImagePath, scratch.Path(), slot);
        if (!err) {
            err = scratch.Commit().Wrap("rdr_v2失败: %v");
        }
        if (!err) {
            return {};
        }
        fallback(err.Text() + ", 转为调用本地文字渲染v1");
    }
    if (RDRRunning.load() && RDRReady.load()) {
        // The older program may answer without writing anything: only a file written by this
        // call counts, and what is at the scratch path was written by this call.
        ScratchOutput scratch(outputPath);
        Error err =
            offline::RDR(scratch.Path(), request.Token, request.InpaintedImage, request.TranslatedText,
                         request.TextBlock, request.FastRender, request.FontSelector);
        if (!err) {
            err = scratch.Commit().Wrap("本地RDR失败: %v");
        }
        if (!err) {
            return {};
        }
        fallback(err.Text() + ", 转为调用在线文字渲染");
    }
    Result<MangaRdrResponse> online =
        api::ZelquornMangaRdr(onlineURL, request.Token, request.InpaintedImage, request.TranslatedText,
                              request.TextBlock, request.FastRender, request.FontSelector);
    if (!online.Ok()) {
        return online.error;
    }
    // Only a reply that decodes as an image replaces the rendered page, in one atomic write.
    const Result<std::string> bytes = DecodeBase64(online.value.Data.RenderedImage);
    if (!bytes.Ok() || !DecodeImage(QByteArray::fromStdString(bytes.value)).Ok()) {
        return Error("保存渲染结果失败: 在线文字渲染返回的不是有效的图片", ErrorKind::Decode);
    }
    if (Error err = WriteFileAtomic(outputPath, bytes.value)) {
        return err.Wrap("保存渲染结果失败: %v");
    }
    return {};
}

} // namespace tolvi::manga
