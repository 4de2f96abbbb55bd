/*
 * Downloads a 1 MiB archive from a local TLS server through DownloadWithGrab and compares the
 * returned error, the progress writer, the file on disk, the log and the requests the server
 * recorded. Each test sets switches on the server fixture, runs a download, either directly or on
 * a thread when it has to look at a transfer in flight, then checks the results. The server
 * threads read the plain switches without a lock, so tests change them while no transfer runs;
 * releasing a held body goes through an atomic. A validator file beside the destination ties a
 * partial file to the ETag it came from and decides whether a later call may resume.
 */
#include "core/http/downloader.h"
#include "core/logger/logger.h"
#include "fakes/eventually.h"
#include "fakes/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

using namespace tolvi;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::Eventually;

namespace {

// A file that cannot be opened reads as an empty string, so comparing a missing download with
// non-empty content fails the test instead of throwing.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next line starts a download. Truncation lets a loop reuse one path without old bytes
// remaining behind a shorter value.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The archive server of the engine downloads, over HTTPS on loopback, with the
// switches that real servers differ in: byte ranges honoured (httplib's own
// Range handling, 206 and 416), ignored (200 with the whole file) or answered
// from the wrong offset; with or without Content-Length; a connection that
// closes early; a body that halts at an offset until released.
class ArchiveServer {
public:
    enum class Ranges { Honoured, Ignored, WrongStart };

    explicit ArchiveServer(testkit::TestCA& ca) : server(ca.Issue({"files.test"}, {"127.0.0.1"}))
    {
        content.resize(1 << 20);
        for (size_t i = 0; i < content.size(); ++i) {
            // i / 4096 shifts the pattern on every 4096-byte block, so the file is not one
            // 251-byte cycle repeated: byte 0 is 0, while byte 4096 is (28672 + 1) % 251 = 59. A
            // tail joined at a wrong offset is then likely to show in a plain comparison.
            content[i] = static_cast<char>((i * 7 + i / 4096) % 251);
        }
        server.Get("/archive.zip",
                   [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
        server.Get("/missing.zip", testkit::Reply(404, "<html>404 page</html>", "text/html"));
        // The Location is relative, so the client has to resolve it against the HTTPS address it
        // asked for.
        server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/archive.zip");
        });
        server.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "http://127.0.0.1:" + std::to_string(server.Port()) + "/archive.zip");
        });
        server.Start();
    }

    std::string Url(const std::string& path = "/archive.zip") const { return server.Url(path); }
    // Leaves out requests for the other paths, so a redirect's first hop is not counted. The
    // result covers what was recorded since the last ClearRequests.
    std::vector<testkit::RecordedRequest> ArchiveRequests() const
    {
        std::vector<testkit::RecordedRequest> out;
        for (auto& r : server.Requests()) {
            if (r.path == "/archive.zip") {
                out.push_back(r);
            }
        }
        return out;
    }
    void Release() { released = true; }

    std::string content;
    std::string etag = "\"v1\""; // sent as ETag; If-Range names it for a range to count
    Ranges ranges = Ranges::Honoured;
    bool chunked = false;
    std::optional<size_t> cutAt;  // the connection closes when the body reaches this offset
    std::optional<size_t> holdAt; // the body waits at this offset until Release
    // Counts bytes handed to the socket across all transfers; a test that needs the figure for one
    // download resets it first. Atomic because server threads add to it while the test thread
    // reads.
    std::atomic<size_t> bodyBytes{0};
    // Stays true after Release, so a test that holds a second transfer has to set it back to false
    // first.
    std::atomic<bool> released{false};
    // Declared last, so it is destroyed first, before the content and switches its handlers use.
    testkit::TestServer server;

