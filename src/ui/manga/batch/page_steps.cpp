/*
 * Carries out the erase, translate and typeset steps of one page, with the page's stored JSON and
 * image files as the link between them. Ipt writes the erased picture, Nlp adds translations to
 * the stored blocks, and Rdr draws those translations on the erased picture. A page's text travels
 * as one string with a line per block, so the line count is what ties a translation back to its
 * block. TranslateMangaText puts the memory, the engine choice, the count check and the
 * line-by-line repair behind one call.
 */
#include "ui/manga/batch/page_steps.h"

#include "api/aliyun.h"
#include "api/baidu.h"
#include "api/caiyun.h"
#include "api/chatgpt.h"
#include "api/huoshan.h"
#include "api/llm_local.h"
#include "api/microsoft.h"
#include "api/tencent.h"
#include "api/xiaoniu.h"
#include "api/youdao.h"
#include "api/zelquorn_manga.h"
#include "api/zelquorn_ocr.h"
#include "core/file_utils.h"
#include "core/logger/logger.h"
#include "core/model/language_tables.h"
#include "ui/manga/batch/page_memory.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/page_store.h"
#include "ui/manga/render_chain.h"
#include "ui/manga/style/style_rules.h"
#include "ui/realtime/text_filter.h"

#include <QUuid>

namespace tolvi::manga {

namespace {

constexpr const char* kLineMismatch =
    "翻译失败: 原文和译文行数不匹配. 可将高级设置里的逐行翻译后处理开关开启, 使其自动进行逐行翻译";

// Reverses SplitLines: {"a", "", "b"} becomes "a\n\nb", with no newline at the end, so the number
// of lines survives the round trip.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += (i ? "\n" : "") + lines[i];
    }
    return out;
}

// Any key other than "chatgpt" and "general_llm_1" gets the second general key, so callers test
// IsChatEngine first.
api::ChatGPTNLPArgs ChatArgs(const std::string& engineKey, const MangaSettings& s, const std::string& text,
                             int delay)
{
    const UserConfig& u = s.User;
    api::ChatGPTNLPArgs a = api::ChatArgsFromKey(engineKey == "chatgpt"         ? ChatgptKey(u)
                                                 : engineKey == "general_llm_1" ? u.GeneralLLMKey_1
                                                                                : u.GeneralLLMKey_2);
    a.Text = text;
    a.Filter = u.Filter;
    a.Language = u.MangaTransLanguage;
    a.DelayTime = delay;
    return a;
}

bool IsChatEngine(const std::string& key)
{
    return key == "chatgpt" || key == "general_llm_1" || key == "general_llm_2";
}

// Whether the engine's answer must keep the page's line count.
bool ChecksLineCount(const std::string& key, const UserConfig& u)
{
    if (key == "tgw" || key == "llama") {
        return true;
    }
    // Chat engines are held to the line count only when their JSON format switch is 1. Engines not
    // named in this function are never checked, and Nlp pads or cuts their answers to fit.
    if (key == "chatgpt") {
        return u.ChatgptIsJsonParseFormat == 1;
    }
    if (key == "general_llm_1") {
        return u.GeneralLLMKey_1.IsJsonParseFormat == 1;
    }
    if (key == "general_llm_2") {
        return u.GeneralLLMKey_2.IsJsonParseFormat == 1;
    }
    return false;
}

// The three chat engines share the name "ChatGPT" in the message; the two others appear under
// their own key.
std::string MismatchText(const std::string& key)
{
    if (key == "tgw" || key == "llama") {
        return key + kLineMismatch;
    }
    return std::string("ChatGPT") + kLineMismatch;
}

} // namespace

// Never returns an empty list: "" gives one empty line and "a\n" gives "a" and "". A carriage
// return stays part of its line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find('\n', start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return out;
        }
        start = at + 1;
    }
}

