#pragma once

// The resumable downloader of the large archives (local engine programs, the
// browser). A download blocks its caller until the transfer has ended and
// reports into a ProgressWriter, which monitors read every 50 ms and whose
// Cancel stops the transfer.
//
//   auto writer = std::make_shared<ProgressWriter>();
//   progressWindow.Watch(writer);
//   RunBackground([=] {
//       if (auto err = DownloadWithGrab(url, "ocr/ocr.zip", writer)) { ... }
//   });
//
// A partial file at the destination is continued only when the validator of
// the reply that wrote it (its strong ETag, else Last-Modified) lies beside it
// (PartialValidatorPath) and goes out as If-Range, and the server answers the
// range request with 206 for exactly the bytes that are missing; otherwise it
// is discarded and the download starts over, so a stale partial file is never
// glued to a new body. A body with an error status is never written to
// the destination, and a transfer the server ends early is an error.

#include "core/http/progress_writer.h"
#include "core/result.h"

#include <chrono>
#include <memory>
#include <string>

namespace tolvi {

class HttpClient;

// The resumable-download client: the transport of DownloadHttpClient
// (DoResolve, the shared trust store, no proxy), redirects only to https, and a
// user agent of its own.
struct GrabClient {
    const HttpClient* Http = nullptr;
    std::string UserAgent;
    // A download that receives no byte for this long fails. The client's overall
    // time-out would cut off a large archive on a slow line while it is still
    // arriving, so it bounds only the silence.
    std::chrono::seconds StallTimeout{0};
};

class GrabDownloader {
public:
    GrabClient Client;
    std::shared_ptr<ProgressWriter> Progress;

    // Downloads `url` into the file `destination`. Serves one call.
    Error DownloadWithGrab(const std::string& url, const std::string& destination);

private:
    Error Run(const std::string& url, const std::string& destination);
};

// Where the validator of a partial download of `destination` is kept; removed
// when the download completes.
std::string PartialValidatorPath(const std::string& destination);

// A downloader on DownloadHttpClient reporting into `writer`, or into a fresh
// one when none is given.
GrabDownloader NewGrabDownloader(std::shared_ptr<ProgressWriter> writer = nullptr);

// Downloads `url` into `destination` with a new downloader; what callers use.
Error DownloadWithGrab(const std::string& url, const std::string& destination,
                       std::shared_ptr<ProgressWriter> writer = nullptr);

} // namespace tolvi