private:
    // Writes the file from `offset` on in pieces; false closes the connection.
    bool Send(size_t offset, size_t end, httplib::DataSink& sink)
    {
        // Waits up to 6000 × 10 ms, about a minute, then gives up and closes the connection, so a
        // test that never releases cannot hang the server for good.
        if (holdAt && offset >= *holdAt) {
            for (int i = 0; i < 6000 && !released; ++i) {
                server.SleepUnlessStopping(10ms);
            }
            if (!released) {
                return false;
            }
        }
        if (cutAt && offset >= *cutAt) {
            return false;
        }
        // Pieces are at most 64 KiB and are shortened to end exactly on the hold offset. With
        // holdAt = 300000, the piece at 262144 would run to 327680 but stops at 300000, which lets
        // a test wait for that exact Completed value.
        size_t stop = std::min(end, offset + 65536);
        // Once released, the offset is at or past holdAt. Without this check, stop would fall to
        // holdAt and stop - offset would be zero or wrap around.
        if (holdAt && offset < *holdAt) {
            stop = std::min(stop, *holdAt);
        }
        // With cutAt = 400000, the piece at 393216 ends at 400000 and the next call returns false,
        // so the client receives exactly 400000 bytes.
        if (cutAt) {
            stop = std::min(stop, *cutAt);
        }
        if (!sink.write(content.data() + offset, stop - offset)) {
            return false;
        }
        bodyBytes += stop - offset;
        return true;
    }

    void Serve(const httplib::Request& req, httplib::Response& res)
    {
        // httplib applies req.ranges to the response after the handler returns. Clearing them on
        // this same object is what turns a range request into a plain 200 with the whole file.
        auto& request = const_cast<httplib::Request&>(req);
        if (!etag.empty()) {
            res.set_header("ETag", etag);
        }
        // A validator of another version of the file asks for the whole of this one.
        if (ranges == Ranges::Ignored ||
            (req.has_header("If-Range") && req.get_header_value("If-Range") != etag)) {
            request.ranges.clear();
        }
        // A range that starts at the end is already out of bounds: a partial file as long as the
        // archive asks for bytes=1048576- and gets 416.
        if (ranges == Ranges::Honoured && !request.ranges.empty() &&
            static_cast<size_t>(request.ranges[0].first) >= content.size()) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(content.size()));
            return;
        }
        // With the ranges cleared, httplib sends the body from byte 0, and the explicit 206 and
        // Content-Range say so. A client that looks at the status alone would append the whole
        // file to its partial one.
        if (ranges == Ranges::WrongStart && !request.ranges.empty()) {
            request.ranges.clear();
            res.status = 206;
            res.set_header("Content-Range", "bytes 0-" + std::to_string(content.size() - 1) + "/" +
                                                std::to_string(content.size()));
        }
        // No length is announced here, so the end of the body is marked by sink.done(). When Send
        // returns false, that end mark is missing, which is how a client can recognise a cut
        // chunked reply.
        if (chunked) {
            res.set_chunked_content_provider("application/zip",
                                             [this](size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= content.size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return Send(offset, content.size(), sink);
                                             });
            return;
        }
        // For an honoured range httplib calls the provider with offsets inside the file, not
        // relative to the range, so Send can use them as they are and the hold and cut offsets
        // keep their meaning on a resume.
        res.set_content_provider(content.size(), "application/zip",
                                 [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return Send(offset, offset + length, sink);
                                 });
    }
};

class Downloader : public ::testing::Test {
protected:
    // Clearing the folder also removes validators and logs of the previous test, so LoggedFailures
    // sees this test's entries alone. The log is opened after that, inside the fresh folder.
    void SetUp() override
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
        SetLog(folder + "/logs");
    }
    void TearDown() override { CloseLogsForTest(); }

    // The main-log entries that report a failed download.
    std::vector<nlohmann::json> LoggedFailures() const
    {
        std::vector<nlohmann::json> out;
        for (const auto& file : fs::directory_iterator(folder + "/logs")) {
            std::ifstream in(file.path());
            for (std::string line; std::getline(in, line);) {
                // Parsing runs without exceptions: a line that is not valid JSON gives a discarded
                // value, fails is_object() and is skipped.
                auto entry = nlohmann::json::parse(line, nullptr, false);
                if (entry.is_object() && entry.value("msg", "").starts_with("下载文件失败: ")) {
                    out.push_back(entry);
                }
            }
        }
        return out;
    }

    // Runs a download on a task of its own, as the installers do.
    std::thread Start(const std::string& url, Error& result)
    {
        // The URL is copied into the thread but `result` is a reference: it must outlive the
        // thread, and may be read only after join().
        return std::thread([this, url, &result] { result = DownloadWithGrab(url, dest, writer); });
    }

    // Members are built in this order: the server needs the certificate authority of `net`, and
    // `dest` needs `folder`.
    testkit::LoopbackNet net;
    ArchiveServer files{net.Ca()};
    std::shared_ptr<ProgressWriter> writer = std::make_shared<ProgressWriter>();
    const std::string folder = fs::absolute("download").string();
    const std::string dest = folder + "/engine.zip";
};

} // namespace