// Blocks {"HELLO", "THERE"} and {"HI"} give "HELLO THERE\nHI" for "ENG" and "HELLOTHERE\nHI" for
// other languages. A block without texts still takes an empty line, which keeps the later ones in
// position. The texts themselves must hold no newline, or the lines stop matching the blocks.
std::string PageSourceText(const std::vector<MangaTextBlock>& blocks, const std::string& language)
{
    const std::string glue = language == "ENG" ? " " : "";
    std::string out;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i) {
            out += "\n";
        }
        for (size_t j = 0; j < blocks[i].Texts.size(); ++j) {
            out += (j ? glue : "") + blocks[i].Texts[j];
        }
    }
    return out;
}

bool CheckLineNumber(const std::string& source, const std::string& translation)
{
    return SplitLines(source).size() == SplitLines(translation).size();
}

// The services take their arguments in different orders: xiaoniu and tencent want the text before
// the target, most of the others the target first. Both are strings, so the compiler does not
// notice a swap. Only the chat engines use `delay`.
Result<std::string> TranslateWith(const std::string& key, const std::string& text, const MangaSettings& s,
                                  int delay)
{
    const UserConfig& u = s.User;
    const std::string& target = u.MangaTransLanguage;
    const WordTable& filter = u.Filter;
    if (key == "microsoft") {
        return api::MicrosoftNLP(target, text, filter);
    }
    if (key == "xiaoniu") {
        return api::XiaoniuNLP(u.XiaoniuAPI, text, target, filter);
    }
    // This service and "tolvi" take the text as a list of lines instead of one string.
    if (key == "caiyun") {
        api::CaiyunNLPRequest request;
        request.Source = SplitLines(text);
        request.TransType = target;
        request.RequestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        request.Filter = filter;
        return api::CaiyunNLP(u.CaiyunAPI, std::move(request));
    }
    if (key == "youdao") {
        return api::YoudaoNLP(u.YoudaoAPI.Key, u.YoudaoAPI.Secret, target, text, filter);
    }
    if (key == "huoshan") {
        return api::HuoshanNLP(u.HuoshanAPI.Key, u.HuoshanAPI.Secret, target, text, filter);
    }
    if (key == "baidu") {
        return api::BaiduNLP(u.BaiduAPI.Key, u.BaiduAPI.Secret, target, text, filter);
    }
    if (key == "tencent") {
        return api::TencentNLP(u.TencentAPI.Key, u.TencentAPI.Secret, text, target, filter);
    }
    if (key == "aliyun") {
        return api::AliyunNLP(u.AliyunAPI.Key, u.AliyunAPI.Secret, target, text, filter);
    }
    if (key == "tolvi") {
        ZelquornNLPRequest request;
        request.Token = s.Local.UserToken;
        request.Texts = SplitLines(text);
        request.To = target;
        request.Filter = filter;
        return api::ZelquornNLP(s.Dict.TolviTrans, std::move(request));
    }
    if (IsChatEngine(key)) {
        return api::ChatGPTNLP(ChatArgs(key, s, text, delay));
    }
    // No target language is passed to this engine; "tgw" below gets the page's source language
    // instead.
    if (key == "llama") {
        return api::LlamaNLP(u.LlamaApiAddr, text, filter);
    }
    if (key == "tgw") {
        return api::TgwNLP(u.TgwApiAddr, text, u.MangaLanguage, filter);
    }
    return Result<std::string>(std::string(), Error("无效的翻译源: " + key, ErrorKind::Invalid));
}

