#pragma once

// The Zelquorn manga services: text recognition (JSON, and multipart form), text erasing
// (inpainting), online typesetting and font repair, and the readers of the replies that come
// either as JSON or as a multipart form. The local accelerator's manga OCR (PPCMangaOcrURL) takes
// the JSON recognition's request and gives its reply, so ZelquornMangaOCR serves it too.
//
//   MangaOCRRequest req{.Token = token, .Mask = true, .Refine = true, ..., .Image = std::move(page)};
//   auto r = api::ZelquornMangaOCR(dict.MangaOcr, std::move(req));
//   if (r.error) { ... r.error.Text() ("宽高比" tells an unsuitable page) ... }
//
// Every call uses a client with a 180 s time-out (MangaHttpClient) unless one is handed in,
// wraps its failure once with its prefix and logs it. With IsMangaDebug set the request is
// written to a dump file in the working directory ("ocr.json", "ipt.json", "rdr.json",
// "rdr_v2.json"), always with the token left empty.

#include "api/call_spacer.h"
#include "core/http/http.h"
#include "core/model/manga_records.h"
#include "core/result.h"

#include <string>
#include <vector>

namespace tolvi::api {

// The 180 s client of the manga calls, over DefaultTransport.
const HttpClient& MangaHttpClient();

// The process-wide spacing of ZelquornMangaOcrForm: its calls start at least 1.5 s apart.
CallSpacer& MangaOcrFormSpacer();

// JSON recognition of a whole page (manga_ocr, or the accelerator's PPCMangaOcrURL). The block
// list comes back reversed: the block the service sent last comes first. Errors are wrapped
// "Manga文字识别失败: %v".
Result<MangaOCRResponse> ZelquornMangaOCR(const std::string& url, MangaOCRRequest request,
                                          const HttpClient& client = MangaHttpClient());

// Multipart recognition (manga_ocr_v3), token in X-Zelquorn-Auth. inpaint_size is sent as "1024"
// and coordinate_type as "1" whatever the caller set; the blocks stay in the order received.
// Errors are wrapped "Manga文字识别失败: %v".
Result<MangaOCRResponse> ZelquornMangaOcrForm(const std::string& url, const std::string& token,
                                              MangaOcrFormRequest form,
                                              const HttpClient& client = MangaHttpClient());

// Multipart text erasing (manga_ipt_v3) with the page and its text mask; inpaint_size is sent as
// "1024". The erased page comes back as Data.InpaintedImage (base64). Errors are wrapped
// "Manga文字消除失败: %v".
Result<MangaIptResponse> ZelquornMangaIptForm(const std::string& url, const std::string& token,
                                              MangaIptFormRequest form,
                                              const HttpClient& client = MangaHttpClient());

// Online typesetting (manga_text_render): the typeset page comes back as Data.RenderedImage
// (base64). Errors are wrapped "Manga文字渲染失败: %v".
Result<MangaRdrResponse> ZelquornMangaRdr(const std::string& url, const std::string& token,
                                          std::string inpaintedImage, std::vector<std::string> translatedText,
                                          std::vector<MangaTextBlock> textBlock, bool fastRender,
                                          std::vector<MangaFontSelectorEntry> fontSelector,
                                          const HttpClient& client = MangaHttpClient());

// Font repair (font_fix): `reply` receives the decoded reply in every case; a success must hold
// one file per format plus the style sheet. Errors are wrapped "Manga文字修复失败: %v".
Error ZelquornFontFix(const std::string& url, const std::string& token, const std::string& fontName,
                      const std::string& fontBase64, const std::vector<std::string>& formats,
                      ZelquornFontFixResponse& reply, const HttpClient& client = MangaHttpClient());

// Read a form-call reply, JSON or multipart/form-data, into `reply`. Parts named "code",
// "status", "message" and "request_id" fill the envelope, "text_block" (JSON) and "mask" (bytes,
// kept as base64) the recognition, "inpainted_image" (bytes) the erasing.
Error FormDataMangaOcrResp(const HttpResponse& response, MangaOCRResponse& reply);
Error FormDataMangaIptResp(const HttpResponse& response, MangaIptResponse& reply);

} // namespace tolvi::api