TEST_F(Downloader, FullDownloadReportsProgressWhileItRuns)
{
    const int64_t size = static_cast<int64_t>(files.content.size());
    // Half of 1048576 is 524288, exactly eight pieces, and the transfer rests there until Release.
    // The checks below therefore see a stable 50 % instead of racing the download.
    files.holdAt = files.content.size() / 2;
    Error result;
    std::thread task = Start(files.Url(), result);
    EXPECT_TRUE(Eventually([&] { return writer->Completed() == size / 2; }));
    EXPECT_EQ(writer->Total(), size);
    EXPECT_FLOAT_EQ(writer->Progress(), 50);
    EXPECT_FALSE(writer->IsCompleted());
    files.Release();
    task.join();

    ASSERT_FALSE(result) << result.Text();
    const auto snap = writer->Snapshot();
    EXPECT_TRUE(snap.IsCompleted);
    EXPECT_FALSE(snap.Error);
    EXPECT_EQ(snap.Total, size);
    EXPECT_EQ(snap.Completed, size);
    EXPECT_FLOAT_EQ(snap.Progress, 100);
    EXPECT_EQ(ReadFile(dest), files.content);
    const auto requests = files.ArchiveRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].HeaderCount("Range"), 0u);
    EXPECT_TRUE(requests[0].Header("User-Agent").starts_with("TolviTranslator-Downloader/"));
    EXPECT_TRUE(LoggedFailures().empty());
}

// Without a total there is nothing to divide by, so the percentage is 0 even after success;
// completion has to be read from IsCompleted and the byte count from Completed.
TEST_F(Downloader, WithoutAnnouncedSizeProgressStaysAtZero)
{
    files.chunked = true;
    ASSERT_FALSE(DownloadWithGrab(files.Url(), dest, writer));
    const auto snap = writer->Snapshot();
    EXPECT_TRUE(snap.IsCompleted);
    EXPECT_LE(snap.Total, 0);
    EXPECT_EQ(snap.Progress, 0);
    EXPECT_EQ(snap.Completed, static_cast<int64_t>(files.content.size()));
    EXPECT_EQ(ReadFile(dest), files.content);
}

TEST_F(Downloader, CancelStopsTheTransferAndKeepsThePartialFile)
{
    files.holdAt = 300000;
    Error result;
    std::thread task = Start(files.Url(), result);
    ASSERT_TRUE(Eventually([&] { return writer->Completed() == 300000; }));
    writer->Cancel();
    // A second Cancel must change nothing: the log below still holds a single failure.
    writer->Cancel();
    task.join();
    // Released only after the join, so the download ended through the cancel and not because more
    // data came. The release then frees the server thread still waiting in Send.
    files.Release();

    EXPECT_EQ(result.Kind(), ErrorKind::Cancelled);
    EXPECT_EQ(writer->Error().Kind(), ErrorKind::Cancelled);
    EXPECT_EQ(ReadFile(dest), files.content.substr(0, 300000));
    const auto logged = LoggedFailures();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["level"], "error");
    EXPECT_EQ(logged[0]["msg"], "下载文件失败: " + result.Text());
    EXPECT_EQ(logged[0]["url"], files.Url());
}

TEST_F(Downloader, ServerEndingEarlyIsAnError)
{
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
        // Without this, the second pass would find 400000 bytes and a matching validator, and ask
        // for the rest, so it would no longer test a cut first transfer.
        fs::remove(dest);
        auto w = std::make_shared<ProgressWriter>();
        files.chunked = chunked;
        files.cutAt = 400000;
        const Error err = DownloadWithGrab(files.Url(), dest, w);
        EXPECT_TRUE(err);
        EXPECT_TRUE(w->IsCompleted());
        EXPECT_TRUE(w->Error());
        EXPECT_EQ(ReadFile(dest), files.content.substr(0, 400000)) << "kept for a resume";
    }
}