// Sends each source line as a request of its own, one after another, and joins the answers in
// order. Three lines give the toasts 0/3, 1/3, 2/3 and 3/3. The first failing line ends the
// repair, and the lines already translated are dropped.
Result<std::string> AfterCure(const std::string& key, const std::string& source, const MangaSettings& s)
{
    const std::vector<std::string> lines = SplitLines(source);
    const size_t n = lines.size();
    const char* first =
        "由于返回的译文句子数与原文句子长度不一致\n当前正在将译文句子拆分后各自请求, 已完成%d/%d";
    const char* later =
        IsChatEngine(key)
            ? "由于返回的译文句子数与原文句子长度不一致, 当前正在将译文句子拆分后各自请求, 已完成%d/%d"
            : first;
    auto toast = [&](const char* format, size_t k) {
        GetBatchSinks().Toast(
            QString::asprintf(format, static_cast<int>(k), static_cast<int>(n)).toStdString(), "error");
    };
    toast(first, 0);
    std::vector<std::string> out;
    for (size_t k = 0; k < n; ++k) {
        // The configured chat delay is not applied to these single-line requests.
        Result<std::string> line = TranslateWith(key, lines[k], s, 0);
        if (!line.Ok()) {
            return line;
        }
        out.push_back(line.value);
        toast(later, k + 1);
    }
    return JoinLines(out);
}

Result<std::string> InpaintImage(std::string imageBase64, std::string maskBase64, const MangaSettings& s)
{
    MangaIptFormRequest form;
    form.Mask = std::move(maskBase64);
    form.Image = std::move(imageBase64);
    // The form field is text, so the switch travels as "true" or as an empty string.
    form.UseLargeModel = s.User.MangaIptUseLargeModel ? "true" : "";
    Result<MangaIptResponse> reply =
        api::ZelquornMangaIptForm(s.Dict.MangaIptV3, s.Local.UserToken, std::move(form));
    if (!reply.Ok()) {
        return reply.error;
    }
    return std::move(reply.value.Data.InpaintedImage);
}

// The erased picture is written only after a successful answer, so a failed request leaves an
// earlier one in place. PageRun takes the existence of that file as the sign that erasing is done.
Error Ipt(const std::string& page, const MangaSettings& s)
{
    StepClockScope clock(StepKey::Ipt);
    Result<std::string> erased = InpaintImage(GetFileBase64Str(GetWorkingImagePath(page)),
                                              GetFileBase64Str(GetMaskImagePath(page)), s);
    if (!erased.Ok()) {
        return erased.error;
    }
    if (Error err = SaveFileByBase64Str(GetIptImagePath(page), erased.value)) {
        return err.Wrap("保存消除结果失败: %v");
    }
    return {};
}

Result<std::string> TranslateMangaText(const std::string& source, const MangaSettings& s, bool checkLineCount)
{
    const UserConfig& u = s.User;
    // The setting holds the engine's display text; the map turns it into the key that
    // TranslateWith and the memory use.
    const auto known = TransTypeReverseMap.find(u.MangaTrans);
    if (known == TransTypeReverseMap.end()) {
        return Error("无效的翻译源: " + u.MangaTrans, ErrorKind::Invalid);
    }
    const std::string key = known->second;
    const std::string& target = u.MangaTransLanguage;

    std::optional<std::string> result;
    // A hit skips the engine and the count check below, and is not stored again.
    if (u.TransHistoryUse) {
        result = LookupPageMemory(source, key, target,
                                  {u.TransHistoryPerfectUse, static_cast<int>(s.Local.SimilarScore)});
    }
    if (!result) {
        const int delay = u.MangaChatgptDelayUse ? static_cast<int>(u.MangaChatgptDelayTime) : 0;
        Result<std::string> r = TranslateWith(key, source, s, delay);
        if (!r.Ok()) {
            return r.error;
        }
        if (checkLineCount && ChecksLineCount(key, u) && !CheckLineNumber(source, r.value)) {
            if (!u.MangaAfterCureUse) {
                return Error(MismatchText(key));
            }
            // The repaired text replaces the mismatched answer, so only the repaired one reaches
            // the memory.
            r = AfterCure(key, source, s);
            if (!r.Ok()) {
                return r.error;
            }
        }
        // Stored before the last TextFilter pass, which therefore runs on memory hits as well and
        // follows the filter table as it is now.
        StorePageMemory(source, key, target, r.value);
        result = std::move(r.value);
    }
    return TextFilter(u.Filter, *result, kScopeTranslation);
}

