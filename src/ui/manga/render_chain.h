#pragma once

// Typesets one page with the first renderer that succeeds: the Chromium renderer when it is ready,
// then the older local renderer program when it waits for a command, then the online render.
// The batch renders on slot 1, the editor's re-renders on slot 2.
//
//   Error err = RenderPage(request, erased, output, 1, onlineURL,
//                          [&](const std::string& text) { out.Log(text, "red"); });

#include "core/model/manga_records.h"
#include "core/result.h"

#include <functional>
#include <string>

namespace tolvi::manga {

// `fallback` gets "<error>, 转为调用本地文字渲染v1" or "<error>, 转为调用在线文字渲染" each time the
// chain moves on; the error of the online render is returned. Over an existing page each renderer
// writes to a scratch name beside `outputPath` that only its success renames over it, so a failed
// render leaves the page byte for byte as it was; a renderer counts only when it wrote its file,
// and what a failed one left behind is removed before the next one runs.
Error RenderPage(MangaRdrRequest& request, const std::string& erasedImagePath, const std::string& outputPath,
                 int slot, const std::string& onlineURL,
                 const std::function<void(const std::string& text)>& fallback);

} // namespace tolvi::manga
