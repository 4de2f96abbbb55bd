#include "ui/manga/render_chain.h"

#include "api/zelquorn_manga.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/file_utils.h"
#include "engines/engine_flags.h"
#include "engines/rdr.h"
#include "image/image_codec.h"
#include "ui/manga/manga_handoff.h"

#include <filesystem>

namespace tolvi::manga {

namespace fs = std::filesystem;

Error RenderPage(MangaRdrRequest& request, const std::string& erasedImagePath, const std::string& outputPath,
                 int slot, const std::string& onlineURL,
                 const std::function<void(const std::string& text)>& fallback)
{
    if (manga_handoff::RdrV2Ready()) {
        const Error err = manga_handoff::RdrV2(request, erasedImagePath, outputPath, slot);
        if (!err) {
            return {};
        }
        fallback(err.Text() + ", 转为调用本地文字渲染v1");
    }
    if (RDRRunning.load() && RDRReady.load()) {
        // The older program may answer without writing anything: only a file written by this
        // call counts.
        std::error_code ec;
        fs::remove(outputPath, ec);
        Error err = offline::RDR(outputPath, request.Token, request.InpaintedImage, request.TranslatedText,
                                 request.TextBlock, request.FastRender, request.FontSelector);
        if (!err && !fs::exists(outputPath, ec)) {
            err = Error("本地RDR失败: 渲染程序没有写出图片");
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
    // Only a reply that decodes as an image replaces the rendered page.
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