Error Nlp(const std::string& page, const MangaSettings& s)
{
    StepClockScope clock(StepKey::Nlp);
    const UserConfig& u = s.User;
    Result<MangaJsonData> store = ReadJsonData(page);
    // A store that is absent or does not decode is let through and, having no blocks, ends at the
    // empty-source test without an error. Other read failures end the step.
    if (!store.Ok() && store.error.Kind() != ErrorKind::NotFound && store.error.Kind() != ErrorKind::Decode) {
        return store.error;
    }
    const std::string source = PageSourceText(store.value.TextBlock, u.MangaLanguage);
    if (source.empty()) {
        return {};
    }
    Result<std::string> result = TranslateMangaText(source, s, true);
    if (!result.Ok()) {
        return result.error;
    }

    std::vector<std::string> lines = SplitLines(result.value);
    // Keeps one translation per block, matched by index. With 5 blocks, 4 lines leave the last
    // block an empty translation, and of 6 lines the sixth is dropped.
    lines.resize(store.value.TextBlock.size());
    store.value.TranslatedText = std::move(lines);
    if (Error err = SaveJsonData(page, store.value)) {
        return err.Wrap("保存翻译结果失败: %v");
    }
    return {};
}

// Takes its lists by value and restyles its own blocks, so the caller's data changes only if it
// was moved in.
MangaRdrRequest TypesetRequest(std::vector<MangaTextBlock> blocks, std::vector<std::string> translations,
                               std::string inpaintedBase64, const MangaSettings& s)
{
    MangaRdrRequest request;
    request.Token = s.Local.UserToken;
    request.TranslatedText = std::move(translations);
    request.TextBlock = std::move(blocks);
    for (MangaTextBlock& block : request.TextBlock) {
        ApplyGlobalStyle(block, s.User);
    }
    request.FastRender = false;
    // One font entry per translation, so TranslatedText has to be in the request before its size
    // is read here.
    request.FontSelector.assign(request.TranslatedText.size(),
                                MangaFontSelectorEntry{{s.User.MangaFontType}});
    request.InpaintedImage = std::move(inpaintedBase64);
    return request;
}

// A page without blocks or without translations counts as done: nothing is drawn and no file is
// written.
Error Rdr(const std::string& page, const MangaSettings& s)
{
    StepClockScope clock(StepKey::Rdr);
    Result<MangaJsonData> store = ReadJsonData(page);
    if (store.value.TextBlock.empty() || store.value.TranslatedText.empty()) {
        return {};
    }
    const std::string erased = GetIptImagePath(page);
    const std::string output = GetRdrImagePath(page);
    // The blocks are moved out of the store here, so from now on the request holds the only copy
    // and the save below must read from it.
    MangaRdrRequest request = TypesetRequest(std::move(store.value.TextBlock), store.value.TranslatedText,
                                             GetFileBase64Str(erased), s);

    // Every way out writes the styled blocks, from the list the renderers were given.
    auto finish = [&](Error err) -> Error {
        if (Error saved = SaveJsonData(page, request.TextBlock, request.TranslatedText)) {
            LogError("保存渲染样式失败: " + saved.Text(), {{"page", page}});
            // A rendering error takes precedence over a failed save, which is then only logged.
            // With rendering successful, the failed save becomes the step's error.
            return err ? err : saved.Wrap("保存渲染样式失败: %v");
        }
        return err;
    };
    BatchSinks& out = GetBatchSinks();
    // RenderPage is evaluated before finish is entered, so the blocks are saved after the drawing,
    // whether or not it succeeded. Messages passed to the callback appear as red log lines.
    return finish(RenderPage(request, erased, output, 1, s.Dict.MangaTextRender,
                             [&out](const std::string& text) { out.Log(text, "red"); }));
}

} // namespace tolvi::manga