TEST_F(Downloader, ResumesAfterACutConnection)
{
    for (const auto ranges : {ArchiveServer::Ranges::Honoured, ArchiveServer::Ranges::Ignored}) {
        const bool honoured = ranges == ArchiveServer::Ranges::Honoured;
        SCOPED_TRACE(honoured ? "ranges honoured" : "ranges ignored");
        fs::remove(dest);
        files.server.ClearRequests();
        files.ranges = ranges;
        files.cutAt = 400000;
        // Fails on purpose, leaving 400000 bytes and their validator for the resume below.
        ASSERT_TRUE(DownloadWithGrab(files.Url(), dest));

        files.cutAt.reset();
        files.holdAt = 700000;
        // The previous pass released the server; without the reset, the hold at 700000 would let
        // the body straight through.
        files.released = false;
        files.bodyBytes = 0;
        auto w = std::make_shared<ProgressWriter>();
        Error result;
        std::thread task([&] { result = DownloadWithGrab(files.Url(), dest, w); });
        // Completed counts the bytes already on disk, and Total is the whole file,
        // not the rest.
        EXPECT_TRUE(Eventually([&] { return w->Completed() == 700000; }));
        EXPECT_EQ(w->Total(), static_cast<int64_t>(files.content.size()));
        files.Release();
        task.join();

        ASSERT_FALSE(result) << result.Text();
        EXPECT_EQ(ReadFile(dest), files.content);
        EXPECT_FLOAT_EQ(w->Progress(), 100);
        const auto requests = files.ArchiveRequests();
        // One request for the cut transfer and one for the retry. When the range is ignored, the
        // 200 reply already brings the whole file, so no third request is needed.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].Header("Range"), "bytes=400000-");
        // Shows what was really sent again: 1048576 - 400000 = 648576 bytes with ranges honoured,
        // the full 1048576 when they are ignored.
        EXPECT_EQ(files.bodyBytes, honoured ? files.content.size() - 400000 : files.content.size());
    }
}

TEST_F(Downloader, APartialFileTheServerCannotContinueIsReplaced)
{
    const std::string& content = files.content;
    // In each case the server's first answer cannot extend the partial file, so the download has
    // to drop it and ask again. An already complete file takes the same path, since its length is
    // no valid range start.
    struct Case {
        const char* label;
        std::string partial;
        ArchiveServer::Ranges ranges;
    } cases[] = {
        {"longer than the file: 416", std::string(content.size() + 10, 'x'), ArchiveServer::Ranges::Honoured},
        {"already whole: 416", content, ArchiveServer::Ranges::Honoured},
        {"206 from the wrong offset", content.substr(0, 1000), ArchiveServer::Ranges::WrongStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(dest, c.partial);
        // A matching validator is what makes the downloader send a Range at all; without it the
        // first request would be a plain one and the case would not be reached.
        WriteFile(PartialValidatorPath(dest), files.etag);
        files.server.ClearRequests();
        files.ranges = c.ranges;
        auto w = std::make_shared<ProgressWriter>();
        const Error err = DownloadWithGrab(files.Url(), dest, w);
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(ReadFile(dest), content);
        EXPECT_EQ(w->Completed(), static_cast<int64_t>(content.size()));
        const auto requests = files.ArchiveRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].Header("Range"), "bytes=" + std::to_string(c.partial.size()) + "-");
        EXPECT_EQ(requests[1].HeaderCount("Range"), 0u) << "the second request starts from zero";
    }
}

TEST_F(Downloader, APartialFileIsContinuedOnlyFromTheVersionThatWroteIt)
{
    // The server honours ranges the way httplib does without If-Range: any older file at the
    // destination would get the new file's tail glued on.
    const std::string stale = std::string(300000, 'o');
    // The partial file is 300000 bytes in every case. It is a true prefix of the archive only
    // where a resume is expected; elsewhere it is filler, so appending to it would fail the
    // content check.
    struct Case {
        const char* label;
        std::optional<std::string> validator; // beside the partial file
        std::string serverEtag;
        bool resumes;
    } cases[] = {
        {"no validator: a stale file of unknown origin", std::nullopt, "\"v1\"", false},
        {"validator of another version", "\"v0\"", "\"v1\"", false},
        {"validator of this version", "\"v1\"", "\"v1\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string partial = c.resumes ? files.content.substr(0, stale.size()) : stale;
        WriteFile(dest, partial);
        fs::remove(PartialValidatorPath(dest));
        if (c.validator) {
            WriteFile(PartialValidatorPath(dest), *c.validator);
        }
        files.etag = c.serverEtag;
        files.server.ClearRequests();
        const Error err = DownloadWithGrab(files.Url(), dest);
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(ReadFile(dest), files.content);
        EXPECT_FALSE(fs::exists(PartialValidatorPath(dest))) << "a finished download keeps no validator";
        const auto requests = files.ArchiveRequests();
        // A validator that no longer matches costs no extra round trip: If-Range makes the server
        // answer the same request with the whole file.
        ASSERT_EQ(requests.size(), 1u);
        if (c.validator) {
            EXPECT_EQ(requests[0].Header("If-Range"), *c.validator);
            EXPECT_EQ(requests[0].Header("Range"), "bytes=300000-");
        } else {
            EXPECT_EQ(requests[0].HeaderCount("Range"), 0u);
        }
    }

    // A cut transfer leaves the validator of its reply; the file changes on the server before
    // the retry, which then starts over.
    files.etag = "\"v1\"";
    fs::remove(dest);
    files.cutAt = 400000;
    ASSERT_TRUE(DownloadWithGrab(files.Url(), dest));
    EXPECT_EQ(ReadFile(PartialValidatorPath(dest)), "\"v1\"");
    files.cutAt.reset();
    files.etag = "\"v2\"";
    // Reversing changes the bytes but keeps the length, so the size cannot reveal the new version;
    // only the ETag does. Old bytes left in front of the new tail would fail the comparison below.
    std::reverse(files.content.begin(), files.content.end());
    files.server.ClearRequests();
    ASSERT_FALSE(DownloadWithGrab(files.Url(), dest));
    EXPECT_EQ(ReadFile(dest), files.content);
    EXPECT_EQ(files.ArchiveRequests().at(0).Header("If-Range"), "\"v1\"");
}

TEST_F(Downloader, ErrorStatusBodyNeverReachesTheDestination)
{
    const Error err = DownloadWithGrab(files.Url("/missing.zip?sign=s3cr3t"), dest, writer);
    EXPECT_EQ(err.Kind(), ErrorKind::Status);
    EXPECT_EQ(err.HttpStatus(), 404);
    EXPECT_TRUE(writer->IsCompleted());
    EXPECT_EQ(writer->Error().HttpStatus(), 404);
    EXPECT_FALSE(fs::exists(dest));
    const auto logged = LoggedFailures();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["url"], files.Url("/missing.zip?sign=***")) << "the signature is masked";

    // An existing partial file must survive an error status too, so the destination may not be
    // truncated before the status is known.
    WriteFile(dest, "partial");
    EXPECT_TRUE(DownloadWithGrab(files.Url("/missing.zip"), dest));
    EXPECT_EQ(ReadFile(dest), "partial");
}

TEST_F(Downloader, RedirectsAreFollowedOnlyToHttps)
{
    ASSERT_FALSE(DownloadWithGrab(files.Url("/moved"), dest));
    EXPECT_EQ(ReadFile(dest), files.content);

    fs::remove(dest);
    // The download through /moved recorded an archive request, which would spoil the empty check
    // below.
    files.server.ClearRequests();
    const Error err = DownloadWithGrab(files.Url("/to-http"), dest);
    EXPECT_EQ(err.Kind(), ErrorKind::Invalid) << err.Text();
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(files.ArchiveRequests().empty());
}

TEST_F(Downloader, AStalledTransferFails)
{
    // Holds the body before its first byte. The server would wait about a minute, so the
    // one-second limit on this downloader is what ends the call.
    files.holdAt = 0;
    GrabDownloader downloader = NewGrabDownloader(writer);
    downloader.Client.StallTimeout = 1s;
    const Error err = downloader.DownloadWithGrab(files.Url(), dest);
    files.Release();
    EXPECT_EQ(err.Kind(), ErrorKind::Timeout) << err.Text();
    EXPECT_TRUE(writer->IsCompleted());
}

TEST_F(Downloader, HostsAreResolvedOverDnsOverHttpsAndProxiesOfTheEnvironmentIgnored)
{
    net.EnableDoh();
    net.Doh().Add("files.test", dns::TypeA, "127.0.0.1");
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        // A download that obeyed these variables would connect to port 9 instead of the test
        // server.
        setenv(name, "http://127.0.0.1:9", 1);
    }
    const Error err = DownloadWithGrab(files.server.UrlFor("files.test", "/archive.zip"), dest);
    // Runs before the ASSERT, which leaves the test on failure and would otherwise let the proxy
    // settings leak into later tests of the same process.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(ReadFile(dest), files.content);
}

TEST_F(Downloader, MalformedRequestsAndCancelledWritersFailAtOnce)
{
    // The failure is both returned and stored in the writer, so code that watches just the writer
    // learns of it as well.
    EXPECT_EQ(DownloadWithGrab("not a url", dest, writer).Kind(), ErrorKind::Invalid);
    EXPECT_EQ(writer->Error().Kind(), ErrorKind::Invalid);
    EXPECT_EQ(DownloadWithGrab("ftp://127.0.0.1/x.zip", dest).Kind(), ErrorKind::Invalid);

    auto cancelled = std::make_shared<ProgressWriter>();
    // Cancelled before the call starts: the state persists in the writer, and the download must
    // end before any request reaches the server or a file is created.
    cancelled->Cancel();
    EXPECT_EQ(DownloadWithGrab(files.Url(), dest, cancelled).Kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(files.ArchiveRequests().empty());
    EXPECT_FALSE(fs::exists(dest));
}
